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

    const int rows = chart.RowCount();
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

}  // namespace kestrin
