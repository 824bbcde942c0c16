#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>

#include "adsb/report_list.h"
#include "ui/main/report_list_model.h"

class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;

namespace kestrin {

class AdsbMapView;

// The ADS-B tab's behaviour: the sorted report list `List2` over the session's report rows,
// the map `Picture1` with its dots, the "all" export and the hidden test plot. The rows
// gather over every load of the run; a load announces each insertion through the panel.
class AdsbPanel : public QObject {
    Q_OBJECT
  public:
    struct Widgets {
        QListView* list = nullptr;             // List2
        QPushButton* export_all = nullptr;     // Command2, "all"
        AdsbMapView* map = nullptr;            // Picture1
        QPushButton* typed_plot = nullptr;     // Command3
        QLineEdit* typed_latitude = nullptr;   // Text6
        QLineEdit* typed_longitude = nullptr;  // Text7
    };
    using StatusShower = std::function<void(const QString& text)>;

    // The position export goes into `export_folder`.
    AdsbPanel(const Widgets& widgets, AdsbReportList& reports, QString export_folder,
              StatusShower show_status, QObject* parent);

    // Around a row's insertion at its sorted position by a load.
    void BeginInsertRow(std::size_t position) { model_.BeginInsert(position); }
    void EndInsertRow() { model_.EndInsert(); }

    // Command2 ("all"): every row plotted and the positions written to adbs.csv; the status
    // line says how many rows went to which file. Returns the export's path, or an empty text
    // when it could not be written.
    QString ExportPositions();
    // List2's click or keyboard move: the row plotted.
    void PlotListRow(const QModelIndex& index);
    // Command3: the position typed into Text6 (latitude) and Text7 (longitude).
    void PlotTypedPosition();

    const AdsbReportList& reports() const { return reports_; }
    AdsbMapView& map() { return *widgets_.map; }

  private:
    Widgets widgets_;
    AdsbReportList& reports_;
    ReportListModel model_;
    QString export_folder_;
    StatusShower show_status_;
};

}  // namespace kestrin
