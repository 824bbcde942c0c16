/*
 * Connects the ADS-B tab's controls to the report rows. Each stored record that yields a row is
 * inserted into the list model, and clicks, key moves and the two buttons plot rows or typed
 * coordinates on the map view taken from Picture1. The model is built over `reports_`, so it must
 * be constructed after it, which the member order ensures.
 */
#include "ui/adsb_panel.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "adsb/position_export.h"
#include "model/file_io.h"
#include "ui/main_window.h"
#include "ui/map_view.h"

namespace kestrin {

AdsbPanel::AdsbPanel(Form1& window)
    : QObject(&window), window_(window), model_(reports_, this), map_(window.ui().Picture1) {
    const Form1::Controls& ui = window.ui();

    ui.List2->setModel(&model_);
    connect(ui.List2, &QListView::clicked, this, &AdsbPanel::PlotListRow);
    // Moving through the list with the keys plots as a click does (a dot drawn twice by a
    // click that also moved the current row looks the same).
    connect(ui.List2->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { PlotListRow(current); });
    connect(ui.Command2, &QPushButton::clicked, this, [this] { ExportPositions(); });
    connect(ui.Command3, &QPushButton::clicked, this, &AdsbPanel::PlotTypedPosition);
}

void AdsbPanel::AddReportRow(int record_number) {
    const Session& session = window_.session();
    // Records that BuildReportRow does not turn into a row are skipped, leaving the list
    // unchanged.
    if (auto row = BuildReportRow(session.Record(record_number), window_.Register())) {
        model_.Insert(std::move(*row));
    }
}

void AdsbPanel::ShowReportCount() {
    window_.ui().Label9->setText(
        QString::fromStdString(ReportCountText(window_.session().FrameCount(), reports_.size())));
}

QString AdsbPanel::ExportPositions() {
    // Every row is drawn before the file is written, so the map shows all the dots even when the
    // write fails.
    for (std::size_t i = 0; i < reports_.size(); ++i) map_->PlotReportRow(reports_[i]);
    const QString path = window_.ProgramFolderPath() + "/" + kPositionExportName;
    if (auto error = WriteWholeFile(path.toStdString(), PositionExportText(reports_))) {
        window_.SetStatusText(path +
                              " could not be written: " + QString::fromStdString(error->reason));
        return {};
    }
    const std::size_t rows = reports_.size();
    window_.SetStatusText(
        QStringLiteral("%1 %2 written to %3")
            .arg(rows)
            .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), path));
    return path;
}

void AdsbPanel::PlotListRow(const QModelIndex& index) {
    // An invalid index, which currentChanged can give when nothing is current, is ignored, as is
    // any row past the end.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= reports_.size()) return;
    map_->PlotReportRow(reports_[static_cast<std::size_t>(index.row())]);
}

void AdsbPanel::PlotTypedPosition() {
    map_->PlotTyped(window_.ui().Text6->text(), window_.ui().Text7->text());
}

}  // namespace kestrin
