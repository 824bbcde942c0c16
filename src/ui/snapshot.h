#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrin {

class Form1;

// The "S" button: a BMP picture of the window's client area named after the input file,
// then the picture converter started on it without waiting.
class Snapshot : public QObject {
    Q_OBJECT
  public:
    // Starts a program with arguments (never through a shell); false when it did not start.
    using ProgramStarter =
        std::function<bool(const QString& program, const QStringList& arguments)>;
    using MessageShower = std::function<void(const QString& title, const QString& text)>;

    Snapshot(Form1& window, std::function<QString()> current_file);

    void SetProgramStarter(ProgramStarter starter) { start_program_ = std::move(starter); }
    void SetMessageShower(MessageShower shower) { show_message_ = std::move(shower); }

    // Click of Command1. Returns the saved picture's path, or an empty text when none was saved.
    QString TakeSnapshot();

  private:
    Form1& window_;
    std::function<QString()> current_file_;
    ProgramStarter start_program_;
    MessageShower show_message_;
};

}  // namespace kestrin
