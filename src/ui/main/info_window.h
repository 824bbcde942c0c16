#pragma once

#include <QString>
#include <QWidget>

namespace kestrin {

// The about window "Info": title, version line, contact addresses, a picture and the
// disclaimer. A top-level window without owner that deletes itself when closed.
class InfoWindow : public QWidget {
    Q_OBJECT
  public:
    InfoWindow();

    // "Version 1.5.1    (20 September 2016)"
    static QString VersionLine();
    static QString Disclaimer();
};

}  // namespace kestrin
