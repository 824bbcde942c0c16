/*
 * Checks MapWindow through a Qt Test suite: init builds a fresh, shown window and the decoded city
 * reports for each test. Drawing is checked by grabbing the canvas and comparing pixels with the
 * altitude colour. Behaviour is checked through child widgets found by object name. Range tests
 * give the window a RangeSource whose reader lambda runs on another thread. Semaphores hold that
 * reader partway through a read, so the test can see partial batches, cancelling and replacement.
 * QTRY macros spin the event loop until batched or threaded work has landed.
 */
#include "ui/map/map_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <semaphore>

#include "archive/archive.h"
#include "map_pixels.h"
#include "orbit/tle.h"
#include "support/city_reports.h"
#include "support/test_orbit.h"
#include "ui/common/archive_reader.h"
#include "ui/common/window_style.h"
#include "ui/map/map_canvas.h"

using kestrin::AircraftReport;
using kestrin::MapWindow;
using kestrin::testing_support::HasNear;
using kestrin::testing_support::kCities;
using kestrin::testing_support::kCityTimeS;
using kestrin::testing_support::KeepScreenshot;
using kestrin::testing_support::kFirstCityAddress;

namespace {

// Turns the library's altitude colour into a QRgb so it compares directly with QImage::pixel
// results.
QRgb AltitudeRgb(double altitude_ft) {
    const kestrin::Rgb colour = kestrin::AltitudeColour(altitude_ft);
    return qRgb(colour.red, colour.green, colour.blue);
}

// The pixel a point falls in: pixel (i, j) covers [i, i + 1) x [j, j + 1).
QRgb PixelUnder(const QImage& image, QPointF at) {
    // floor rather than a cast keeps negative coordinates outside the image: x = -0.5 floors to -1
    // instead of truncating to pixel 0.
    return image.pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

// A flight of one aircraft from Frankfurt towards Istanbul: a report every 5 minutes,
// climbing, with a 40-minute silence after the sixth report.
std::vector<kestrin::capture::BeaconFields> FlightBeacons() {
    std::vector<kestrin::capture::BeaconFields> beacons;
    std::int32_t time_s = kCityTimeS;
    for (int k = 0; k < 12; ++k) {
        // Each report comes 5 minutes after the previous one, except report 6, which comes 40
        // minutes after report 5. The flight therefore splits into reports 0..5 and 6..11 at any
        // gap under 40 minutes.
        time_s += k == 6 ? 40 * 60 : 5 * 60;
        auto fields =
            kestrin::testing_support::CityBeacon(0, 50.03 - 1.1 * k, 8.57 + 1.8 * k, time_s);
        // All twelve reports share one address, so the window treats them as one aircraft's track.
        fields.values[kestrin::kIcaoAddressIndex] = 0x3C6444;
        // Altitude climbs from 4000 ft at k = 0 to 4000 + 3500 * 11 = 42500 ft at k = 11; the
        // report table checks both ends.
        fields.values[kestrin::kAltitudeIndex] = 4000 + 3500 * k;
        beacons.push_back(fields);
    }
    return beacons;
}

}  // namespace

// register_ is initialised once for the test object, while cities_ and window_ are rebuilt by init
// before every test function.
class MapWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void CitiesAtWorldZoomAndOverEurope();
    void ReportsWithoutAPositionAreLeftOut();
    void TracksFollowTheGapSetting();
    void ClickSelectsTheAircraftAndListsItsReports();
    void HoverShowsTheReportAsPlainText();
    void FilterNarrowsToAnAddressOrRegistration_data();
    void FilterNarrowsToAnAddressOrRegistration();
    void HighlightFindsTheReport();
    void AddedReportsFollowInBatches();
    void RangePresetsAskTheRangeSource();
    void ARangeShowsWhileItIsReadAndCanBeCancelled();
    void ANewerRangeReplacesTheOneBeingRead();
    void StaysWithinTheScreenWhateverItShows_data();
    void StaysWithinTheScreenWhateverItShows();

  private:
    // A range source over an empty archive; the tests' readers give the reports.
    MapWindow::RangeSource Source(MapWindow::RangeReader read);

    // Lives as long as the test object, so the archive file that Source creates is reused by every
    // range test.
    QTemporaryDir folder_;
    // Created lazily by Source, and reset in cleanup only after the window that points at it.
    std::unique_ptr<kestrin::ArchiveReader> reader_;
    kestrin::AircraftRegister register_ = kestrin::testing_support::CityRegister();
    std::vector<AircraftReport> cities_;
    // Held by pointer so init can make, and cleanup destroy, one window per test function.
    std::unique_ptr<MapWindow> window_;
};

void MapWindowTest::init() {
    // Later tests index cities_ by city number, so the size check makes sure every city beacon
    // decoded.
    cities_ =
        kestrin::testing_support::DecodeReports(kestrin::testing_support::CityBeacons(), register_);
    QCOMPARE(cities_.size(), kCities.size());
    window_ = std::make_unique<MapWindow>(register_);
    // A fixed size keeps the projected pixel positions, and the count of cities in view, the same
    // on every run.
    window_->resize(1180, 760);
    window_->show();
    // Waits for exposure so grab() renders the laid-out canvas rather than an unsized one.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// The window goes first because its range source holds a raw pointer to reader_.
void MapWindowTest::cleanup() {
    window_.reset();
    reader_.reset();
}

MapWindow::RangeSource MapWindowTest::Source(MapWindow::RangeReader read) {
    const std::string path = folder_.filePath("archive.sqlite").toStdString();
    // The archive is opened read-write once, so the sqlite file exists before ArchiveReader opens
    // it. If opening fails, qFatal stops the whole run.
    if (!reader_) {
        auto made = kestrin::Archive::Open(path, kestrin::OpenMode::ReadWrite);
        if (!made) qFatal("%s", made.Error().Message().c_str());
        reader_ = std::make_unique<kestrin::ArchiveReader>(path, kestrin::ArchiveOptions{});
    }
    MapWindow::RangeSource source;
    // The source only borrows the reader; see the order of resets in cleanup.
    source.reader = reader_.get();
    source.read = std::move(read);
    return source;
}

void MapWindowTest::CitiesAtWorldZoomAndOverEurope() {
    window_->SetReports(cities_);
    kestrin::MapCanvas& canvas = window_->canvas();
    // For every city inside the canvas rectangle, the pixel under it must have the colour of 4000
    // * n feet. City 3, for example, must be drawn in the 12000 ft colour.
    const auto check_cities = [&](bool europe_only) {
        const QImage shot = canvas.grab().toImage();
        int seen = 0;
        for (std::size_t n = 0; n < kCities.size(); ++n) {
            const auto at = canvas.PixelOf(kCities[n].longitude_deg, kCities[n].latitude_deg);
            // Cities projected outside the visible canvas are skipped here and only show up in the
            // final count.
            if (!QRectF(canvas.rect()).contains(*at)) continue;
            ++seen;
            QCOMPARE(PixelUnder(shot, *at), AltitudeRgb(4000.0 * static_cast<double>(n)));
        }
        // The world shows all ten; over Europe London, Reykjavik and Cairo are in sight.
        QCOMPARE(seen, europe_only ? 3 : 10);
    };
    check_cities(false);
    KeepScreenshot(*window_, "map-world");

    // Zoomed round a point in the middle of Europe by the wheel, as the user would.
    const QPointF europe = *canvas.PixelOf(10, 50);
    // Zooms by 2.83 around 10 E 50 N. The pan then moves 5 E 48 N to the centre of the canvas.
    canvas.ZoomAt(europe, 2.83);
    canvas.PanBy(QPointF(canvas.width() / 2.0, canvas.height() / 2.0) - *canvas.PixelOf(5, 48));
    // Redraws at once so the grab inside check_cities sees the new view.
    canvas.RenderLayers();
    check_cities(true);
    KeepScreenshot(*window_, "map-europe");
}

void MapWindowTest::ReportsWithoutAPositionAreLeftOut() {
    auto reports = cities_;
    // The receiver's no-position marker (the decoder keeps latitude 0) and a NaN longitude.
    auto marker = kestrin::testing_support::CityBeacon(3, -200, 25.5, kCityTimeS);
    auto nan = kestrin::testing_support::CityBeacon(4, 10, std::nan(""), kCityTimeS);
    for (auto& extra : kestrin::testing_support::DecodeReports({marker, nan}, register_)) {
        reports.push_back(std::move(extra));
    }
    window_->SetReports(reports);
    // Only the ten city reports are shown, and every shown index is below ten, so the two appended
    // reports are the ones dropped.
    QCOMPARE(window_->ShownReports().size(), kCities.size());
    for (const std::size_t index : window_->ShownReports()) QVERIFY(index < kCities.size());
    // Nothing drawn on the equator where the marker's longitude would put it.
    const kestrin::MapCanvas& canvas = window_->canvas();
    const QImage shot = window_->canvas().grab().toImage();
    // The marker comes from city 3's beacon, whose colour is 4000 * 3 = 12000 ft. This checks that
    // no dot of that colour appears on the equator.
    QVERIFY(PixelUnder(shot, *canvas.PixelOf(25.5, 0)) != AltitudeRgb(12000));
    // The status line counts the two dropped reports out of the twelve given.
    QVERIFY(window_->findChild<QLabel*>("MapStatus")->text().contains("2 of 12"));
}

void MapWindowTest::TracksFollowTheGapSetting() {
    auto reports = cities_;
    // The flight is appended after the ten cities, so flight report k sits at index kCities.size()
    // + k.
    for (auto& report : kestrin::testing_support::DecodeReports(FlightBeacons(), register_)) {
        reports.push_back(std::move(report));
    }
    window_->SetReports(reports);
    // The 40-minute silence splits the flight at the default gap of 30 minutes.
    QCOMPARE(window_->ShownTracks().size(), 2u);
    // The 40-minute silence sits between flight reports 5 and 6, giving two tracks of six.
    QCOMPARE(window_->ShownTracks()[0].reports.size(), 6u);
    QCOMPARE(window_->ShownTracks()[1].reports.size(), 6u);
    // A 45-minute gap is longer than the 40-minute silence, so the two halves join into one track
    // of twelve.
    window_->findChild<QSpinBox*>("MapGap")->setValue(45);
    QCOMPARE(window_->ShownTracks().size(), 1u);
    QCOMPARE(window_->ShownTracks()[0].reports.size(), 12u);

    // The line is drawn between two reports, in the first report's altitude colour; at the
    // default gap there is none across the silence.
    kestrin::MapCanvas& canvas = window_->canvas();
    // Zooms in by 8 so each segment is long enough for its midpoint to be sampled.
    canvas.ZoomAt(*canvas.PixelOf(15, 45), 8);
    canvas.RenderLayers();
    // Gives the screen midpoint between flight reports first and first + 1; middle_of(5) lies on
    // the segment across the silence.
    const auto middle_of = [&](std::size_t first) {
        const AircraftReport& from = reports[kCities.size() + first];
        const AircraftReport& to = reports[kCities.size() + first + 1];
        return (*canvas.PixelOf(from.longitude_deg, from.latitude_deg) +
                *canvas.PixelOf(to.longitude_deg, to.latitude_deg)) /
               2;
    };
    const AircraftReport& first = reports[kCities.size() + 1];
    const AircraftReport& sixth = reports[kCities.size() + 5];
    // At a 45-minute gap both the ordinary segment and the one across the silence are drawn.
    QVERIFY(HasNear(canvas.grab().toImage(), middle_of(1), AltitudeRgb(first.altitude_ft)));
    QVERIFY(HasNear(canvas.grab().toImage(), middle_of(5), AltitudeRgb(sixth.altitude_ft)));
    window_->findChild<QSpinBox*>("MapGap")->setValue(30);
    QVERIFY(HasNear(canvas.grab().toImage(), middle_of(1), AltitudeRgb(first.altitude_ft)));
    // Back at 30 minutes, the segment from report 5 to report 6 must be gone while segment 1 to 2
    // stays.
    QVERIFY(!HasNear(canvas.grab().toImage(), middle_of(5), AltitudeRgb(sixth.altitude_ft)));

    window_->SelectAddress(0x3C6444);
    KeepScreenshot(*window_, "map-track-selected");
}

void MapWindowTest::ClickSelectsTheAircraftAndListsItsReports() {
    auto reports = cities_;
    for (auto& report : kestrin::testing_support::DecodeReports(FlightBeacons(), register_)) {
        reports.push_back(std::move(report));
    }
    // Given newest first: the panel lists them oldest first.
    std::reverse(reports.begin() + kCities.size(), reports.end());
    window_->SetReports(reports);
    kestrin::MapCanvas& canvas = window_->canvas();
    const AircraftReport& last = reports[kCities.size()];
    // Clicks exactly on the newest report's dot.
    QTest::mouseClick(&canvas, Qt::LeftButton, {},
                      canvas.PixelOf(last.longitude_deg, last.latitude_deg)->toPoint());
    QCOMPARE(window_->SelectedAddress(), std::optional<std::int32_t>(0x3C6444));
    const auto* table = window_->findChild<QTableWidget*>("MapAircraftReports");
    QCOMPARE(table->rowCount(), 12);
    // Row 0 is the oldest report: the flight's first report, 5 minutes after kCityTimeS, at 4000
    // ft. Row 11 is at 4000 + 3500 * 11 = 42500 ft.
    QCOMPARE(table->item(0, 0)->text(), QString("2016-09-20 12:05:00"));
    QCOMPARE(table->item(0, 1)->text(), QString("4000"));
    QCOMPARE(table->item(11, 1)->text(), QString("42500"));
    QVERIFY(window_->findChild<QLabel*>("MapAircraftTitle")->text().startsWith("3C6444"));

    // A click on the bare map clears the selection.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, canvas.PixelOf(-30, -40)->toPoint());
    QCOMPARE(window_->SelectedAddress(), std::nullopt);
    QCOMPARE(table->rowCount(), 0);
}

void MapWindowTest::HoverShowsTheReportAsPlainText() {
    auto reports = cities_;
    // A registration with markup in it, as a register file may hold.
    reports[1].registration = "<b>N1</b> & \xE9";
    reports[1].type = "B738";
    window_->SetReports(reports);
    // The registration comes back unescaped in ReportText, and its byte \xE9 comes back as U+00E9.
    // Position is given in degrees to five decimals, with N or W in place of a sign.
    QCOMPARE(window_->ReportText(reports[1]),
             QString("2016-09-20 12:01:00\n101  <b>N1</b> & \u00E9  B738\n4000 ft\n"
                     "40.71280\u00B0 N, 74.00600\u00B0 W"));
    // London's report has no texts of its own: the register's are shown.
    QVERIFY(window_->ReportText(reports[0]).contains("100  G-EUPT  A319"));

    kestrin::MapCanvas& canvas = window_->canvas();
    // Hovers over reports[1], the one with the markup in its registration.
    QTest::mouseMove(&canvas, canvas.PixelOf(-74.0060, 40.7128)->toPoint());
    QTRY_VERIFY(QToolTip::isVisible());
    // In the tooltip, the markup arrives escaped, so it shows as literal text instead of being
    // rendered.
    QVERIFY(QToolTip::text().contains("&lt;b&gt;N1&lt;/b&gt; &amp;"));
    QTest::mouseMove(&canvas, canvas.PixelOf(-30, -40)->toPoint());
    // Moving onto an empty part of the map hides the tooltip again.
    QTRY_VERIFY(!QToolTip::isVisible());
}

void MapWindowTest::FilterNarrowsToAnAddressOrRegistration_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("shown");
    // An empty filter shows everything. "10" is a prefix of all ten city addresses, while "109"
    // and "0x000105" each match one; "g-eu" matches the register's G-EUPT regardless of case.
    QTest::newRow("empty: all") << "" << 10;
    QTest::newRow("whole address") << "109" << 1;
    QTest::newRow("address prefix") << "10" << 10;
    QTest::newRow("with 0x and leading zeros, lower case") << "0x000105" << 1;
    QTest::newRow("registration from the register, any case") << "g-eu" << 1;
    QTest::newRow("nothing matches") << "ZZZ" << 0;
}

void MapWindowTest::FilterNarrowsToAnAddressOrRegistration() {
    QFETCH(QString, filter);
    QFETCH(int, shown);
    window_->SetReports(cities_);
    window_->findChild<QLineEdit*>("MapFilter")->setText(filter);
    QCOMPARE(static_cast<int>(window_->ShownReports().size()), shown);
}

void MapWindowTest::HighlightFindsTheReport() {
    window_->SetReports(cities_);
    kestrin::MapCanvas& canvas = window_->canvas();
    // HighlightReport finds the report by value, so the copy of cities_[9] rings shown index 9.
    QVERIFY(window_->HighlightReport(cities_[9]));
    QCOMPARE(canvas.HighlightedReport(), std::optional<std::uint32_t>(9));
    QVERIFY(window_->HighlightReportAt(2));
    QCOMPARE(canvas.HighlightedReport(), std::optional<std::uint32_t>(2));
    // Not among the window's reports, or without a position: nothing is ringed.
    AircraftReport stranger = cities_[0];
    // Changing the altitude by one foot makes the copy unequal to every report in the window, so
    // the lookup fails and clears the ring.
    stranger.altitude_ft += 1;
    QVERIFY(!window_->HighlightReport(stranger));
    QCOMPARE(canvas.HighlightedReport(), std::nullopt);
    // The window holds only ten reports, so index 10 is out of range.
    QVERIFY(!window_->HighlightReportAt(10));
}

void MapWindowTest::AddedReportsFollowInBatches() {
    window_->SetReports({cities_.begin(), cities_.begin() + 4});
    QCOMPARE(window_->ShownReports().size(), 4u);
    for (std::size_t n = 4; n < cities_.size(); ++n) {
        window_->AddReports(std::span(&cities_[n], 1));
    }
    QCOMPARE(window_->ShownReports().size(), 4u);  // not laid out per report
    // The queued additions are laid out in one batch later, once the event loop runs.
    QTRY_COMPARE(window_->ShownReports().size(), 10u);
    // A highlight of a just added report lays out first.
    window_->AddReports(std::span(&cities_[0], 1));
    // Index 10 exists only in the still-pending batch, so HighlightReportAt has to lay it out
    // before it can ring it.
    QVERIFY(window_->HighlightReportAt(10));
    QCOMPARE(window_->ShownReports().size(), 11u);
}

void MapWindowTest::RangePresetsAskTheRangeSource() {
    window_->SetReports(cities_);
    auto* range = window_->findChild<QComboBox*>("MapRange");
    // The range picker stays hidden until a range source is set.
    QVERIFY(!range->isVisibleTo(window_.get()));

    // The reader runs on a thread of its own: what it was asked is kept under a lock.
    std::mutex asked_lock;
    std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> asked;
    const auto asked_count = [&] {
        const std::lock_guard hold(asked_lock);
        return asked.size();
    };
    const auto asked_last = [&] {
        const std::lock_guard hold(asked_lock);
        return asked.back();
    };
    // Counts calls of source.prepare; one call is expected by the end of the first range read.
    int prepared = 0;
    // The reader keeps its own copy of two reports. It reports progress as 0.5 after the first
    // batch and 1.0 after the second.
    MapWindow::RangeSource source =
        Source([&, reports = std::vector<AircraftReport>(cities_.begin(), cities_.begin() + 2)](
                   kestrin::Archive&, const kestrin::TimeRange& range,
                   const MapWindow::ReportBatchTaker& take) {
            {
                const std::lock_guard hold(asked_lock);
                asked.emplace_back(range.from_s, range.to_s);
            }
            // Two batches, as a long range comes.
            take({reports[0]}, 0.5);
            take({reports[1]}, 1.0);
            // An empty optional means the read ended without an error.
            return std::optional<kestrin::ArchiveError>();
        });
    source.prepare = [&] { ++prepared; };
    window_->SetRangeSource(source);
    QVERIFY(range->isVisibleTo(window_.get()));

    // Taken before the preset is chosen. The 5-second tolerances below cover the time between this
    // and the read.
    const std::int64_t now_s = QDateTime::currentSecsSinceEpoch();
    range->setCurrentIndex(range->findText("Last 7 days"));
    QTRY_VERIFY(!window_->RangeReading());
    QCOMPARE(prepared, 1);
    QCOMPARE(asked_count(), 1u);
    const auto week = asked_last();
    // Last 7 days asks for now - 7 * 86400 = now - 604800 seconds up to now.
    QVERIFY(week.first.has_value() && std::abs(*week.first - (now_s - 7 * 86400)) <= 5);
    QVERIFY(week.second.has_value() && std::abs(*week.second - now_s) <= 5);
    QCOMPARE(window_->ShownReports().size(), 2u);

    // All asks with both ends of the range empty.
    range->setCurrentIndex(range->findText("All"));
    QTRY_VERIFY(!window_->RangeReading());
    QCOMPARE(asked_last(),
             std::make_pair(std::optional<std::int64_t>(), std::optional<std::int64_t>()));

    // From ... to waits for its two times.
    range->setCurrentIndex(range->findText("From ... to"));
    // Choosing "From ... to" does not start a read; the count stays at 2 until MapShowRange is
    // clicked.
    QCOMPARE(asked_count(), 2u);
    window_->findChild<QDateTimeEdit*>("MapFrom")->setDateTime(
        QDateTime::fromSecsSinceEpoch(kCityTimeS, Qt::UTC));
    window_->findChild<QDateTimeEdit*>("MapTo")->setDateTime(
        QDateTime::fromSecsSinceEpoch(kCityTimeS + 3600, Qt::UTC));
    QTest::mouseClick(window_->findChild<QPushButton*>("MapShowRange"), Qt::LeftButton);
    QTRY_VERIFY(!window_->RangeReading());
    QCOMPARE(asked_count(), 3u);
    QCOMPARE(asked_last(), std::make_pair(std::optional<std::int64_t>(kCityTimeS),
                                          std::optional<std::int64_t>(kCityTimeS + 3600)));

    // Back to the run's rows; rows added meanwhile are there.
    window_->AddReports(std::span(&cities_[0], 1));
    range->setCurrentIndex(range->findText("This run"));
    QCOMPARE(window_->ShownReports().size(), 11u);
}

void MapWindowTest::ARangeShowsWhileItIsReadAndCanBeCancelled() {
    // The reader hands over its first batch, then waits for the test before its second.
    std::binary_semaphore second_batch(0);
    // Starts true, so only a false return from take can show that the second batch was refused.
    bool second_taken = true;
    window_->SetRangeSource(
        Source([&, reports = cities_](kestrin::Archive&, const kestrin::TimeRange&,
                                      const MapWindow::ReportBatchTaker& take) {
            take({reports.begin(), reports.begin() + 3}, 0.3);
            second_batch.acquire();
            second_taken = take({reports.begin() + 3, reports.end()}, 1.0);
            return std::optional<kestrin::ArchiveError>();
        }));
    auto* progress = window_->findChild<QProgressBar*>("MapReadProgress");
    auto* cancel = window_->findChild<QPushButton*>("MapCancelRead");
    window_->findChild<QComboBox*>("MapRange")
        ->setCurrentIndex(window_->findChild<QComboBox*>("MapRange")->findText("All"));

    // The first dots are drawn while the reading goes on.
    QTRY_COMPARE(window_->ShownReports().size(), 3u);
    QVERIFY(window_->RangeReading());
    QVERIFY(progress->isVisible() && cancel->isVisible());
    // The batch's progress of 0.3 shows as 300 on the bar.
    QCOMPARE(progress->value(), 300);

    // Cancelling before the release means the reader's second take returns false.
    QTest::mouseClick(cancel, Qt::LeftButton);
    second_batch.release();
    QTRY_VERIFY(!window_->RangeReading());
    QVERIFY(!second_taken);
    QVERIFY(!progress->isVisible() && !cancel->isVisible());
    // Only the three reports of the first batch remain, and the status line reports that count.
    QCOMPARE(window_->ShownReports().size(), 3u);
    QCOMPARE(window_->findChild<QLabel*>("MapStatus")->text(),
             QStringLiteral("Reading stopped: 3 reports read"));
}

void MapWindowTest::ANewerRangeReplacesTheOneBeingRead() {
    // The first range's reading hands over a batch, then waits; the second's reads at once.
    std::binary_semaphore first_goes_on(0);
    // The first call (reads is 0) blocks after three reports; every later call hands over
    // cities_[5] alone at once.
    std::atomic<int> reads = 0;
    std::atomic<bool> first_taken_after = true;
    window_->SetRangeSource(
        Source([&, reports = cities_](kestrin::Archive&, const kestrin::TimeRange&,
                                      const MapWindow::ReportBatchTaker& take) {
            if (reads++ == 0) {
                take({reports.begin(), reports.begin() + 3}, 0.3);
                first_goes_on.acquire();
                first_taken_after = take({reports.begin() + 3, reports.end()}, 1.0);
            } else {
                take({reports.begin() + 5, reports.begin() + 6}, 1.0);
            }
            return std::optional<kestrin::ArchiveError>();
        }));
    auto* range = window_->findChild<QComboBox*>("MapRange");
    range->setCurrentIndex(range->findText("All"));
    QTRY_COMPARE(window_->ShownReports().size(), 3u);

    // Starts a second read while the first is still blocked on first_goes_on.
    range->setCurrentIndex(range->findText("Last 7 days"));
    QTRY_VERIFY(!window_->RangeReading());
    QCOMPARE(window_->CurrentReports().size(), 1u);
    QCOMPARE(window_->CurrentReports().front(), cities_[5]);
    // The replaced reading is told to stop, and nothing of it is shown.
    first_goes_on.release();
    QTRY_VERIFY(!first_taken_after);
    // Runs anything the released first reader may have queued, so the checks below would catch a
    // late batch landing.
    QCoreApplication::processEvents();
    QCOMPARE(window_->CurrentReports().size(), 1u);
    QVERIFY(!window_->StatusText().startsWith("Reading stopped"));
}

void MapWindowTest::StaysWithinTheScreenWhateverItShows_data() {
    QTest::addColumn<QSize>("screen");
    // Less a 32-pixel panel; the window's frame and title take the allowance FitIntoArea keeps.
    QTest::newRow("1366 x 768") << QSize(1366, 768 - 32);
    QTest::newRow("1280 x 1024") << QSize(1280, 1024 - 32);
}

void MapWindowTest::StaysWithinTheScreenWhateverItShows() {
    QFETCH(QSize, screen);
    // The same frame allowance goes to FitIntoArea and into the fits check below.
    constexpr int kFramePx = 40;
    const QRect available(QPoint(0, 0), screen);
    // The second reading ("All") waits for the test, so its progress bar shows meanwhile.
    std::binary_semaphore reading_goes_on(0);
    // The first read, started by ShowRange, returns at once. Later reads block, so the "All" read
    // stays in progress while its size is checked.
    std::atomic<int> readings = 0;
    window_->SetRangeSource(Source(
        [&](kestrin::Archive&, const kestrin::TimeRange&, const MapWindow::ReportBatchTaker& take) {
            take({cities_.front()}, 0.5);
            if (readings++ > 0) reading_goes_on.acquire();
            return std::optional<kestrin::ArchiveError>();
        }));
    // The orbit gives the window more to show while it is being fitted.
    window_->SetOrbit(kestrin::ParseTle(kestrin::testing_support::kSunSynchronous).sets.at(0));
    window_->SetReports(cities_);
    kestrin::FitIntoArea(*window_, available, kFramePx);
    QCoreApplication::processEvents();
    const QSize fitted = window_->size();
    // The window, and its minimum width hint, plus the frame allowance must fit inside the screen
    // area.
    const auto fits = [&] {
        return window_->width() + kFramePx <= screen.width() &&
               window_->height() + kFramePx <= screen.height() &&
               window_->minimumSizeHint().width() + kFramePx <= screen.width();
    };
    QVERIFY2(fits(), qPrintable(QString("%1 x %2").arg(window_->width()).arg(window_->height())));

    // Opened on a past pass: the range's fields appear, and the window keeps its size.
    window_->ShowRange({kCityTimeS, kCityTimeS + 3600});
    QTRY_VERIFY(!window_->RangeReading());
    QCoreApplication::processEvents();
    QCOMPARE(window_->size(), fitted);
    QVERIFY(fits());

    // "All" read with its progress bar and a long status line: the same size still.
    auto* range = window_->findChild<QComboBox*>("MapRange");
    range->setCurrentIndex(range->findText("All"));
    QTRY_COMPARE(window_->ShownReports().size(), 1u);
    QVERIFY(window_->RangeReading());
    QCoreApplication::processEvents();
    QCOMPARE(window_->size(), fitted);
    QVERIFY(fits());
    // Lets the blocked "All" read finish, then checks that hiding the progress bar does not resize
    // the window either.
    reading_goes_on.release();
    QTRY_VERIFY(!window_->RangeReading());
    QCoreApplication::processEvents();
    QCOMPARE(window_->size(), fitted);
}

QTEST_MAIN(MapWindowTest)
#include "map_window_test.moc"
