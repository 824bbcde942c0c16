#include "ui/main/category_chart.h"

#include <qcustomplot.h>

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "model/numbers.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_style.h"

namespace kestrin {

namespace {

const QColor kSeriesColour(40, 90, 170);
const QColor kMarkColour(200, 40, 40);
// The date part of a time text ("2016-09-20 12:00:10" or "20.09.2016 12:00:10").
constexpr std::size_t kDateLength = 10;
// Room a category label needs beside its neighbour, on top of its own text.
constexpr int kLabelGapPx = 8;
// Before the first layout the axis rect has no width; the plot's usual margins stand in.
constexpr int kEstimatedMarginsPx = 60;

}  // namespace

CategoryChart::CategoryChart(QCustomPlot* plot)
    : QObject(plot),
      plot_(plot),
      // The plot takes ownership of its plottables.
      bars_(new QCPBars(plot->xAxis, plot->yAxis)),
      impulses_(plot->addGraph()),
      line_(plot->addGraph()),
      ticker_(new QCPAxisTickerText),
      mark_(new QCPItemStraightLine(plot)) {
    mark_->setPen(QPen(kMarkColour, 1, Qt::DashLine));
    mark_->setSelectable(false);
    mark_->setVisible(false);
    bars_->setPen(Qt::NoPen);
    bars_->setBrush(kSeriesColour);
    bars_->setWidthType(QCPBars::wtPlotCoords);
    bars_->setBaseValue(0);
    impulses_->setLineStyle(QCPGraph::lsImpulse);
    impulses_->setPen(QPen(kSeriesColour, 1));
    impulses_->setAntialiased(false);
    line_->setLineStyle(QCPGraph::lsLine);
    line_->setPen(QPen(kSeriesColour, 2));
    for (QCPAbstractPlottable* plottable :
         {static_cast<QCPAbstractPlottable*>(bars_), static_cast<QCPAbstractPlottable*>(impulses_),
          static_cast<QCPAbstractPlottable*>(line_)}) {
        plottable->setVisible(false);
        plottable->setSelectable(QCP::stNone);
    }

    plot_->xAxis->setTicker(ticker_);
    plot_->xAxis->setSubTicks(false);
    plot_->xAxis->grid()->setVisible(false);
    plot_->xAxis->setRange(0, 1);
    plot_->yAxis->setRange(0, 1);
    // Room for the value axis' top label and half of the last category label.
    plot_->axisRect()->setMinimumMargins(QMargins(0, 8, 24, 0));
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    plot_->setMouseTracking(true);
    // A 2-pixel line over thousands of points strokes far faster as separate segments.
    plot_->setPlottingHint(QCP::phFastPolylines, true);

    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { UpdateCategoryAxis(); });
    // Chosen after the layout and before drawing, when the axis' pixel width is known.
    connect(plot_, &QCustomPlot::afterLayout, this, [this] { ChooseDrawing(); });
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] {
        RestoreFullView();
        plot_->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowToolTip(event); });
    plot_->installEventFilter(this);
}

bool CategoryChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched != plot_ || event->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = ToolTipAt(help->pos());
    if (text.isEmpty()) return false;
    QToolTip::showText(help->globalPos(), PlainToolTip(text), plot_);
    return true;
}

void CategoryChart::SetChartType(ChartType type) {
    type_ = type;
}

void CategoryChart::SetSeriesWidth(float width) {
    series_width_ = width;
}

void CategoryChart::SetSeries(std::vector<double> values, std::vector<std::string> labels) {
    data_ = std::move(values);
    labels_ = std::move(labels);
    labels_.resize(data_.size());
    times_.clear();
    dates_differ_ = false;
}

void CategoryChart::SetRowTimes(std::vector<std::string> times) {
    times_ = std::move(times);
    times_.resize(data_.size());
    dates_differ_ = false;
    if (times_.empty()) return;
    const std::string_view first = std::string_view(times_.front()).substr(0, kDateLength);
    dates_differ_ = std::any_of(times_.begin(), times_.end(), [first](const std::string& time) {
        return std::string_view(time).substr(0, kDateLength) != first;
    });
}

void CategoryChart::SetMarkedRow(std::optional<int> row) {
    if (row && (*row < 1 || *row > RowCount())) row.reset();
    if (row == marked_row_) return;
    marked_row_ = row;
    mark_->setVisible(row.has_value());
    if (row) {
        mark_->point1->setCoords(*row, 0);
        mark_->point2->setCoords(*row, 1);
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString CategoryChart::RowTimeAt(int row) const {
    if (!dates_differ_ || row < 1 || row > static_cast<int>(times_.size())) return RowLabelAt(row);
    const std::string& time = times_[static_cast<std::size_t>(row - 1)];
    return time.empty() ? RowLabelAt(row) : ToQString(time);
}

double CategoryChart::RowData(int row) const {
    if (row < 1 || row > RowCount()) return 0;
    return data_[static_cast<std::size_t>(row - 1)];
}

QString CategoryChart::RowLabelAt(int row) const {
    if (row < 1 || row > RowCount()) return {};
    return ToQString(labels_[static_cast<std::size_t>(row - 1)]);
}

void CategoryChart::SetAutoLabels(bool automatic) {
    auto_labels_ = automatic;
}

void CategoryChart::SetCategoriesPerLabel(int categories) {
    per_label_ = std::max(1, categories);
}

void CategoryChart::SetCategoriesPerTick(int categories) {
    per_tick_ = std::max(1, categories);
}

void CategoryChart::Refresh() {
    const int rows = RowCount();
    QVector<double> keys(rows);
    QVector<double> values(rows);
    double lowest = 0;
    double highest = 0;
    for (int i = 0; i < rows; ++i) {
        keys[i] = i + 1;
        values[i] = data_[static_cast<std::size_t>(i)];
        if (i == 0 || values[i] < lowest) lowest = values[i];
        if (i == 0 || values[i] > highest) highest = values[i];
    }

    const bool bars = type_ == ChartType::Bar2d;
    // The keys are 1..rows, already in order: the containers skip their sort.
    if (bars) {
        bars_->setData(keys, values, true);
        impulses_->setData(keys, values, true);
        line_->data()->clear();
    } else {
        line_->setData(keys, values, true);
        bars_->data()->clear();
        impulses_->data()->clear();
    }
    bars_->setWidth(series_width_ * kBarFill);
    line_->setPen(QPen(kSeriesColour, series_width_ / kLineWidthPerPixel));
    line_->setVisible(!bars);
    bars_->setVisible(bars);
    impulses_->setVisible(false);

    // Bars stand on 0, so the value axis keeps 0 in view for them.
    if (bars) {
        lowest = std::min(lowest, 0.0);
        highest = std::max(highest, 0.0);
    }
    const double span = highest - lowest;
    const double margin = span > 0 ? span * 0.05 : (lowest != 0 ? std::abs(lowest) * 0.1 : 1.0);
    full_value_lower_ = (bars && lowest == 0 && span > 0) ? 0 : lowest - margin;
    full_value_upper_ = (bars && highest == 0 && span > 0) ? 0 : highest + margin;

    RestoreFullView();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void CategoryChart::RestoreFullView() {
    const int rows = RowCount();
    plot_->yAxis->setRange(full_value_lower_, full_value_upper_);
    plot_->xAxis->setRange(rows > 0 ? QCPRange(0.5, rows + 0.5) : QCPRange(0, 1));
    // The range may not have changed, yet the rows have.
    UpdateCategoryAxis();
    ChooseDrawing();
}

double CategoryChart::AxisPixelWidth() const {
    const int laid_out = plot_->axisRect()->width();
    if (laid_out > 0) return laid_out;
    return std::max(1, plot_->width() - kEstimatedMarginsPx);
}

void CategoryChart::ChooseDrawing() {
    if (RowCount() == 0) return;
    const double px_per_category = AxisPixelWidth() / plot_->xAxis->range().size();
    if (type_ == ChartType::Line2d) {
        // Smoothing a line only shows while its points are apart; with several points to a
        // pixel it is a band either way, and smoothing thousands of points costs a paint
        // several times over.
        line_->setAntialiased(px_per_category >= 1.0);
        return;
    }
    const bool thin = bars_->width() * px_per_category <= 1.0;
    bars_->setVisible(!thin);
    impulses_->setVisible(thin);
}

void CategoryChart::UpdateCategoryAxis() {
    const int rows = RowCount();
    QMap<double, QString> ticks;
    plot_->xAxis->setTickLabelRotation(0);
    if (rows == 0) {
        ticker_->setTicks(ticks);
        return;
    }
    const QCPRange range = plot_->xAxis->range();
    const double px_per_category = AxisPixelWidth() / range.size();
    const QFontMetrics metrics(plot_->xAxis->tickLabelFont());
    const int label_px = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
    const int fit_step =
        std::max(1, static_cast<int>(std::ceil((label_px + kLabelGapPx) / px_per_category)));

    int label_step = fit_step;
    int tick_step = fit_step;
    if (!auto_labels_) {
        // The set steps hold for the full view; zoomed in, labels may come closer together.
        const bool zoomed_in = range.size() < rows - 1e-9;
        const int set_label_step = zoomed_in ? std::min(per_label_, fit_step) : per_label_;
        tick_step = zoomed_in ? std::min(per_tick_, fit_step) : per_tick_;
        // Labels stay horizontal: where the set step would crowd them, every k-th is written.
        const int every = (fit_step + set_label_step - 1) / set_label_step;
        label_step = set_label_step * std::max(1, every);
    }

    const int first = std::max(1, static_cast<int>(std::floor(range.lower)));
    const int last = std::min(rows, static_cast<int>(std::ceil(range.upper)));
    auto add_every = [&](int step, bool labelled) {
        // The first multiple of `step` past row 1 at or after `first`.
        int row = 1 + std::max(0, (first - 1 + step - 1) / step) * step;
        for (; row <= last; row += step) {
            QString& text = ticks[row];
            if (labelled) text = RowLabelAt(row);
        }
    };
    add_every(tick_step, false);
    add_every(label_step, true);
    ticker_->setTicks(ticks);
}

QMap<double, QString> CategoryChart::AxisTicks() const {
    return ticker_->ticks();
}

bool CategoryChart::SmoothsLine() const {
    return line_->antialiased();
}

bool CategoryChart::DrawsImpulses() const {
    return impulses_->visible();
}

std::optional<int> CategoryChart::RowAt(QPoint position) const {
    const int rows = RowCount();
    if (rows == 0 || !plot_->axisRect()->rect().contains(position)) return std::nullopt;
    // The row nearest the pointer along the axis, bars and line alike.
    const int nearest = static_cast<int>(std::lround(plot_->xAxis->pixelToCoord(position.x())));
    return std::clamp(nearest, 1, rows);
}

QString CategoryChart::ToolTipAt(QPoint position) const {
    const std::optional<int> row = RowAt(position);
    if (!row) return {};
    const QString value = QString::fromStdString(NumberText(RowData(*row)));
    const QString label = RowTimeAt(*row);
    return label.isEmpty() ? value : label + QLatin1Char('\n') + value;
}

void CategoryChart::ShowToolTip(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton) return;  // dragging, not hovering
    const QString text = ToolTipAt(event->position().toPoint());
    if (text.isEmpty()) {
        // Off the points the plot's own tip may show again after the usual wait.
        if (QToolTip::text() != plot_->toolTip()) QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), PlainToolTip(text), plot_);
    }
}

}  // namespace kestrin
