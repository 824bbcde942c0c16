/*
 * Takes a snapshot of the window. It asks the callback for the current input file and derives the
 * BMP path from the settings' image path. It then hides three controls, grabs the client area into
 * Picture2 and restores the controls. Finally it writes the BMP and an indexed PNG next to it.
 * Each outcome goes to the status text, and the BMP is removed only after the PNG has been
 * written.
 */
#include "ui/snapshot.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>

#include "output/settings.h"
#include "ui/indexed_png.h"
#include "ui/main_window.h"
#include "ui/window_style.h"

namespace kestrin {

Snapshot::Snapshot(Form1& window, std::function<QString()> current_file)
    : QObject(&window), window_(window), current_file_(std::move(current_file)) {}

QString Snapshot::TakeSnapshot() {
    const Form1::Controls& ui = window_.ui();
    const QString current_file = current_file_();
    const std::optional<std::string> path =
        SnapshotPath(window_.settings().image_path, current_file.toStdString());
    // No path: one message covers an empty input file name, the other a picture that would take
    // the input file's own name.
    if (!path) {
        window_.SetStatusText(
            current_file.isEmpty()
                ? QStringLiteral("no input file: nothing to name the picture after")
                : QStringLiteral("no snapshot: its name would be the input file's"));
        return {};
    }

    // The three controls stay out of the picture; the window repaints without them first.
    QWidget* hidden[] = {ui.Check1, ui.Command1, ui.HScroll1};
    // Each control's visibility is recorded first, so a control that was already hidden stays
    // hidden after the grab.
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
    // Nothing was saved if the BMP write fails, so the empty text is returned.
    if (!picture.save(bmp_path, "BMP")) {
        window_.SetStatusText(bmp_path + " could not be written");
        return {};
    }
    window_.SetStatusText(bmp_path + " saved");

    // The PNG the converter's command line asked for: at most 256 colours, the window grey
    // transparent; the BMP then goes, as its -D asked.
    const QString png_path = QString::fromStdString(ConvertedPath(*path));
    if (const std::optional<QString> reason =
            SaveIndexedPng(picture.toImage(), kWindowGrey.rgb(), png_path)) {
        window_.SetStatusText(bmp_path + " saved; " + png_path +
                              " could not be written: " + *reason);
        // The PNG failed, so the BMP is kept and is the picture returned.
        return bmp_path;
    }
    // Deleting the BMP waits until the PNG exists, so a failed conversion never leaves no picture
    // at all.
    QFile::remove(bmp_path);
    window_.SetStatusText(png_path + " converted and saved");
    return png_path;
}

}  // namespace kestrin
