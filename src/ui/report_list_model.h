#pragma once

#include <QAbstractListModel>
#include <string>

#include "adsb/report_list.h"

namespace kestrin {

// `List2`'s rows: a view over the core's sorted AdsbReportList, so tens of thousands of rows
// cost nothing to show. Rows are added through the model so attached views follow.
class ReportListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit ReportListModel(AdsbReportList& reports, QObject* parent = nullptr);

    void Insert(std::string row);
    // A row with its report, as the map wants it.
    void Insert(std::string row, AircraftReport report);
    const AdsbReportList& reports() const { return reports_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    AdsbReportList& reports_;
};

}  // namespace kestrin
