#include "ui/main/report_list_model.h"

#include "ui/common/qt_text.h"

namespace kestrin {

ReportListModel::ReportListModel(const AdsbReportList& reports, QObject* parent)
    : QAbstractListModel(parent), reports_(reports) {}

void ReportListModel::BeginInsert(std::size_t position) {
    const int at = static_cast<int>(position);
    beginInsertRows(QModelIndex(), at, at);
}

void ReportListModel::EndInsert() {
    endInsertRows();
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(reports_.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= reports_.size()) {
        return {};
    }
    return ToQString(reports_[static_cast<std::size_t>(index.row())]);
}

}  // namespace kestrin
