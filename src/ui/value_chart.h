#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "model/session.h"

class QCustomPlot;

namespace kestrin {

class MSChart1;

// The value chart of the chart frame: one telemetry value over all stored frames, as bars or
// a line, in load order or sorted by timestamp text, labelled with the time of day.
class ValueChart : public QWidget {
    Q_OBJECT
  public:
    explicit ValueChart(QWidget* parent = nullptr);
    ~ValueChart() override;

    // Charts value `value_index` of records 1..FrameCount (at most the store's size).
    // Returns the chart frame's caption: the value's caption and " (unit)" where it has one.
    QString PlotSelectedValue(const Session& session, int value_index, bool bars, bool sorted);

    // The adapter over the chart component, for whoever needs its settings (tests).
    MSChart1& Chart();
    // The sorting list's items ("timestamp;value text") of the last sorted chart.
    const QStringList& List4() const;

  private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace kestrin
