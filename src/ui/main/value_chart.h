#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "model/frame_store.h"

namespace kestrin {

class CategoryChart;

// The value chart of the chart frame: one telemetry value over all stored frames, as bars or
// a line, in load order or sorted by timestamp text, labelled with the time of day. The
// series comes from the core (SeriesOfValue); the chart only draws it.
class ValueChart : public QWidget {
    Q_OBJECT
  public:
    explicit ValueChart(QWidget* parent = nullptr);

    // Charts value `value_index` of records 1..FrameCount (at most the store's size).
    // Returns the chart frame's caption: the value's caption and " (unit)" where it has one.
    QString PlotSelectedValue(const FrameStore& store, int value_index, bool bars, bool sorted);

    // Marks record `record`'s row (wherever the sort put it); 0: no mark.
    void MarkRecord(int record);

    // The chart component, for whoever needs its settings (tests).
    CategoryChart& Chart() { return *chart_; }

  private:
    CategoryChart* chart_;
    std::vector<int> row_of_record_;  // by record number; 0: not charted
    int marked_record_ = 0;
};

}  // namespace kestrin
