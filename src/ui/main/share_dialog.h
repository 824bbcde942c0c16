#pragma once

#include <QDialog>
#include <QString>

#include "settings/settings.h"
#include "settings/sharing.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kestrin {

// File > "Share beacons...": the telemetry servers (SiDS) each received beacon is forwarded
// to, and what each request says about the station. OK checks the values as kestrin-station
// does and stores them in conf.ini (its other lines kept, the file replaced atomically, and
// readable by its owner only when a URL holds a user or password); a wrong value or a file
// that cannot be written keeps the dialog open with the reason.
class ShareDialog : public QDialog {
    Q_OBJECT

  public:
    ShareDialog(const Settings& current, QString settings_path, QWidget* parent = nullptr);

    // After exec() gave Accepted: the settings with the stored sharing values, and those
    // values checked (no servers: sharing is off).
    const Settings& Values() const { return values_; }
    const SharingSettings& Sharing() const { return sharing_; }

    void accept() override;

  private:
    QLineEdit* FieldOf(SharingField field) const;

    Settings values_;
    SharingSettings sharing_;
    QString settings_path_;
    QPlainTextEdit* urls_;
    QLineEdit* norad_id_;
    QLineEdit* callsign_;
    QLineEdit* latitude_;
    QLineEdit* longitude_;
    QLabel* problems_;
};

}  // namespace kestrin
