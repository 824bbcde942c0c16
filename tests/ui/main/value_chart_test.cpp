#include "ui/main/value_chart.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest/QtTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/dates.h"
#include "model/frame_store.h"
#include "ui/main/category_chart.h"

using kestrin::CategoryChart;
using kestrin::FrameStore;
using kestrin::ValueChart;

namespace {

constexpr int kValue = 3;  // Battery Voltage: the value every case charts unless it says otherwise

struct Frame {
    std::string timestamp;  // Windows-1252, as the decoders store it
    double value;
};

std::unique_ptr<FrameStore> SessionOf(const std::vector<Frame>& frames, int value_index = kValue) {
    auto session = std::make_unique<FrameStore>();
    for (const Frame& frame : frames) {
        const std::optional<int> n = session->NewFrameRecord();
        if (!n) continue;
        kestrin::FrameRecord& record = session->MutableRecord(*n);
        record.Timestamp = frame.timestamp;
        record.Values[static_cast<std::size_t>(value_index)] = frame.value;
    }
    return session;
}

// `count` beacons ten seconds apart with values 1, 2, 3, ...; beacons past the store's end
// are counted and not stored, as a load does.
std::unique_ptr<FrameStore> SessionOfCount(int count) {
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back({kestrin::DateTimeText(1474372800 + 10 * i), i + 1.0});
    }
    return SessionOf(frames);
}

std::vector<double> ChartData(CategoryChart& chart) {
    std::vector<double> data;
    for (int row = 1; row <= chart.RowCount(); ++row) data.push_back(chart.RowData(row));
    return data;
}

QStringList ChartLabels(CategoryChart& chart) {
    QStringList labels;
    for (int row = 1; row <= chart.RowCount(); ++row) labels << chart.RowLabelAt(row);
    return labels;
}

// A chart as the window shows it: 713 x 257 pixels, painted.
struct ShownChart {
    ValueChart widget;
    ShownChart() {
        widget.resize(713, 257);
        widget.show();
    }
    void Plot(const FrameStore& session, bool bars, bool sorted = false) {
        widget.PlotSelectedValue(session, kValue, bars, sorted);
        Paint();
    }
    void Paint() { widget.Chart().Plot()->replot(QCustomPlot::rpImmediateRefresh); }
    QCustomPlot& Plot() { return *widget.Chart().Plot(); }
};

}  // namespace

class ValueChartTest : public QObject {
    Q_OBJECT
  private slots:
    void captionNamesValueAndUnit_data();
    void captionNamesValueAndUnit();
    void typeAndWidthFollowB_data();
    void typeAndWidthFollowB();
    void rowsFollowStoredFrames();
    void rowLabelIsTimeOfDay_data();
    void rowLabelIsTimeOfDay();
    void categoryAxisRule_data();
    void categoryAxisRule();
    void sortedByTimestampText();
    void equalTimestampsOrderedByValueText();
    void sortedAndUnsortedCarryTheSameValues();
    void semicolonInTimestamp();
    void emptyStoreChartsNothing();
    void barsThinToImpulses();
    void lineSmoothedWhilePointsAreApart();
    void valueAxisFitsData();
    void doubleClickRestoresFullView();
    void hoverShowsLabelAndValue();
    void hoverNamesTheDateAcrossDays();
};

void ValueChartTest::captionNamesValueAndUnit_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("caption");
    QTest::newRow("no unit, no parentheses") << 22 << "Battery mode";
    QTest::newRow("unit in parentheses") << 3 << "Battery Voltage (V)";
    QTest::newRow("degree sign from the core's code page")
        << 49 << QString::fromUtf8("Latitude (°)");
}

void ValueChartTest::captionNamesValueAndUnit() {
    QFETCH(int, value);
    QFETCH(QString, caption);
    const auto session = SessionOfCount(3);
    ValueChart chart;
    QCOMPARE(chart.PlotSelectedValue(*session, value, true, true), caption);
    QCOMPARE(chart.PlotSelectedValue(*session, value, false, false), caption);
}

void ValueChartTest::typeAndWidthFollowB_data() {
    QTest::addColumn<bool>("bars");
    QTest::addColumn<CategoryChart::ChartType>("type");
    QTest::addColumn<float>("width");
    QTest::newRow("B ticked") << true << CategoryChart::ChartType::Bar2d << 1.0f;
    QTest::newRow("B clear") << false << CategoryChart::ChartType::Line2d << 40.0f;
}

void ValueChartTest::typeAndWidthFollowB() {
    QFETCH(bool, bars);
    QFETCH(CategoryChart::ChartType, type);
    QFETCH(float, width);
    const auto session = SessionOfCount(5);
    ValueChart chart;
    // Charted first the other way, so each setting must really be set anew.
    chart.PlotSelectedValue(*session, kValue, !bars, true);
    chart.PlotSelectedValue(*session, kValue, bars, true);
    QCOMPARE(chart.Chart().GetChartType(), type);
    QCOMPARE(chart.Chart().SeriesWidth(), width);
    // Same value, same order, whichever the drawing.
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{1, 2, 3, 4, 5}));
}

void ValueChartTest::rowsFollowStoredFrames() {
    ValueChart chart;
    chart.PlotSelectedValue(*SessionOfCount(3), kValue, true, false);
    QCOMPARE(chart.Chart().RowCount(), int{3});
    // A second, shorter load leaves no rows of the first behind.
    chart.PlotSelectedValue(*SessionOfCount(50), kValue, true, false);
    chart.PlotSelectedValue(*SessionOfCount(2), kValue, true, false);
    QCOMPARE(chart.Chart().RowCount(), int{2});
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{1, 2}));
    // Beacons past the store's 15000 records are counted but have no record to chart.
    chart.PlotSelectedValue(*SessionOfCount(15001), kValue, false, false);
    QCOMPARE(chart.Chart().RowCount(), int{15000});
    QCOMPARE(chart.Chart().RowData(15000), 15000.0);
}

void ValueChartTest::rowLabelIsTimeOfDay_data() {
    QTest::addColumn<QByteArray>("timestamp");  // Windows-1252 bytes
    QTest::addColumn<QString>("label");
    QTest::newRow("date-time text") << QByteArray("2016-09-20 12:34:56") << "12:34:56";
    QTest::newRow("day-first date") << QByteArray("20.09.2016 00:00:00") << "00:00:00";
    QTest::newRow("only characters 12 to 19")
        << QByteArray("20.09.2016 12:00:10 UTC") << "12:00:10";
    QTest::newRow("cut short: what exists") << QByteArray("20.09.2016 12:0") << "12:0";
    QTest::newRow("exactly 11 characters") << QByteArray("20.09.2016 ") << "";
    QTest::newRow("shorter than 12") << QByteArray("20.09.2016") << "";
    QTest::newRow("empty") << QByteArray("") << "";
    QTest::newRow("Windows-1252 shown as Unicode") << QByteArray(
                                                          "20.09.2016 12\xB0"
                                                          "00")
                                                   << QString::fromUtf8("12°00");
}

void ValueChartTest::rowLabelIsTimeOfDay() {
    QFETCH(QByteArray, timestamp);
    QFETCH(QString, label);
    const auto session = SessionOf({{timestamp.toStdString(), 1}});
    ValueChart chart;
    for (bool sorted : {false, true}) {
        chart.PlotSelectedValue(*session, kValue, true, sorted);
        QCOMPARE(chart.Chart().RowLabelAt(1), label);
    }
}

void ValueChartTest::categoryAxisRule_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("per_label");  // categories per label and per tick when not automatic
    QTest::newRow("1 frame labels itself") << 1 << true << 0;
    QTest::newRow("40 frames label themselves") << 40 << true << 0;
    QTest::newRow("41 frames: every category") << 41 << false << 1;
    QTest::newRow("59 frames: 1.475 rounds to 1") << 59 << false << 1;
    QTest::newRow("60 frames: 1.5 goes to even 2") << 60 << false << 2;
    QTest::newRow("100 frames: 2.5 goes to even 2") << 100 << false << 2;
    QTest::newRow("101 frames: 2.525 rounds to 3") << 101 << false << 3;
    QTest::newRow("140 frames: 3.5 goes to even 4") << 140 << false << 4;
    QTest::newRow("180 frames: 4.5 goes to even 4") << 180 << false << 4;
    QTest::newRow("15000 frames") << 15000 << false << 375;
    QTest::newRow("15001 beacons, 15000 stored") << 15001 << false << 375;
}

void ValueChartTest::categoryAxisRule() {
    QFETCH(int, frames);
    QFETCH(bool, automatic);
    QFETCH(int, per_label);
    const auto session = SessionOfCount(frames);
    ValueChart chart;
    CategoryChart& ms_chart = chart.Chart();
    for (bool sorted : {false, true}) {
        chart.PlotSelectedValue(*session, kValue, true, sorted);
        QCOMPARE(ms_chart.AutoLabels(), automatic);
        if (automatic) continue;
        QCOMPARE(ms_chart.CategoriesPerLabel(), per_label);
        QCOMPARE(ms_chart.CategoriesPerTick(), per_label);
        // The full view carries a tick on rows 1, 1 + N, 1 + 2N, ...; labels stand on every
        // k-th of them, evenly, k as small as keeps them apart.
        const QMap<double, QString> ticks = ms_chart.AxisTicks();
        const int rows = ms_chart.RowCount();
        QCOMPARE(ticks.size(), (rows - 1) / per_label + 1);
        QList<int> labelled;
        for (auto tick = ticks.cbegin(); tick != ticks.cend(); ++tick) {
            const int row = static_cast<int>(tick.key());
            QCOMPARE((row - 1) % per_label, 0);
            if (!tick.value().isEmpty()) {
                QCOMPARE(tick.value(), ms_chart.RowLabelAt(row));
                labelled << row;
            }
        }
        QVERIFY(!labelled.isEmpty());
        QCOMPARE(labelled.front(), 1);
        const QFontMetrics metrics(ms_chart.Plot()->xAxis->tickLabelFont());
        const double px_per_row =
            (ms_chart.Plot()->width() - 60.0) / ms_chart.Plot()->xAxis->range().size();
        for (int i = 1; i < labelled.size(); ++i) {
            const int step = labelled[i] - labelled[i - 1];
            QCOMPARE(step, labelled[1] - labelled[0]);
            QCOMPARE(step % per_label, 0);
            QVERIFY(step * px_per_row >= metrics.horizontalAdvance(QStringLiteral("00:00:00")));
        }
        QCOMPARE(ms_chart.Plot()->xAxis->tickLabelRotation(), 0.0);
    }
}

void ValueChartTest::sortedByTimestampText() {
    const auto session = SessionOf(
        {{"20.09.2016 12:00:10", 1.5}, {"20.09.2016 11:59:50", 2.25}, {"20.09.2016 12:00:00", -3}});
    ValueChart chart;
    chart.PlotSelectedValue(*session, kValue, true, true);
    QCOMPARE(ChartLabels(chart.Chart()), (QStringList{"11:59:50", "12:00:00", "12:00:10"}));
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{2.25, -3, 1.5}));

    chart.PlotSelectedValue(*session, kValue, false, false);
    QCOMPARE(ChartLabels(chart.Chart()), (QStringList{"12:00:10", "11:59:50", "12:00:00"}));
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{1.5, 2.25, -3}));
}

void ValueChartTest::equalTimestampsOrderedByValueText() {
    const auto session = SessionOf({{"20.09.2016 12:00:00", 9}, {"20.09.2016 12:00:00", 10}});
    ValueChart chart;
    chart.PlotSelectedValue(*session, kValue, true, true);
    // As text, "10" comes before "9".
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{10, 9}));
}

void ValueChartTest::sortedAndUnsortedCarryTheSameValues() {
    std::vector<Frame> frames;
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 300; ++i) {
        const double value = static_cast<float>(static_cast<int>(next() % 200000) - 100000) / 7.0f;
        frames.push_back({kestrin::DateTimeText(1474329600 + next() % 86400), value});
    }
    const auto session = SessionOf(frames);
    ValueChart chart;
    chart.PlotSelectedValue(*session, kValue, true, true);
    std::vector<double> sorted = ChartData(chart.Chart());
    chart.PlotSelectedValue(*session, kValue, true, false);
    std::vector<double> unsorted = ChartData(chart.Chart());
    QVERIFY(sorted != unsorted);  // the rows really moved
    std::sort(sorted.begin(), sorted.end());
    std::sort(unsorted.begin(), unsorted.end());
    QCOMPARE(sorted, unsorted);
}

void ValueChartTest::semicolonInTimestamp() {
    const auto session = SessionOf({{"20.09.2016 12:00:00;5;x", 7}, {"20.09.2016;30", 8}});
    ValueChart chart;
    chart.PlotSelectedValue(*session, kValue, true, true);
    // Split at ";": the label comes from before the first, the value from between the first
    // and the second.
    QCOMPARE(ChartLabels(chart.Chart()), (QStringList{"12:00:00", ""}));
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{5, 30}));
    // Unsorted, the record's own timestamp and value.
    chart.PlotSelectedValue(*session, kValue, true, false);
    QCOMPARE(ChartLabels(chart.Chart()), (QStringList{"12:00:00", "30"}));
    QCOMPARE(ChartData(chart.Chart()), (std::vector<double>{7, 8}));
}

void ValueChartTest::emptyStoreChartsNothing() {
    FrameStore empty;
    ShownChart shown;
    for (bool bars : {true, false}) {
        for (bool sorted : {true, false}) {
            QCOMPARE(shown.widget.PlotSelectedValue(empty, 22, bars, sorted),
                     QStringLiteral("Battery mode"));
            shown.Paint();
            QCOMPARE(shown.widget.Chart().RowCount(), int{0});
            QVERIFY(shown.widget.Chart().AxisTicks().isEmpty());
            QVERIFY(shown.widget.Chart().ToolTipAt(QPoint(350, 120)).isEmpty());
            QVERIFY(!shown.widget.grab().isNull());
        }
    }
}

void ValueChartTest::barsThinToImpulses() {
    ShownChart shown;
    CategoryChart& chart = shown.widget.Chart();
    shown.Plot(*SessionOfCount(30), true);
    QVERIFY(!chart.DrawsImpulses());
    shown.Plot(*SessionOfCount(15000), true);
    QVERIFY(chart.DrawsImpulses());
    // Zoomed in to 50 categories the bars have room again.
    shown.Plot().xAxis->setRange(100.5, 150.5);
    shown.Paint();
    QVERIFY(!chart.DrawsImpulses());
    // A line is never drawn as impulses.
    shown.Plot(*SessionOfCount(15000), false);
    QVERIFY(!chart.DrawsImpulses());
}

void ValueChartTest::lineSmoothedWhilePointsAreApart() {
    ShownChart shown;
    CategoryChart& chart = shown.widget.Chart();
    shown.Plot(*SessionOfCount(30), false);
    QVERIFY(chart.SmoothsLine());
    // Thousands of points to a few hundred pixels: a band, drawn without smoothing.
    shown.Plot(*SessionOfCount(15000), false);
    QVERIFY(!chart.SmoothsLine());
    shown.Plot().xAxis->setRange(100.5, 150.5);
    shown.Paint();
    QVERIFY(chart.SmoothsLine());
}

void ValueChartTest::valueAxisFitsData() {
    std::vector<Frame> frames;
    for (int i = 0; i <= 10; ++i) frames.push_back({"20.09.2016 12:00:00", 5.0 + i});
    const auto session = SessionOf(frames);
    ShownChart shown;
    shown.Plot(*session, false);
    const QCPRange line = shown.Plot().yAxis->range();
    QVERIFY2(line.lower < 5 && line.lower > 4, qPrintable(QString::number(line.lower)));
    QVERIFY2(line.upper > 15 && line.upper < 16, qPrintable(QString::number(line.upper)));
    // Bars stand on 0, which stays in view.
    shown.Plot(*session, true);
    const QCPRange bars = shown.Plot().yAxis->range();
    QVERIFY(bars.lower <= 0);
    QVERIFY(bars.upper > 15 && bars.upper < 16);
}

void ValueChartTest::doubleClickRestoresFullView() {
    ShownChart shown;
    shown.Plot(*SessionOfCount(200), false);
    const QCPRange full_values = shown.Plot().yAxis->range();
    shown.Plot().xAxis->setRange(20, 30);
    shown.Plot().yAxis->setRange(50, 60);
    shown.Paint();
    QTest::mouseDClick(&shown.Plot(), Qt::LeftButton, {}, shown.Plot().axisRect()->center());
    QCOMPARE(shown.Plot().xAxis->range().lower, 0.5);
    QCOMPARE(shown.Plot().xAxis->range().upper, 200.5);
    QCOMPARE(shown.Plot().yAxis->range().lower, full_values.lower);
    QCOMPARE(shown.Plot().yAxis->range().upper, full_values.upper);
}

void ValueChartTest::hoverShowsLabelAndValue() {
    const auto session = SessionOf(
        {{"20.09.2016 11:59:50", 2}, {"20.09.2016 12:00:00", 7.42}, {"20.09.2016 12:00:10", 4}});
    ShownChart shown;
    QCustomPlot& plot = shown.Plot();
    auto at = [&plot](double row, double value) {
        return QPoint(qRound(plot.xAxis->coordToPixel(row)),
                      qRound(plot.yAxis->coordToPixel(value)));
    };
    // Anywhere over the plot, bars or line: the row nearest along the axis.
    for (const bool bars : {true, false}) {
        shown.Plot(*session, bars);
        QCOMPARE(shown.widget.Chart().ToolTipAt(at(2, 3)), QStringLiteral("12:00:00\n7.42"));
        QCOMPARE(shown.widget.Chart().ToolTipAt(at(2.3, 2.5)), QStringLiteral("12:00:00\n7.42"));
        QCOMPARE(shown.widget.Chart().ToolTipAt(at(3, 5)), QStringLiteral("12:00:10\n4"));
        QCOMPARE(shown.widget.Chart().ToolTipAt(at(1.4, 2.5)), QStringLiteral("11:59:50\n2"));
        QCOMPARE(shown.widget.Chart().ToolTipAt(at(3, 6)), QStringLiteral("12:00:10\n4"));
        QVERIFY(shown.widget.Chart().ToolTipAt(QPoint(1, 1)).isEmpty());  // off the plot area
    }

    // The tool tip the pointer gets: the point's, else the plot's own.
    plot.setToolTip(QStringLiteral("graphical value"));
    const auto tip_at = [&plot](QPoint position) {
        QHelpEvent help(QEvent::ToolTip, position, plot.mapToGlobal(position));
        QApplication::sendEvent(&plot, &help);
        QTextDocument shown_tip;
        shown_tip.setHtml(QToolTip::text());
        return shown_tip.toPlainText();
    };
    QCOMPARE(tip_at(at(3, 4)), QStringLiteral("12:00:10\n4"));
    QCOMPARE(tip_at(QPoint(1, 1)), QStringLiteral("graphical value"));
    QToolTip::hideText();
}

void ValueChartTest::hoverNamesTheDateAcrossDays() {
    // Sorted, the rows take their records' times with them.
    const auto session = SessionOf(
        {{"2016-09-21 00:00:10", 5}, {"2016-09-20 23:59:50", 2}, {"2016-09-20 23:59:50;3.5", 0}});
    ShownChart shown;
    QCustomPlot& plot = shown.Plot();
    const auto at_row = [&plot](double row) {
        return QPoint(qRound(plot.xAxis->coordToPixel(row)), plot.axisRect()->center().y());
    };
    shown.Plot(*session, false);
    QCOMPARE(shown.widget.Chart().ToolTipAt(at_row(1)), QStringLiteral("2016-09-21 00:00:10\n5"));
    shown.widget.PlotSelectedValue(*session, kValue, false, true);
    shown.Paint();
    QCOMPARE(shown.widget.Chart().ToolTipAt(at_row(1)), QStringLiteral("2016-09-20 23:59:50\n2"));
    QCOMPARE(shown.widget.Chart().ToolTipAt(at_row(2)), QStringLiteral("2016-09-20 23:59:50\n3.5"));
    QCOMPARE(shown.widget.Chart().ToolTipAt(at_row(3)), QStringLiteral("2016-09-21 00:00:10\n5"));

    // The current record is marked on its row, wherever the sort put it.
    shown.widget.MarkRecord(1);
    QCOMPARE(shown.widget.Chart().MarkedRow(), std::optional<int>(3));
    shown.widget.MarkRecord(0);
    QCOMPARE(shown.widget.Chart().MarkedRow(), std::nullopt);
    shown.widget.MarkRecord(3);
    shown.Plot(*session, false);  // in load order the mark moves with the record
    QCOMPARE(shown.widget.Chart().MarkedRow(), std::optional<int>(3));
    shown.widget.MarkRecord(2);
    QCOMPARE(shown.widget.Chart().MarkedRow(), std::optional<int>(2));
}

QTEST_MAIN(ValueChartTest)
#include "value_chart_test.moc"
