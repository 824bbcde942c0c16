/*
 * Presents an aircraft report list as a flat, display-only Qt list model. Each row goes in at the
 * position the list itself chooses, and views are told about exactly that one row; each row is
 * shown as its stored text converted from Windows-1252 to UTF-8.
 */
#include "ui/report_list_model.h"

#include <QString>

#include "model/text.h"

namespace kestrin {

ReportListModel::ReportListModel(AdsbReportList& reports, QObject* parent)
    : QAbstractListModel(parent), reports_(reports) {}

void ReportListModel::Insert(std::string row) {
    // The report is parsed from the row text, then the text and the report are inserted together.
    AircraftReport report = ReportFromRow(row);
    Insert(std::move(row), std::move(report));
}

void ReportListModel::Insert(std::string row, AircraftReport report) {
    // Find the place first, so the view is told exactly where the row goes.
    const std::size_t place = reports_.InsertPosition(row);
    const int at = static_cast<int>(place);
    // Because the begin and end calls bracket the insert, attached views add exactly one row, at
    // `at`.
    beginInsertRows(QModelIndex(), at, at);
    reports_.Insert(std::move(row), std::move(report));
    endInsertRows();
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(reports_.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
    // Only display text is served; any other role, or a row outside the list, gives an empty
    // QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= reports_.size()) {
        return {};
    }
    return QString::fromStdString(Cp1252ToUtf8(reports_[static_cast<std::size_t>(index.row())]));
}

}  // namespace kestrin
