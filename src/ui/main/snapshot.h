#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class QLabel;
class QWidget;

namespace kestrin {

// The "S" button: a picture of the window's client area named after the input file, saved
// as a BMP and then converted into a PNG of at most 256 colours with the window grey
// transparent; the BMP stays only when the PNG cannot be written.
class Snapshot : public QObject {
    Q_OBJECT
  public:
    struct Widgets {
        QWidget* client = nullptr;           // what the picture shows
        QLabel* picture_buffer = nullptr;    // Picture2, which keeps the last picture
        std::array<QWidget*, 3> left_out{};  // controls kept out of the picture
    };
    using StatusShower = std::function<void(const QString& text)>;

    // `image_path` is the folder prefix of the pictures' names, from the settings.
    Snapshot(const Widgets& widgets, std::string image_path, std::function<QString()> current_file,
             StatusShower show_status, QObject* parent);

    // A folder to make before the first picture goes into it (the installed program's own
    // pictures folder); none: the pictures' folder is the user's to make.
    void SetFolderToMake(std::optional<std::string> folder) { folder_to_make_ = std::move(folder); }

    // Click of Command1. Returns the saved picture's path (the PNG, or the BMP when the PNG
    // could not be written), or an empty text when none was saved.
    QString TakeSnapshot();

  private:
    Widgets widgets_;
    std::string image_path_;
    std::optional<std::string> folder_to_make_;
    std::function<QString()> current_file_;
    StatusShower show_status_;
};

}  // namespace kestrin
