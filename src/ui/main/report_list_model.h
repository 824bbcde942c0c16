#pragma once

#include <QAbstractListModel>
#include <cstddef>

#include "adsb/report_list.h"

namespace kestrin {

// `List2`'s rows: a view over the core's sorted AdsbReportList, so tens of thousands of rows
// cost nothing to show. Whoever inserts a row tells the model before and after, so attached
// views follow.
class ReportListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit ReportListModel(const AdsbReportList& reports, QObject* parent = nullptr);

    void BeginInsert(std::size_t position);
    void EndInsert();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    const AdsbReportList& reports_;
};

}  // namespace kestrin
