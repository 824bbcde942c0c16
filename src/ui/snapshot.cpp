#include "ui/snapshot.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>

#include "output/settings.h"
#include "ui/main_window.h"

namespace kestrin {

Snapshot::Snapshot(Form1& window, std::function<QString()> current_file)
    : QObject(&window), window_(window), current_file_(std::move(current_file)) {
    start_program_ = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    show_message_ = [this](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, &window_);
        box.exec();
    };
}

QString Snapshot::TakeSnapshot() {
    const Form1::Controls& ui = window_.ui();
    const QString current_file = current_file_();
    const std::optional<std::string> path =
        SnapshotPath(window_.settings().image_path, current_file.toStdString());
    if (!path) {
        window_.SetStatusText(
            current_file.isEmpty()
                ? QStringLiteral("no input file: nothing to name the picture after")
                : QStringLiteral("no snapshot: its name would be the input file's"));
        return {};
    }

    // The three controls stay out of the picture; the window repaints without them first.
    QWidget* hidden[] = {ui.Check1, ui.Command1, ui.HScroll1};
    bool was_visible[3];
    for (int i = 0; i < 3; ++i) {
        was_visible[i] = !hidden[i]->isHidden();
        hidden[i]->hide();
    }
    QCoreApplication::processEvents();
    const QPixmap picture = ui.client->grab();
    ui.Picture2->setPixmap(picture);
    for (int i = 0; i < 3; ++i) hidden[i]->setVisible(was_visible[i]);

    const QString bmp_path = QString::fromStdString(*path);
    if (!picture.save(bmp_path, "BMP")) {
        window_.SetStatusText(bmp_path + " could not be written");
        return {};
    }
    window_.SetStatusText(bmp_path + " saved");

    QStringList arguments;
    for (const std::string& argument : ConverterArguments(*path)) {
        arguments << QString::fromStdString(argument);
    }
    if (start_program_(QString::fromUtf8(kConverterProgram), arguments)) {
        window_.SetStatusText(QString::fromStdString(ConvertedPath(*path)) +
                              " converted and saved");
    } else {
        show_message_(QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"));
    }
    return bmp_path;
}

}  // namespace kestrin
