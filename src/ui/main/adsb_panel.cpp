/*
 * Wires the ADS-B tab's widgets to the shared report rows, which the list shows through `model_`
 * and the panel reads directly. A click or a current-row change in the list plots that row on the
 * map. The export plots every row, then makes the folder and writes the file, and reports the
 * outcome through `show_status_`.
 */
#include "ui/main/adsb_panel.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <utility>

#include "adsb/position_export.h"
#include "model/file_io.h"
#include "settings/file_locations.h"
#include "ui/common/qt_text.h"
#include "ui/main/adsb_map_view.h"

namespace kestrin {

AdsbPanel::AdsbPanel(const Widgets& widgets, AdsbReportList& reports, QString export_folder,
                     StatusShower show_status, QObject* parent)
    : QObject(parent),
      widgets_(widgets),
      reports_(reports),
      model_(reports, this),
      export_folder_(std::move(export_folder)),
      show_status_(std::move(show_status)) {
    // `selectionModel()` exists only once a model is set, so the `currentChanged` connection below
    // must come after this call.
    widgets_.list->setModel(&model_);
    connect(widgets_.list, &QListView::clicked, this, &AdsbPanel::PlotListRow);
    // Moving through the list with the keys plots as a click does (a dot drawn twice by a
    // click that also moved the current row looks the same).
    connect(widgets_.list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { PlotListRow(current); });
    connect(widgets_.export_all, &QPushButton::clicked, this, [this] { ExportPositions(); });
    connect(widgets_.typed_plot, &QPushButton::clicked, this, &AdsbPanel::PlotTypedPosition);
}

QString AdsbPanel::ExportPositions() {
    for (std::size_t i = 0; i < reports_.size(); ++i) widgets_.map->PlotReportRow(reports_[i]);
    const QString path = export_folder_ + "/" + kPositionExportName;
    // The write is tried only when the folder could be made. If either step fails, the dots are
    // already drawn and an empty path is returned.
    std::optional<FileError> error = MakeFolder(ToFileSystemPath(export_folder_));
    if (!error) error = WriteWholeFile(ToFileSystemPath(path), PositionExportText(reports_));
    if (error) {
        show_status_(path + " could not be written: " + QString::fromStdString(error->reason));
        return {};
    }
    const std::size_t rows = reports_.size();
    // For example, three rows give "3 rows written to <path>".
    show_status_(QStringLiteral("%1 %2 written to %3")
                     .arg(rows)
                     .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), path));
    return path;
}

void AdsbPanel::PlotListRow(const QModelIndex& index) {
    // An invalid index, or a row at or past the report count, plots nothing.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= reports_.size()) return;
    widgets_.map->PlotReportRow(reports_[static_cast<std::size_t>(index.row())]);
}

void AdsbPanel::PlotTypedPosition() {
    widgets_.map->PlotTyped(widgets_.typed_latitude->text(), widgets_.typed_longitude->text());
}

}  // namespace kestrin
