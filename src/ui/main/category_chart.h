#pragma once

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSharedPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QCustomPlot;
class QCPBars;
class QCPGraph;
class QCPAxisTickerText;
class QCPItemStraightLine;
class QMouseEvent;

namespace kestrin {

// The chart component of the chart frame: one series over numbered category rows, drawn by a
// QCustomPlot. It takes the rows' numbers and labels in one piece (SetSeries), and the
// settings the value chart makes (type, series width, category labelling); Refresh hands the
// rows to the plot, so a new series costs one redraw.
//
// Series width: the setting is stored as given (1 for bars, 40 for a line) and drawn as
//  - bars: the width in categories, of which a bar fills kBarFill (1 gives bars of 0.8
//    category with a gap between neighbours);
//  - a line: twentieths of a pixel for the pen (40 gives a 2-pixel line).
// Bars stay bars at any row count: while a bar is wider than one pixel it is a real bar,
// beyond that every row becomes a one-pixel impulse from 0 to its value. A line is smoothed
// (antialiased) while its points are at least a pixel apart.
//
// Beyond the settings: the wheel zooms and dragging pans both axes, a double click restores
// the full view, hovering the plot shows the time and value of the nearest row as a tool tip
// (the date too when the rows' dates differ), and a vertical line marks a chosen row.
// Category labels stand horizontal; where the set step would crowd them, only every k-th of
// them is written, k the smallest that fits.
class CategoryChart : public QObject {
    Q_OBJECT
  public:
    enum class ChartType { Bar2d, Line2d };
    static constexpr double kBarFill = 0.8;
    static constexpr double kLineWidthPerPixel = 20.0;

    // Draws into `plot`, which must outlive the chart (it is the chart's parent).
    explicit CategoryChart(QCustomPlot* plot);

    QCustomPlot* Plot() const { return plot_; }

    void SetChartType(ChartType type);
    ChartType GetChartType() const { return type_; }

    // The width setting of series 1.
    void SetSeriesWidth(float width);
    float SeriesWidth() const { return series_width_; }

    // The rows 1..values.size(): each row's number and label (Windows-1252, shown only where
    // the axis or a tool tip needs it).
    void SetSeries(std::vector<double> values, std::vector<std::string> labels);
    // Each row's whole time text, for the tool tip; rows without one show their label.
    void SetRowTimes(std::vector<std::string> times);
    // The row marked with a vertical line; none: no mark.
    void SetMarkedRow(std::optional<int> row);
    std::optional<int> MarkedRow() const { return marked_row_; }
    int RowCount() const { return static_cast<int>(data_.size()); }
    // Any row, 1..RowCount; 0 and an empty text outside.
    double RowData(int row) const;
    QString RowLabelAt(int row) const;

    // Category axis: automatic labelling fits as many labels as the axis has room for;
    // switched off, there is a label every CategoriesPerLabel and a tick every
    // CategoriesPerTick categories, starting at row 1.
    void SetAutoLabels(bool automatic);
    bool AutoLabels() const { return auto_labels_; }
    void SetCategoriesPerLabel(int categories);
    int CategoriesPerLabel() const { return per_label_; }
    void SetCategoriesPerTick(int categories);
    int CategoriesPerTick() const { return per_tick_; }

    // Hands every row to the plot, shows the full view and queues a repaint.
    void Refresh();
    // All rows, the value axis fitted to the data.
    void RestoreFullView();

    // What the plot shows now: the category axis ticks (position -> label), whether bars are
    // drawn as one-pixel impulses, and the tool tip for a point of the plot (empty over nothing).
    QMap<double, QString> AxisTicks() const;
    bool DrawsImpulses() const;
    bool SmoothsLine() const;
    QString ToolTipAt(QPoint position) const;

  private:
    double AxisPixelWidth() const;
    // Impulses for bars thinner than a pixel; a line smoothed only while its points are apart.
    void ChooseDrawing();
    void UpdateCategoryAxis();
    std::optional<int> RowAt(QPoint position) const;
    // The tool tip's time of a row: the whole time where the dates differ, else its label.
    QString RowTimeAt(int row) const;
    void ShowToolTip(QMouseEvent* event);
    // The plot's own tool tip ("graphical value") shows only off the plot's area.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QCustomPlot* plot_;
    QCPBars* bars_;
    QCPGraph* impulses_;
    QCPGraph* line_;
    QSharedPointer<QCPAxisTickerText> ticker_;

    ChartType type_ = ChartType::Bar2d;
    float series_width_ = 1.0f;
    std::vector<double> data_;
    std::vector<std::string> labels_;
    std::vector<std::string> times_;
    bool dates_differ_ = false;
    std::optional<int> marked_row_;
    QCPItemStraightLine* mark_;
    bool auto_labels_ = true;
    int per_label_ = 1;
    int per_tick_ = 1;
    double full_value_lower_ = 0;
    double full_value_upper_ = 1;
};

}  // namespace kestrin
