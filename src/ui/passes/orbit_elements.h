#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "orbit/tle.h"
#include "settings/settings.h"

class QWidget;

namespace kestrin {

class TleFetcher;

// The satellite's elements as the window uses them: TLE_FILE when set (a file the user chose
// on purpose wins over whatever a server last sent), else the copy fetched from TLE_URL,
// which is fetched at start and once a day.
class OrbitElements : public QObject {
    Q_OBJECT
  public:
    // Asks for a TLE file; an empty path cancels.
    using FileChooser = std::function<QString(QWidget* parent)>;
    // Tells the user why a file was refused.
    using Complaint = std::function<void(QWidget* parent, const QString& text)>;

    static constexpr int kFetchIntervalMs = 24 * 3600 * 1000;

    // `settings_folder` holds conf.ini (at `settings_path`) and the fetched copy.
    OrbitElements(Settings settings, QString settings_folder, QString settings_path,
                  QObject* parent = nullptr);
    ~OrbitElements() override;

    void SetFileChooser(FileChooser chooser) { choose_file_ = std::move(chooser); }
    void SetComplaint(Complaint complaint) { complain_ = std::move(complaint); }

    struct State {
        std::optional<Elements> elements;
        QString source;   // the file they were read from
        QString missing;  // without elements: what is missing and how to set it
    };
    // Read from the file now, so a changed file counts.
    State Current() const;

    // Starts fetching TLE_URL now and once a day; nothing without it.
    void StartFetching();
    // File > Orbit elements...: a chosen file read and checked; a good one is stored as
    // TLE_FILE in conf.ini, a wrong one refused with its line and why. Gives whether stored.
    bool ChooseFile(QWidget* parent);

    std::optional<std::int64_t> NoradId() const;

  signals:
    // The elements may have changed (a file chosen, a fetch replaced the copy).
    void Changed();
    // A sentence for the status line.
    void Told(const QString& text);

  private:
    QString KeptPath() const;

    Settings settings_;
    QString settings_folder_;
    QString settings_path_;
    FileChooser choose_file_;
    Complaint complain_;
    std::unique_ptr<TleFetcher> fetcher_;
    QTimer daily_;
};

}  // namespace kestrin
