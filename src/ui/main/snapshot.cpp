#include "ui/main/snapshot.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <optional>
#include <utility>

#include "settings/file_locations.h"
#include "settings/settings.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_style.h"
#include "ui/main/indexed_png.h"

namespace kestrin {

Snapshot::Snapshot(const Widgets& widgets, std::string image_path,
                   std::function<QString()> current_file, StatusShower show_status, QObject* parent)
    : QObject(parent),
      widgets_(widgets),
      image_path_(std::move(image_path)),
      current_file_(std::move(current_file)),
      show_status_(std::move(show_status)) {}

QString Snapshot::TakeSnapshot() {
    const QString current_file = current_file_();
    const std::optional<std::string> path =
        SnapshotPath(image_path_, ToFileSystemPath(current_file));
    if (!path) {
        show_status_(current_file.isEmpty()
                         ? QStringLiteral("no input file: nothing to name the picture after")
                         : QStringLiteral("no snapshot: its name would be the input file's"));
        return {};
    }

    // The controls stay out of the picture; the window repaints without them first. They
    // keep their room meanwhile, so the layout moves nothing else.
    std::array<bool, 3> was_visible{};
    std::array<bool, 3> kept_room{};
    for (std::size_t i = 0; i < widgets_.left_out.size(); ++i) {
        QWidget* control = widgets_.left_out[i];
        was_visible[i] = !control->isHidden();
        QSizePolicy policy = control->sizePolicy();
        kept_room[i] = policy.retainSizeWhenHidden();
        policy.setRetainSizeWhenHidden(true);
        control->setSizePolicy(policy);
        control->hide();
    }
    QCoreApplication::processEvents();
    const QPixmap picture = widgets_.client->grab();
    widgets_.picture_buffer->setPixmap(picture);
    for (std::size_t i = 0; i < widgets_.left_out.size(); ++i) {
        QWidget* control = widgets_.left_out[i];
        control->setVisible(was_visible[i]);
        QSizePolicy policy = control->sizePolicy();
        policy.setRetainSizeWhenHidden(kept_room[i]);
        control->setSizePolicy(policy);
    }

    const QString bmp_path = FromFileSystemPath(*path);
    if (folder_to_make_) MakeFolder(*folder_to_make_);  // a failure shows in the save below
    if (!picture.save(bmp_path, "BMP")) {
        show_status_(bmp_path + " could not be written");
        return {};
    }
    show_status_(bmp_path + " saved");

    // The PNG the converter's command line asked for: at most 256 colours, the window grey
    // transparent; the BMP then goes, as its -D asked.
    const QString png_path = FromFileSystemPath(ConvertedPath(*path));
    if (const std::optional<QString> reason =
            SaveIndexedPng(picture.toImage(), kWindowGrey.rgb(), png_path)) {
        show_status_(bmp_path + " saved; " + png_path + " could not be written: " + *reason);
        return bmp_path;
    }
    QFile::remove(bmp_path);
    show_status_(png_path + " converted and saved");
    return png_path;
}

}  // namespace kestrin
