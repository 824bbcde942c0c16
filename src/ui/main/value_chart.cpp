/*
 * Wraps a CategoryChart on a QCustomPlot, feeds it one value's series from the store, and keeps a
 * map from record number to chart row so a record can be marked in whatever order the rows were
 * sorted. PlotSelectedValue rebuilds that map, clears the old mark and reapplies the last marked
 * record through MarkRecord, so a mark survives each replot.
 */
#include "ui/main/value_chart.h"

#include <qcustomplot.h>

#include <QVBoxLayout>
#include <string>
#include <vector>

#include "model/catalogue.h"
#include "model/numbers.h"
#include "session/value_series.h"
#include "ui/common/qt_text.h"
#include "ui/main/category_chart.h"

namespace kestrin {

namespace {

// Up to this many rows the category axis labels itself.
constexpr int kAutoLabelRows = 40;

}  // namespace

ValueChart::ValueChart(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* plot = new QCustomPlot(this);
    layout->addWidget(plot);
    chart_ = new CategoryChart(plot);  // owned by the plot
}

QString ValueChart::PlotSelectedValue(const FrameStore& store, int value_index, bool bars,
                                      bool sorted) {
    CategoryChart& chart = *chart_;
    chart.SetChartType(bars ? CategoryChart::ChartType::Bar2d : CategoryChart::ChartType::Line2d);
    chart.SetSeriesWidth(bars ? 1.0f : 40.0f);

    ValueSeries series = SeriesOfValue(store, value_index, sorted);
    // The labels point into the store, which changes under the chart; the chart keeps copies.
    chart.SetSeries(std::move(series.values),
                    std::vector<std::string>(series.labels.begin(), series.labels.end()));
    chart.SetRowTimes(std::vector<std::string>(series.times.begin(), series.times.end()));
    // Slot 0 plus one per charted record; rows are stored 1-based so that 0 means not charted, and
    // record numbers beyond the table are skipped.
    row_of_record_.assign(series.records.size() + 1, 0);
    for (std::size_t row = 0; row < series.records.size(); ++row) {
        const auto record = static_cast<std::size_t>(series.records[row]);
        if (record < row_of_record_.size()) row_of_record_[record] = static_cast<int>(row) + 1;
    }
    // The previous mark may name a row of the old series, so it is cleared before MarkRecord looks
    // the record up in the new table.
    chart.SetMarkedRow(std::nullopt);
    MarkRecord(marked_record_);

    const int rows = chart.RowCount();
    // Above 40 rows only every per_label-th category gets a label and a tick: 100 rows give 100 /
    // 40 = 2.5, rounded half to even to 2, with 1 when rounding yields nothing.
    if (rows <= kAutoLabelRows) {
        chart.SetAutoLabels(true);
    } else {
        const int per_label =
            static_cast<int>(RoundHalfEven(static_cast<double>(rows) / kAutoLabelRows).value_or(1));
        chart.SetAutoLabels(false);
        chart.SetCategoriesPerLabel(per_label);
        chart.SetCategoriesPerTick(per_label);
    }
    chart.Refresh();
    return ToQString(CaptionWithUnit(value_index));
}

void ValueChart::MarkRecord(int record) {
    marked_record_ = record;
    const auto index = static_cast<std::size_t>(record);
    // A record of 0 or less, or beyond the table, gives row 0, which clears the mark.
    const int row = record > 0 && index < row_of_record_.size() ? row_of_record_[index] : 0;
    chart_->SetMarkedRow(row > 0 ? std::optional<int>(row) : std::nullopt);
}

}  // namespace kestrin
