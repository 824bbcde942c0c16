#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace kestrin {

class Form1;

// The "S" button: a picture of the window's client area named after the input file, saved
// as a BMP and then converted into a PNG of at most 256 colours with the window grey
// transparent; the BMP stays only when the PNG cannot be written.
class Snapshot : public QObject {
    Q_OBJECT
  public:
    Snapshot(Form1& window, std::function<QString()> current_file);

    // Click of Command1. Returns the saved picture's path (the PNG, or the BMP when the PNG
    // could not be written), or an empty text when none was saved.
    QString TakeSnapshot();

  private:
    Form1& window_;
    std::function<QString()> current_file_;
};

}  // namespace kestrin
