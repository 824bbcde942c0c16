#include "ui/history/history_window.h"

#include <qcustomplot.h>
#include <sqlite3.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive/fault_vfs.h"
#include "archive/sql.h"
#include "capture_builder.h"
#include "model/dates.h"
#include "report/record_export.h"
#include "support/qt_files.h"
#include "ui/common/archive_reader.h"

using kestrin::Archive;
using kestrin::HistoryWindow;
using kestrin::TimeSpan;
using kestrin::capture::BeaconFields;
using kestrin::testing_support::FaultPlan;
using kestrin::testing_support::FaultVfs;
using kestrin::testing_support::kFaultVfsName;

namespace {

// The tests' now: 2026-12-13 10:00:00 UTC.
constexpr qint64 kNowS = 1797156000;
constexpr qint64 kDayS = 86400;
constexpr int kBoostVolt1 = 0;
constexpr int kBatteryVoltage = 3;
constexpr int kOutCurr1 = 4;
constexpr int kTemp1 = 16;
constexpr int kBatteryMode = 22;
constexpr int kLastRferr = 26;

std::int64_t FixedClockMs() {
    return kNowS * 1000;
}

// `count` beacons `step_s` apart from `start_s`, with values as a satellite gives them: the
// battery swings 6.9..7.5 V with the 90-minute orbit, the first boost converter 4.9..5.1 V, the
// first EPS temperature 10..30 C over a day, the first output current 100..199 mA.
std::vector<BeaconFields> OrbitBeacons(std::int64_t start_s, int count, std::int64_t step_s) {
    std::vector<BeaconFields> beacons(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        BeaconFields& fields = beacons[static_cast<std::size_t>(n)];
        const std::int64_t time_s = start_s + n * step_s;
        fields.timestamp_s = static_cast<std::int32_t>(time_s);
        fields.position_time_s = fields.timestamp_s;
        const double orbit = std::sin(2 * M_PI * static_cast<double>(time_s % 5400) / 5400);
        const double day = std::sin(2 * M_PI * static_cast<double>(time_s % kDayS) / kDayS);
        fields.values[kBatteryVoltage] = std::round(7200 + 300 * orbit) / 1000;
        fields.values[kBoostVolt1] = std::round(5000 + 100 * orbit) / 1000;
        fields.values[kTemp1] = std::round(20 + 10 * day);
        fields.values[kOutCurr1] = 100 + n % 100;
    }
    return beacons;
}

// Adds the beacons to the archive at `path`, as a load of `source` would.
void AddBeacons(const QString& path, const std::vector<BeaconFields>& beacons,
                const std::string& source) {
    auto archive = Archive::Open(path.toStdString(), kestrin::OpenMode::ReadWrite);
    QVERIFY2(archive, archive ? "" : archive.Error().Message().c_str());
    kestrin::ArchiveWriter writer(**archive, kestrin::ArchiveWriter::kDefaultBatchSize,
                                  FixedClockMs);
    for (const BeaconFields& fields : beacons) {
        writer.Add(kestrin::capture::ExpectedRecord(fields), kestrin::capture::MakeBeacon(fields),
                   source);
    }
    QVERIFY(!writer.Flush());
}

QString TimeText(std::int64_t unix_s) {
    return QString::fromStdString(kestrin::DateTimeText(unix_s));
}

// Saves a look at the window when KESTRIN_HISTORY_SCREENSHOTS names a folder.
void KeepScreenshot(QWidget& window, const QString& name) {
    const QString folder = qEnvironmentVariable("KESTRIN_HISTORY_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QCoreApplication::sendPostedEvents();
    QVERIFY(window.grab().save(folder + "/" + name + ".png"));
}

// Turns the wheel over a point of the plot, as the user would.
void Wheel(QCustomPlot* plot, QPoint at, int notches) {
    QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &event);
}

// The middle of the plot's drawing area.
QPoint PlotCentre(const QCustomPlot* plot) {
    return plot->axisRect()->rect().center();
}

// The largest value a graph draws and its key.
std::pair<double, double> HighestPoint(const QCPGraph* graph) {
    std::pair<double, double> highest{0, -std::numeric_limits<double>::infinity()};
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
        if (!std::isnan(it->value) && it->value > highest.second) highest = {it->key, it->value};
    }
    return highest;
}

}  // namespace

Q_DECLARE_METATYPE(HistoryWindow::RangePreset)

class HistoryWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void PresetsCountBackFromTheClock_data();
    void PresetsCountBackFromTheClock();
    void AnUpsideDownRangeShowsNothing();
    void ASingleBeaconIsShownAroundItself();
    void ValuesAreListedInTheMainWindowsGroups();
    void ValuesOfOneUnitShareAnAxis();
    void ASingleBeaconsSpikeStaysVisible_data();
    void ASingleBeaconsSpikeStaysVisible();
    void LongSilencesLeaveGaps();
    void ZoomAndPanReadTheVisibleSpanAgain();
    void HoverReadsOutTimeAndValues();
    void ExportWritesTheShownRangeAsTheCommandLineDoes();
    void LoadIntoWindowAsksForTheShownRange();
    void AReaderKeepsAnsweringWhileAnImportWrites();
    void AnArchiveThatCannotBeReadIsSaidPlainly();
    void ALockedArchiveHoldsNoClickUp();

  private:
    QString ArchivePath() const { return folder_.filePath("archive.sqlite"); }
    // Opens the archive (made when missing) and a window on it at the fixed clock.
    void OpenWindow(QString path = {}, const kestrin::ArchiveOptions& options = {});
    // Whether the drawn envelope is the one of the visible span at the plot's width.
    bool Settled() const;

    QTemporaryDir folder_;
    std::unique_ptr<Archive> archive_;
    std::unique_ptr<kestrin::ArchiveReader> reader_;
    std::unique_ptr<HistoryWindow> window_;
};

void HistoryWindowTest::init() {
    QVERIFY(folder_.isValid());
}

void HistoryWindowTest::cleanup() {
    window_.reset();
    reader_.reset();
    archive_.reset();
    QDir(folder_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(folder_.path()));
}

void HistoryWindowTest::OpenWindow(QString path, const kestrin::ArchiveOptions& options) {
    if (path.isEmpty()) path = ArchivePath();
    auto opened = Archive::Open(path.toStdString(), kestrin::OpenMode::ReadWrite, options);
    QVERIFY2(opened, opened ? "" : opened.Error().Message().c_str());
    archive_ = std::move(*opened);
    reader_ = std::make_unique<kestrin::ArchiveReader>(path.toStdString(), options);
    window_ = std::make_unique<HistoryWindow>(*reader_);
    window_->SetClock([] { return kNowS; });
    window_->resize(1000, 600);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

bool HistoryWindowTest::Settled() const {
    const std::optional<TimeSpan> shown = window_->ShownSpan();
    const kestrin::Envelope& drawn = window_->ShownEnvelope();
    return !window_->Reading() && shown && drawn.from_s == shown->from_s &&
           drawn.to_s == shown->to_s && drawn.column_count == window_->Plot()->axisRect()->width();
}

void HistoryWindowTest::PresetsCountBackFromTheClock_data() {
    QTest::addColumn<HistoryWindow::RangePreset>("preset");
    QTest::addColumn<qint64>("from_s");
    QTest::addColumn<qint64>("to_s");
    using Preset = HistoryWindow::RangePreset;
    // The archive: a beacon every 10 minutes from 40 days before now to an hour before.
    QTest::newRow("last 24 hours, both ends included")
        << Preset::Last24Hours << kNowS - kDayS << kNowS;
    QTest::newRow("last 7 days") << Preset::Last7Days << kNowS - 7 * kDayS << kNowS;
    QTest::newRow("last 30 days") << Preset::Last30Days << kNowS - 30 * kDayS << kNowS;
    QTest::newRow("all: the first to the last beacon")
        << Preset::All << kNowS - 40 * kDayS << kNowS - 40 * kDayS + (5754 - 1) * 600;
    QTest::newRow("from ... to, to the second")
        << Preset::FromTo << kNowS - 3 * kDayS + 17 << kNowS - 2 * kDayS - 5;
}

void HistoryWindowTest::PresetsCountBackFromTheClock() {
    QFETCH(HistoryWindow::RangePreset, preset);
    QFETCH(qint64, from_s);
    QFETCH(qint64, to_s);
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS - 40 * kDayS, 5754, 600), "orbit.kss");
    OpenWindow();

    // Chosen as the user does: the combo box, and for from/to the fields and "Show".
    auto* range = window_->findChild<QComboBox*>("HistoryRange");
    if (preset == HistoryWindow::RangePreset::FromTo) {
        range->setCurrentIndex(range->findData(static_cast<int>(preset)));
        window_->findChild<QDateTimeEdit*>("HistoryFrom")
            ->setDateTime(QDateTime::fromSecsSinceEpoch(from_s, Qt::UTC));
        window_->findChild<QDateTimeEdit*>("HistoryTo")
            ->setDateTime(QDateTime::fromSecsSinceEpoch(to_s, Qt::UTC));
        QTest::mouseClick(window_->findChild<QPushButton*>("HistoryShowRange"), Qt::LeftButton);
        KeepScreenshot(*window_, "history-from-to");
    } else {
        // Away from the preset first, so that choosing it is a change.
        range->setCurrentIndex(range->findData(static_cast<int>(
            preset == HistoryWindow::RangePreset::All ? HistoryWindow::RangePreset::Last7Days
                                                      : HistoryWindow::RangePreset::All)));
        range->setCurrentIndex(range->findData(static_cast<int>(preset)));
    }
    // "All" knows its span once the archive's ends are read.
    QTRY_VERIFY(!window_->Reading());
    QCOMPARE(window_->ChosenSpan(), std::optional(TimeSpan{from_s, to_s}));
    QTRY_VERIFY(Settled());
    QCOMPARE(window_->ShownEnvelope().from_s, from_s);
    QCOMPARE(window_->ShownEnvelope().to_s, to_s);
    // Beacons at 600-second steps from the archive's first.
    const std::int64_t first_s = kNowS - 40 * kDayS;
    const std::int64_t last_s = first_s + (5754 - 1) * 600;
    const std::int64_t lo = std::max<std::int64_t>(from_s, first_s);
    const std::int64_t hi = std::min<std::int64_t>(to_s, last_s);
    const std::int64_t expected = (hi - first_s) / 600 - (lo - first_s + 599) / 600 + 1;
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(expected));
    QVERIFY(window_->StatusText().startsWith(QStringLiteral("%1 beacons from %2 to %3 UTC")
                                                 .arg(expected)
                                                 .arg(TimeText(from_s), TimeText(to_s))));
}

void HistoryWindowTest::AnUpsideDownRangeShowsNothing() {
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS - kDayS, 100, 600), "orbit.kss");
    OpenWindow();
    window_->ChooseFromTo(kNowS, kNowS - 60);
    QCOMPARE(window_->ChosenSpan(), std::nullopt);
    QCOMPARE(window_->ShownSpan(), std::nullopt);
    QCOMPARE(window_->StatusText(), QStringLiteral("The range ends before it begins."));
    QVERIFY(!window_->findChild<QPushButton*>("HistoryLoad")->isEnabled());
    QVERIFY(!window_->findChild<QPushButton*>("HistoryExport")->isEnabled());
    QVERIFY(window_->LineOf(kBatteryVoltage)->data()->isEmpty());

    // An empty archive has no "all" to show, and says so.
    window_.reset();
    archive_.reset();
    QVERIFY(QFile::remove(ArchivePath()));
    OpenWindow();
    QTRY_VERIFY(!window_->Reading());
    QCOMPARE(window_->ChosenSpan(), std::nullopt);
    QCOMPARE(window_->StatusText(), QStringLiteral("The archive holds no beacon with a time yet."));
}

void HistoryWindowTest::ASingleBeaconIsShownAroundItself() {
    const BeaconFields lone = OrbitBeacons(kNowS - kDayS, 1, 600).front();
    AddBeacons(ArchivePath(), {lone}, "lone.kss");
    OpenWindow();
    QTRY_VERIFY(!window_->Reading());
    // "All" is one second; the axis shows ten round it.
    QCOMPARE(window_->ChosenSpan(), std::optional(TimeSpan{kNowS - kDayS, kNowS - kDayS}));
    const TimeSpan shown = *window_->ShownSpan();
    QCOMPARE(shown.to_s - shown.from_s + 1, 10);
    QVERIFY(shown.from_s < kNowS - kDayS && shown.to_s > kNowS - kDayS);
    QTRY_VERIFY(Settled());
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(1));
    QCustomPlot* plot = window_->Plot();
    const QPoint at(static_cast<int>(plot->xAxis->coordToPixel(kNowS - kDayS)),
                    PlotCentre(plot).y());
    QCOMPARE(window_->ReadoutAt(at), QStringLiteral("2026-12-12 10:00:00\nBattery Voltage (V): %1")
                                         .arg(lone.values[kBatteryVoltage]));

    // A later beacon widens "all" at the next refresh.
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS, 1, 600), "later.kss");
    window_->Refresh();
    QTRY_VERIFY(Settled());
    QCOMPARE(window_->ChosenSpan(), std::optional(TimeSpan{kNowS - kDayS, kNowS}));
    QCOMPARE(window_->ShownSpan(), window_->ChosenSpan());
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(2));
}

void HistoryWindowTest::ValuesAreListedInTheMainWindowsGroups() {
    OpenWindow();
    const QTreeWidget* list = window_->ValueList();
    struct Group {
        QString caption;
        std::vector<int> values;  // top to bottom, column by column, as the Telemetry tab
    };
    const std::vector<Group> groups{
        {"EPS", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
        {"COM", {23, 24, 25, 26, 27}},
        // Flash Curr stands in the third column, right of the temperatures.
        {"OBC", {28, 29, 31, 32, 30}},
        {"ADCS", {33, 34, 35, 36, 37, 38, 39, 40}},
        {"ADSB", {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}},
    };
    QCOMPARE(list->topLevelItemCount(), static_cast<int>(groups.size()));
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = list->topLevelItem(g);
        QCOMPARE(group->text(0), groups[static_cast<std::size_t>(g)].caption);
        QVERIFY(!(group->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(group->childCount(),
                 static_cast<int>(groups[static_cast<std::size_t>(g)].values.size()));
        for (int i = 0; i < group->childCount(); ++i) {
            QCOMPARE(group->child(i)->data(0, Qt::UserRole).toInt(),
                     groups[static_cast<std::size_t>(g)].values[static_cast<std::size_t>(i)]);
            QVERIFY(group->child(i)->flags() & Qt::ItemIsUserCheckable);
        }
    }
    // Captions carry their units, the degree sign from Windows-1252; a value without a unit
    // has its caption alone.
    QCOMPARE(list->topLevelItem(0)->child(3)->text(0), QStringLiteral("Battery Voltage (V)"));
    QCOMPARE(list->topLevelItem(4)->child(8)->text(0), QString("Latitude (\u00B0)"));
    QCOMPARE(list->topLevelItem(1)->child(3)->text(0), QStringLiteral("Last rferr"));
    // The battery is drawn from the start.
    QCOMPARE(list->topLevelItem(0)->child(3)->checkState(0), Qt::Checked);
    QCOMPARE(window_->CheckedValues(), std::vector<int>{kBatteryVoltage});

    // Ticking in the list draws the value; the order is the list's, not the ticking's.
    QTreeWidgetItem* rssi = list->topLevelItem(1)->child(2);  // Last RSSI (dB)
    rssi->setCheckState(0, Qt::Checked);
    window_->SetValueChecked(kBoostVolt1, true);
    QCOMPARE(window_->CheckedValues(), (std::vector<int>{kBoostVolt1, kBatteryVoltage, 25}));
    QVERIFY(window_->LineOf(25) != nullptr);
    rssi->setCheckState(0, Qt::Unchecked);
    QCOMPARE(window_->CheckedValues(), (std::vector<int>{kBoostVolt1, kBatteryVoltage}));
    QCOMPARE(window_->LineOf(25), nullptr);
}

void HistoryWindowTest::ValuesOfOneUnitShareAnAxis() {
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS - kDayS, 144, 600), "orbit.kss");
    OpenWindow();
    window_->SetValueChecked(kBoostVolt1, true);
    QCOMPARE(window_->ValueAxisOf(kBoostVolt1), window_->ValueAxisOf(kBatteryVoltage));
    QCOMPARE(window_->ValueAxisOf(kBoostVolt1)->label(), QStringLiteral("V"));

    window_->SetValueChecked(kOutCurr1, true);
    QCPAxis* volts = window_->ValueAxisOf(kBatteryVoltage);
    QCPAxis* milliamperes = window_->ValueAxisOf(kOutCurr1);
    QVERIFY(milliamperes != volts);
    QCOMPARE(milliamperes->label(), QStringLiteral("Out Curr #1 (mA)"));
    // One axis on each side.
    QCOMPARE(volts->axisType(), QCPAxis::atLeft);
    QCOMPARE(milliamperes->axisType(), QCPAxis::atRight);
    QVERIFY(milliamperes->visible());
    // Each axis spans what it carries: volts 4.9..7.5, milliamperes 100..199.
    QTRY_VERIFY(Settled());
    QVERIFY(volts->range().lower <= 4.9 && volts->range().upper >= 7.5 && volts->range().lower > 4);
    QVERIFY(milliamperes->range().lower <= 100 && milliamperes->range().upper >= 199 &&
            milliamperes->range().lower > 50);
    KeepScreenshot(*window_, "history-two-units");

    // Two values without a unit are different quantities: an axis each.
    window_->SetValueChecked(kBatteryMode, true);
    window_->SetValueChecked(kLastRferr, true);
    QVERIFY(window_->ValueAxisOf(kBatteryMode) != window_->ValueAxisOf(kLastRferr));
    QCOMPARE(window_->Plot()->axisRect()->axisCount(QCPAxis::atLeft) +
                 window_->Plot()->axisRect()->axisCount(QCPAxis::atRight),
             4);

    // Unticked, the extra axes go again.
    for (const int value : {kBoostVolt1, kOutCurr1, kBatteryMode, kLastRferr}) {
        window_->SetValueChecked(value, false);
    }
    QCOMPARE(window_->Plot()->axisRect()->axisCount(QCPAxis::atLeft), 1);
    QVERIFY(!window_->Plot()->yAxis2->visible());
    QCOMPARE(window_->ValueAxisOf(kBatteryVoltage)->label(), QStringLiteral("Battery Voltage (V)"));
}

void HistoryWindowTest::ASingleBeaconsSpikeStaysVisible_data() {
    QTest::addColumn<qint64>("half_span_s");  // 0: all
    // 90 days: the columns are wider than 2 hours, and the 2-hour table answers.
    QTest::newRow("world zoom") << qint64{0};
    // Columns of some 15 minutes: the 10-minute table.
    QTest::newRow("a week round it") << qint64{7 * kDayS / 2};
    // Columns of a few seconds: the beacons themselves.
    QTest::newRow("an hour round it") << qint64{1800};
}

void HistoryWindowTest::ASingleBeaconsSpikeStaysVisible() {
    QFETCH(qint64, half_span_s);
    // 90 days of a beacon every 5 minutes; one in the middle reads 9.9 V.
    std::vector<BeaconFields> beacons = OrbitBeacons(kNowS - 90 * kDayS, 25920, 300);
    const std::size_t spiked = 12345;
    beacons[spiked].values[kBatteryVoltage] = 9.9;
    const std::int64_t spike_s = beacons[spiked].timestamp_s;
    AddBeacons(ArchivePath(), beacons, "orbit.kss");
    OpenWindow();
    window_->SetValueChecked(kBoostVolt1, true);
    window_->SetValueChecked(kTemp1, true);
    if (half_span_s == 0) {
        window_->ChooseRange(HistoryWindow::RangePreset::All);
    } else {
        window_->ChooseFromTo(spike_s - half_span_s, spike_s + half_span_s);
    }
    QTRY_VERIFY(Settled());

    // The column the spike's time falls in: from + span * c / columns <= time.
    const kestrin::Envelope& drawn = window_->ShownEnvelope();
    const double column_s = (drawn.to_s - drawn.from_s + 1.0) / drawn.column_count;
    const auto spike_column = std::floor((spike_s - drawn.from_s) / column_s);
    const auto [key, highest] = HighestPoint(window_->LineOf(kBatteryVoltage));
    QCOMPARE(highest, 9.9);
    // A stored interval counts in the column that holds its middle: one off at most.
    QVERIFY2(std::abs(std::floor((key - drawn.from_s) / column_s) - spike_column) <= 1,
             qPrintable(QString("spike drawn at %1, beacon at %2").arg(key).arg(spike_s)));
    QVERIFY(window_->ValueAxisOf(kBatteryVoltage)->range().upper >= 9.9);

    if (half_span_s == 0) {
        // At world zoom the spike's column is a stroke from the orbit's band up to 9.9 V.
        const QImage shot = window_->Plot()->grab().toImage();
        const int x = static_cast<int>(std::lround(window_->Plot()->xAxis->coordToPixel(key)));
        const int y =
            static_cast<int>(std::lround(window_->ValueAxisOf(kBatteryVoltage)->coordToPixel(9.5)));
        bool stroke = false;
        for (int dx = -1; dx <= 1; ++dx) {
            stroke = stroke || shot.pixelColor(x + dx, y) == QColor(40, 90, 170);
        }
        QVERIFY2(stroke, "no battery line at 9.5 V in the spike's column");
        KeepScreenshot(*window_, "history-spike-world");
    }
}

void HistoryWindowTest::LongSilencesLeaveGaps() {
    // Two passes a day apart, beacons 30 s apart, and a lone beacon a day later.
    std::vector<BeaconFields> beacons = OrbitBeacons(kNowS - 2 * kDayS, 20, 30);
    for (const BeaconFields& fields : OrbitBeacons(kNowS - kDayS, 20, 30))
        beacons.push_back(fields);
    beacons.push_back(OrbitBeacons(kNowS, 1, 30).front());
    AddBeacons(ArchivePath(), beacons, "passes.kss");
    OpenWindow();
    window_->ChooseRange(HistoryWindow::RangePreset::All);
    QTRY_VERIFY(Settled());

    const QCPGraph* line = window_->LineOf(kBatteryVoltage);
    int gaps = 0;
    for (auto it = line->data()->constBegin(); it != line->data()->constEnd(); ++it) {
        if (std::isnan(it->value)) ++gaps;
    }
    // Between the passes and before the lone beacon; within a pass the beacons are joined.
    QCOMPARE(gaps, 2);
    // The lone beacon has no neighbour to join: it is a dot of its own.
    QCPGraph* dots = nullptr;
    for (int g = 0; g < window_->Plot()->graphCount(); ++g) {
        QCPGraph* graph = window_->Plot()->graph(g);
        if (graph != line && graph->valueAxis() == line->valueAxis()) dots = graph;
    }
    QVERIFY(dots != nullptr);
    QCOMPARE(dots->data()->size(), 1);
    QCOMPARE(dots->data()->constBegin()->value,
             OrbitBeacons(kNowS, 1, 30).front().values[kBatteryVoltage]);
    // In the last column, at its middle.
    const kestrin::Envelope& drawn = window_->ShownEnvelope();
    const double column_s = (drawn.to_s - drawn.from_s + 1.0) / drawn.column_count;
    QCOMPARE(dots->data()->constBegin()->key, drawn.to_s + 1 - column_s / 2);
}

void HistoryWindowTest::ZoomAndPanReadTheVisibleSpanAgain() {
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS - 30 * kDayS, 4320, 600), "orbit.kss");
    OpenWindow();
    window_->ChooseRange(HistoryWindow::RangePreset::Last30Days);
    QTRY_VERIFY(Settled());
    QCustomPlot* plot = window_->Plot();
    const TimeSpan chosen = *window_->ChosenSpan();
    const std::int64_t chosen_count = *window_->ShownBeaconCount();

    // Three notches in, round a point left of the middle: that time stays under the pointer.
    const QPoint at = PlotCentre(plot) - QPoint(plot->axisRect()->width() / 4, 0);
    const double time_at = plot->xAxis->pixelToCoord(at.x());
    Wheel(plot, at, 3);
    QTRY_VERIFY(Settled());
    const TimeSpan zoomed = *window_->ShownSpan();
    QVERIFY(zoomed.to_s - zoomed.from_s < (chosen.to_s - chosen.from_s) * 2 / 3);
    QVERIFY(zoomed.from_s > chosen.from_s && zoomed.to_s < chosen.to_s);
    QVERIFY(std::abs(plot->xAxis->pixelToCoord(at.x()) - time_at) < 1);
    QVERIFY(*window_->ShownBeaconCount() < chosen_count);
    KeepScreenshot(*window_, "history-zoomed");

    // Dragged to the right by 200 pixels: earlier times come into view, read anew.
    QTest::mousePress(plot, Qt::LeftButton, {}, at);
    QTest::mouseMove(plot, at + QPoint(100, 0));
    QTest::mouseMove(plot, at + QPoint(200, 0));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, at + QPoint(200, 0));
    QTRY_VERIFY(Settled());
    const TimeSpan panned = *window_->ShownSpan();
    QVERIFY(panned.from_s < zoomed.from_s);
    QVERIFY(std::abs((panned.to_s - panned.from_s) - (zoomed.to_s - zoomed.from_s)) <= 1);

    // A double click goes back to the chosen range, read at once.
    QTest::mouseDClick(plot, Qt::LeftButton, {}, at);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, at);  // a double click ends so
    QCOMPARE(window_->ShownSpan(), std::optional(chosen));
    QVERIFY(window_->Reading());
    QTRY_VERIFY(Settled());
    QCOMPARE(window_->ShownEnvelope().from_s, chosen.from_s);
    QCOMPARE(window_->ShownEnvelope().to_s, chosen.to_s);
    QCOMPARE(*window_->ShownBeaconCount(), chosen_count);
}

void HistoryWindowTest::HoverReadsOutTimeAndValues() {
    std::vector<BeaconFields> beacons = OrbitBeacons(kNowS, 3, 100);
    for (int n = 0; n < 3; ++n) {
        beacons[static_cast<std::size_t>(n)].values[kBatteryVoltage] = 7.1 + 0.1 * n;
        beacons[static_cast<std::size_t>(n)].values[kOutCurr1] = 120 + n;
    }
    AddBeacons(ArchivePath(), beacons, "three.kss");
    OpenWindow();
    window_->SetValueChecked(kOutCurr1, true);
    window_->ChooseFromTo(kNowS - 100, kNowS + 300);
    QTRY_VERIFY(Settled());
    QCustomPlot* plot = window_->Plot();
    const int y = PlotCentre(plot).y();

    // Columns narrower than a second: the beacon's own time.
    const QPoint second(static_cast<int>(plot->xAxis->coordToPixel(kNowS + 100)), y);
    const QString expected = QStringLiteral(
        "2026-12-13 10:01:40\n"
        "Battery Voltage (V): 7.2\n"
        "Out Curr #1 (mA): 121");
    QCOMPARE(window_->ReadoutAt(second), expected);
    // Within a few pixels the nearest beacon is taken; far from any, nothing.
    QCOMPARE(window_->ReadoutAt(second + QPoint(2, 0)), expected);
    QCOMPARE(window_->ReadoutAt(QPoint(static_cast<int>(plot->xAxis->coordToPixel(kNowS - 50)), y)),
             QString());

    // Shown as a tool tip, exactly, not as markup.
    QTest::mouseMove(plot, second - QPoint(40, 0));
    QTest::mouseMove(plot, second);
    QTRY_VERIFY(QToolTip::isVisible());
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    QCOMPARE(shown.toPlainText(), expected);

    // Zoomed out to 60 days, the three share a column of two hours and more: its times and
    // the smallest to the largest value.
    window_->ChooseFromTo(kNowS - 30 * kDayS, kNowS + 30 * kDayS);
    QTRY_VERIFY(Settled());
    const QString wide =
        window_->ReadoutAt(QPoint(static_cast<int>(plot->xAxis->coordToPixel(kNowS + 3600)), y));
    const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) \\.\\. "
                       "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n"
                       "Battery Voltage \\(V\\): 7.1 \\.\\. 7.3\n"
                       "Out Curr #1 \\(mA\\): 120 \\.\\. 122$"));
    const QRegularExpressionMatch match = form.match(wide);
    QVERIFY2(match.hasMatch(), qPrintable(wide));
    const std::int64_t first_s = *kestrin::ParseTimestampText(match.captured(1).toStdString());
    const std::int64_t last_s = *kestrin::ParseTimestampText(match.captured(2).toStdString());
    const double column_s = 60.0 * kDayS / window_->ShownEnvelope().column_count;
    QVERIFY(std::abs(static_cast<double>(last_s - first_s + 1) - column_s) <= 1);
}

void HistoryWindowTest::ExportWritesTheShownRangeAsTheCommandLineDoes() {
    // Two captures whose times interleave, the first added first.
    const std::int32_t start_s = kestrin::capture::kSeriesStart;
    const auto first = kestrin::capture::MakeBeaconSeries(300, 1, start_s);
    const auto second = kestrin::capture::MakeBeaconSeries(300, 2, start_s + 10);
    AddBeacons(ArchivePath(), first, "first.kss");
    AddBeacons(ArchivePath(), second, "second.kss");
    OpenWindow();
    const std::int64_t from_s = start_s + 2000;
    const std::int64_t to_s = start_s + 6000;
    window_->ChooseFromTo(from_s, to_s);
    QTRY_VERIFY(Settled());

    // In satellite-time order, equal times in the order added; numbered from 1.
    std::vector<BeaconFields> in_range;
    for (const auto* series : {&first, &second}) {
        for (const BeaconFields& fields : *series) {
            if (fields.timestamp_s >= from_s && fields.timestamp_s <= to_s)
                in_range.push_back(fields);
        }
    }
    std::stable_sort(in_range.begin(), in_range.end(),
                     [](const auto& a, const auto& b) { return a.timestamp_s < b.timestamp_s; });
    QVERIFY(in_range.size() > 100);
    QStringList expected{QString::fromStdString(kestrin::RecordCsvHeader())};
    for (std::size_t n = 0; n < in_range.size(); ++n) {
        expected << QString::fromStdString(kestrin::RecordCsvLine(
            static_cast<int>(n + 1), kestrin::capture::ExpectedRecord(in_range[n])));
    }

    const QString path = folder_.filePath("history.csv");
    QString suggested;
    window_->SetSaveFileChooser([&](QWidget*, const QString& offered) {
        suggested = offered;
        return path;
    });
    QTest::mouseClick(window_->findChild<QPushButton*>("HistoryExport"), Qt::LeftButton);
    QCOMPARE(suggested,
             QDir::home().filePath("kestrin-history-20160101-003320-20160101-014000.csv"));
    // Written on a thread of its own; the window says when it is done.
    QTRY_COMPARE(window_->StatusText(),
                 QStringLiteral("%1 beacons written to %2").arg(in_range.size()).arg(path));
    const QByteArray written = kestrin::testing_support::ReadFile(path);
    QVERIFY(written.endsWith('\n'));
    QVERIFY(!written.contains('\r'));
    const QStringList lines = QString::fromUtf8(written).chopped(1).split('\n');
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype n = 0; n < lines.size(); ++n) QCOMPARE(lines[n], expected[n]);

    // A file that cannot be made: the reason is told and nothing is left.
    const QString nowhere = folder_.filePath("missing/history.csv");
    QVERIFY(!window_->ExportCsv(nowhere));
    QVERIFY(window_->StatusIsFailure());
    QVERIFY2(window_->StatusText().startsWith(nowhere + " could not be written: ") &&
                 window_->StatusText().size() > nowhere.size() + 25,
             qPrintable(window_->StatusText()));
    QVERIFY(!QFile::exists(nowhere));
}

void HistoryWindowTest::LoadIntoWindowAsksForTheShownRange() {
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS - 7 * kDayS, 1008, 600), "orbit.kss");
    OpenWindow();
    std::vector<std::pair<std::optional<qint64>, std::optional<qint64>>> asked;
    connect(window_.get(), &HistoryWindow::LoadRangeRequested, this,
            [&](std::optional<qint64> from_s, std::optional<qint64> to_s) {
                asked.emplace_back(from_s, to_s);
            });
    window_->ChooseFromTo(kNowS - 5 * kDayS, kNowS - kDayS);
    auto* load = window_->findChild<QPushButton*>("HistoryLoad");
    QTest::mouseClick(load, Qt::LeftButton);
    QCOMPARE(asked.size(), 1u);
    QCOMPARE(asked[0].first, std::optional<qint64>(kNowS - 5 * kDayS));
    QCOMPARE(asked[0].second, std::optional<qint64>(kNowS - kDayS));

    // Zoomed in, what is shown is asked for.
    Wheel(window_->Plot(), PlotCentre(window_->Plot()), 4);
    QTRY_VERIFY(Settled());
    QTest::mouseClick(load, Qt::LeftButton);
    QCOMPARE(asked.size(), 2u);
    QCOMPARE(asked[1].first, std::optional<qint64>(window_->ShownEnvelope().from_s));
    QCOMPARE(asked[1].second, std::optional<qint64>(window_->ShownEnvelope().to_s));
    QVERIFY(*asked[1].first > kNowS - 5 * kDayS && *asked[1].second < kNowS - kDayS);
}

void HistoryWindowTest::AReaderKeepsAnsweringWhileAnImportWrites() {
    // Eight captures of 4000 beacons, each starting two days after the one before.
    QStringList arguments{"--quiet", "--archive", ArchivePath()};
    for (int k = 0; k < 8; ++k) {
        const QString capture = folder_.filePath(QString("capture_%1.kss").arg(k));
        kestrin::testing_support::WriteFile(
            capture, kestrin::testing_support::ToBytes(kestrin::capture::MakeCapture(
                         4000, static_cast<std::uint32_t>(k + 1),
                         static_cast<std::int32_t>(kNowS - 20 * kDayS + k * 2 * kDayS))));
        arguments << capture;
    }
    OpenWindow();  // the archive exists before the import starts
    QProcess import;
    import.start(KESTRIN_DECODE_BIN, arguments);
    QVERIFY(import.waitForStarted());

    int queries = 0;
    std::int64_t last_count = 0;
    while (import.state() != QProcess::NotRunning) {
        window_->Refresh();
        QTRY_VERIFY(!window_->Reading());
        QVERIFY2(!window_->StatusIsFailure(), qPrintable(window_->StatusText()));
        // With nothing there yet, "all" has no range and no count.
        const std::int64_t count = window_->ShownBeaconCount().value_or(0);
        QVERIFY2(count >= last_count,
                 qPrintable(QString("%1 after %2").arg(count).arg(last_count)));
        last_count = count;
        ++queries;
        QCoreApplication::processEvents();
    }
    QCOMPARE(import.exitStatus(), QProcess::NormalExit);
    QCOMPARE(import.exitCode(), 0);
    QVERIFY(queries > 0);
    window_->Refresh();
    QTRY_VERIFY(!window_->Reading());
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(32000));
}

void HistoryWindowTest::AnArchiveThatCannotBeReadIsSaidPlainly() {
    // A folder name that would be markup, were the status line to render it.
    QVERIFY(QDir(folder_.path()).mkpath("<b>odd & more"));
    const QString path = folder_.filePath("<b>odd & more/archive.sqlite");
    AddBeacons(path, OrbitBeacons(kNowS - kDayS, 144, 600), "orbit.kss");
    FaultPlan& faults = FaultVfs();
    kestrin::ArchiveOptions options;
    options.vfs = kFaultVfsName;
    OpenWindow(path, options);
    window_->ChooseRange(HistoryWindow::RangePreset::Last24Hours);
    QTRY_VERIFY(Settled());
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(144));

    // The disk fails under the window; another program's beacon makes it read anew.
    faults.read_error = SQLITE_IOERR_READ;
    AddBeacons(path, OrbitBeacons(kNowS - 60, 1, 600), "late.kss");
    window_->Refresh();
    QTRY_VERIFY(!window_->Reading());
    QVERIFY(window_->StatusIsFailure());
    QCOMPARE(window_->StatusText(),
             QStringLiteral("Beacon archive %1: SQLite failed (disk I/O error)").arg(path));
    QCOMPARE(window_->findChild<QLabel*>("HistoryStatus")->textFormat(), Qt::PlainText);
    QCOMPARE(window_->ShownBeaconCount(), std::nullopt);
    QVERIFY(window_->LineOf(kBatteryVoltage)->data()->isEmpty());
    // An export then leaves no file behind.
    const QString csv = folder_.filePath("unread.csv");
    QVERIFY(!window_->ExportCsv(csv));
    QCOMPARE(window_->StatusText(),
             QStringLiteral("%1 was not written: beacon archive %2: SQLite failed (disk I/O error)")
                 .arg(csv, path));
    QVERIFY(!QFile::exists(csv));

    // The disk is back. The window does not keep asking a failing archive by itself...
    faults.read_error = 0;
    QVERIFY(!window_->ReadsAgainSoon());
    QVERIFY(window_->StatusIsFailure());
    // ...but reads again when asked, the late beacon too.
    window_->Refresh();
    QTRY_VERIFY(!window_->Reading());
    QVERIFY2(!window_->StatusIsFailure(), qPrintable(window_->StatusText()));
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(145));
}

void HistoryWindowTest::ALockedArchiveHoldsNoClickUp() {
    AddBeacons(ArchivePath(), OrbitBeacons(kNowS - kDayS, 144, 600), "orbit.kss");
    // Another program holds the archive so that no one else may even read it (a lock it can
    // take only while no one else has the file open).
    kestrin::sql::Database other;
    const auto lock = [&] {
        QVERIFY(!other.Open(ArchivePath().toStdString(), SQLITE_OPEN_READWRITE));
        QVERIFY(!other.Execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"));
    };
    const auto open_window = [&](std::chrono::milliseconds busy_timeout) {
        kestrin::ArchiveOptions options;
        options.busy_timeout = busy_timeout;
        reader_ = std::make_unique<kestrin::ArchiveReader>(ArchivePath().toStdString(), options);
        window_ = std::make_unique<HistoryWindow>(*reader_);
        window_->SetClock([] { return kNowS; });
        window_->ChooseRange(HistoryWindow::RangePreset::Last24Hours);
        window_->resize(1000, 600);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    };
    lock();
    open_window(std::chrono::hours(1));  // the lock's end, not a timeout, ends the wait
    int finished = 0;
    int failed = 0;
    connect(window_.get(), &HistoryWindow::ReadFinished, this, [&] {
        ++finished;
        if (window_->StatusIsFailure()) ++failed;
    });
    QVERIFY(window_->Reading());
    // The window's thread goes on: events run while the read waits for the lock.
    bool answered = false;
    QTimer::singleShot(0, this, [&] { answered = true; });
    QTRY_VERIFY(answered);
    QVERIFY(window_->Reading());
    // A value ticked meanwhile asks anew; the read it replaces gives up and is never shown.
    window_->SetValueChecked(kBoostVolt1, true);
    QVERIFY(window_->Reading());
    QCOMPARE(finished, 0);
    other.Close();
    QTRY_VERIFY(Settled());
    QVERIFY(finished > 0);
    QCOMPARE(failed, 0);
    QVERIFY2(!window_->StatusIsFailure(), qPrintable(window_->StatusText()));
    QCOMPARE(window_->ShownBeaconCount(), std::optional<std::int64_t>(144));
    QCOMPARE(window_->ShownEnvelope().values.size(), 2u);
    QVERIFY(!window_->LineOf(kBoostVolt1)->data()->isEmpty());

    // Without the patience, the lock is told as a failure to read was before.
    window_.reset();
    reader_.reset();
    lock();
    open_window(std::chrono::milliseconds(0));
    QTRY_VERIFY(!window_->Reading());
    other.Close();
    QVERIFY(window_->StatusIsFailure());
    QVERIFY2(
        window_->StatusText().startsWith(QStringLiteral("Beacon archive %1: ").arg(ArchivePath())),
        qPrintable(window_->StatusText()));
    QCOMPARE(window_->ShownBeaconCount(), std::nullopt);
}

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
