#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "adsb/report_list.h"
#include "ui/report_list_model.h"

class QListView;
class QModelIndex;

namespace kestrin {

class Form1;
class MapView;

// The ADS-B tab's behaviour: the sorted report list `List2`, the map `Picture1` with its
// dots, the "all" export, the hidden test plot and the count label `Label9`. The report rows
// gather over every load of the run.
class AdsbPanel : public QObject {
    Q_OBJECT
  public:
    explicit AdsbPanel(Form1& window);

    // The row of a just stored record, when its address is a register key.
    void AddReportRow(int record_number);
    // Label9: FrameCount " | " number of rows.
    void ShowReportCount();

    // Command2 ("all"): every row plotted and the positions written to adbs.csv beside the
    // program. Returns the export's path, or an empty text when it could not be written.
    QString ExportPositions();
    // List2's click: the clicked row plotted.
    void PlotListRow(const QModelIndex& index);
    // Command3: the position typed into Text6 (latitude) and Text7 (longitude).
    void PlotTypedPosition();

    const AdsbReportList& reports() const { return reports_; }
    MapView& map() { return *map_; }

  private:
    Form1& window_;
    AdsbReportList reports_;
    ReportListModel model_;
    MapView* map_;
};

}  // namespace kestrin
