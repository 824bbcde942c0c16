/*
 * Tests the map window's satellite layer: given element sets parsed from a sun-synchronous TLE,
 * the window draws the ground track and footprint and counts the reports that lie outside the
 * footprint. Each test starts from a fresh, shown window of fixed size holding three reports from
 * init, and cleanup destroys it. The tests cover the satellite layer being absent without elements
 * or reports, the track's pixels, a click and the slider moving the footprint time, the
 * only-outside checkbox and filter, and the extra features written to both export formats.
 */
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "map_pixels.h"
#include "orbit/passes.h"
#include "orbit/tle.h"
#include "support/test_orbit.h"
#include "ui/map/map_canvas.h"
#include "ui/map/map_window.h"

using kestrin::AircraftReport;
using kestrin::MapWindow;
using kestrin::testing_support::HasNear;
using kestrin::testing_support::KeepScreenshot;

namespace {

using kestrin::testing_support::kSunSynchronous;

// 2026-12-11 12:20:00 UTC: the satellite is above 74.169737 N 172.716808 W, its footprint's
// radius 22 degrees.
constexpr std::int64_t kTimeS = 1796991600;
constexpr double kBelowLatitude = 74.169737;
constexpr double kBelowLongitude = -172.716808;

// The colour the track's pixels are expected in; HasNear allows 8 per channel either way.
const QRgb kTrackColour = qRgb(200, 0, 160);

// The first element set parsed from the test TLE.
kestrin::Elements Elements() {
    const kestrin::TleParse parse = kestrin::ParseTle(kSunSynchronous);
    return parse.sets.at(0);
}

// Every test report flies at 35000 ft, and its time text is just the decimal seconds.
AircraftReport Report(std::int32_t address, double latitude, double longitude,
                      std::int64_t time_s) {
    AircraftReport report;
    report.address = address;
    report.latitude_deg = latitude;
    report.longitude_deg = longitude;
    report.altitude_ft = 35000;
    report.position_time_s = time_s;
    report.position_time_text = std::to_string(time_s);
    return report;
}

// Below the satellite; 20 degrees south of it; a minute later on the other side of the Earth,
// which cannot be right.
std::vector<AircraftReport> Reports() {
    // The first two lie within the 22-degree footprint radius (0 and 20 degrees from the
    // sub-satellite point); the third, at 64.17 S 7.28 E, is the only one outside, at index 2.
    return {
        Report(0x4840D6, kBelowLatitude, kBelowLongitude, kTimeS),
        Report(0x3C6444, kBelowLatitude - 20, kBelowLongitude, kTimeS + 30),
        Report(0x400F01, -kBelowLatitude + 10, kBelowLongitude + 180, kTimeS + 60),
    };
}

}  // namespace

class MapOrbitTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void WithoutElementsNothingOfTheSatellite();
    void TrackFootprintAndOutsideReports();
    void OnlyOutsideListsThemAlone();
    void ExportsCarryTrackAndFootprint();

  private:
    // An empty register; these tests do not look at registration or type.
    kestrin::AircraftRegister register_;
    std::unique_ptr<MapWindow> window_;
};

void MapOrbitTest::init() {
    window_ = std::make_unique<MapWindow>(register_);
    // A fixed size keeps the pixel positions that the track check depends on stable.
    window_->resize(1366, 768);
    window_->show();
    // Waiting for exposure lets grab() render real pixels.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->SetReports(Reports());
}

void MapOrbitTest::cleanup() {
    window_.reset();
}

void MapOrbitTest::WithoutElementsNothingOfTheSatellite() {
    // Without elements, the status has no outside count at all.
    QVERIFY(!window_->StatusText().contains("footprint"));
    QVERIFY(!window_->canvas().ShowsSatelliteTrack());
    QVERIFY(!window_->canvas().ShowsFootprint());
    QVERIFY(!window_->findChild<QWidget*>("MapSatellite")->isVisible());

    // Elements given and taken away again.
    window_->SetOrbit(Elements());
    QVERIFY(window_->canvas().ShowsSatelliteTrack());
    // Taking the elements away clears the track, the footprint and the outside list.
    window_->SetOrbit(std::nullopt);
    QVERIFY(!window_->canvas().ShowsSatelliteTrack());
    QVERIFY(!window_->canvas().ShowsFootprint());
    QVERIFY(window_->OutsideReports().empty());
    QVERIFY(!window_->StatusText().contains("footprint"));

    // Without a report there is no time to show the satellite at.
    window_->SetOrbit(Elements());
    QVERIFY(window_->canvas().ShowsFootprint());
    // With no reports there is no time span, so track and footprint go away.
    window_->SetReports({});
    QVERIFY(!window_->canvas().ShowsSatelliteTrack());
    QVERIFY(!window_->canvas().ShowsFootprint());
    // With elements set, the count stays in the status even when it is zero.
    QVERIFY(window_->StatusText().endsWith("; 0 reports outside the footprint"));
}

void MapOrbitTest::TrackFootprintAndOutsideReports() {
    window_->SetOrbit(Elements());
    QVERIFY(window_->findChild<QWidget*>("MapSatellite")->isVisible());
    // Only the third report, at index 2, is outside, and it alone is drawn as an outside dot.
    QVERIFY(window_->StatusText().contains("; 1 report outside the footprint"));
    QCOMPARE(std::vector<std::size_t>(window_->OutsideReports().begin(),
                                      window_->OutsideReports().end()),
             std::vector<std::size_t>{2});
    kestrin::MapCanvas& canvas = window_->canvas();
    QCOMPARE(canvas.OutsideDotCount(), std::size_t{1});
    QVERIFY(canvas.ShowsSatelliteTrack());

    // The reports span a minute: the track is widened to 100 minutes round them.
    const kestrin::Sgp4 model(Elements());
    // The middle of the reports' minute, halfway between kTimeS and kTimeS + 60.
    const double middle = static_cast<double>(kTimeS) + 30;
    const kestrin::GroundTrack reference =
        kestrin::FindGroundTrack(model, middle - 45 * 60, middle + 45 * 60, 60);
    canvas.RenderLayers();
    const QImage shot = canvas.grab().toImage();
    int near = 0;
    for (const kestrin::TrackPoint& point : reference.points) {
        const auto at = canvas.PixelOf(point.longitude_deg, point.latitude_deg);
        // Points without a pixel or outside the canvas are not counted.
        if (at && QRectF(canvas.rect()).contains(*at) && HasNear(shot, *at, kTrackColour, 3)) {
            ++near;
        }
    }
    // Dashed, and the points beyond the Mercator plane's edge have no pixel.
    QVERIFY2(near >= static_cast<int>(reference.points.size()) / 2,
             qPrintable(QString::number(near)));

    // A click on a report puts the footprint at its position time.
    QVERIFY(canvas.ShowsFootprint());
    // The pixel of the third report, the one outside the footprint.
    const auto report_at = canvas.PixelOf(kBelowLongitude + 180, -kBelowLatitude + 10);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, report_at->toPoint());
    // The footprint time becomes that report's position time, kTimeS + 60.
    QCOMPARE(window_->Satellite().footprint_time_s, static_cast<double>(kTimeS + 60));
    QCOMPARE(window_->findChild<QLabel*>("MapFootprintLabel")->text(),
             QStringLiteral("2026-12-11 12:21:00 UTC"));
    // The footprint is round the sub-satellite point of then, which is round the pole.
    bool at_pole = false;
    for (const kestrin::GeoPoint& point : window_->Satellite().footprint) {
        at_pole = at_pole || point.latitude_deg == 90;
    }
    QVERIFY(at_pole);
    // Saved only when the screenshot folder is set in the environment.
    KeepScreenshot(*window_, "map-orbit");

    // The slider moves it over the shown time.
    auto* slider = window_->findChild<QSlider*>("MapFootprintTime");
    // The slider's maximum is the end of the shown time, 50 minutes after the middle.
    slider->setValue(slider->maximum());
    QCOMPARE(window_->Satellite().footprint_time_s, middle + 50 * 60);
    KeepScreenshot(*window_, "map-orbit-slider");
}

void MapOrbitTest::OnlyOutsideListsThemAlone() {
    window_->SetOrbit(Elements());
    // Checking the box narrows the shown reports to the outside ones, here index 2 alone.
    window_->findChild<QCheckBox*>("MapOnlyOutside")->setChecked(true);
    QCOMPARE(
        std::vector<std::size_t>(window_->ShownReports().begin(), window_->ShownReports().end()),
        std::vector<std::size_t>{2});
    QVERIFY(window_->StatusText().startsWith("1 report shown"));
    window_->findChild<QCheckBox*>("MapOnlyOutside")->setChecked(false);
    QCOMPARE(window_->ShownReports().size(), std::size_t{3});

    // The count follows the filter and reports added later, each judged at its own time.
    auto* filter = window_->findChild<QLineEdit*>("MapFilter");
    // "4840" matches only 0x4840D6, which is below the satellite, so none outside remain.
    filter->setText("4840");
    QVERIFY(window_->StatusText().endsWith("; 0 reports outside the footprint"));
    filter->clear();
    const std::vector<AircraftReport> later{
        Report(0x4840D7, kBelowLatitude, kBelowLongitude, kTimeS + 3600)};
    window_->AddReports(later);
    // Added reports wait until flushed; only then are they counted.
    window_->FlushPendingReports();
    QVERIFY(window_->StatusText().endsWith("; 2 reports outside the footprint"));
    QCOMPARE(std::vector<std::size_t>(window_->OutsideReports().begin(),
                                      window_->OutsideReports().end()),
             (std::vector<std::size_t>{2, 3}));
}

void MapOrbitTest::ExportsCarryTrackAndFootprint() {
    QTemporaryDir folder;
    const QString path = folder.filePath("map.geojson");
    // Reads the exported file and lists each feature's kind; "unreadable" makes a failed open show
    // up in the comparison.
    const auto kinds = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QStringList{"unreadable"};
        QStringList found;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        for (const QJsonValue feature : document.object()["features"].toArray()) {
            found << feature.toObject()["properties"].toObject()["kind"].toString();
        }
        return found;
    };
    QVERIFY(window_->ExportGeoJson(path));
    // Without elements only the three reports are written.
    QCOMPARE(kinds(), (QStringList{"report", "report", "report"}));

    window_->SetOrbit(Elements());
    QVERIFY(window_->ExportGeoJson(path));
    const QStringList with_orbit = kinds();
    QCOMPARE(with_orbit.count("report"), 3);
    // The track may come as more than one feature, so at least one is asked for; the footprint is
    // exactly one.
    QVERIFY(with_orbit.count("satellite_track") >= 1);
    QCOMPARE(with_orbit.count("footprint"), 1);

    const QString kml_path = folder.filePath("map.kml");
    QVERIFY(window_->ExportKml(kml_path));
    QFile kml(kml_path);
    QVERIFY(kml.open(QIODevice::ReadOnly));
    const QByteArray text = kml.readAll();
    // In KML the satellite's track and footprint appear as placemarks with these names.
    QVERIFY(text.contains("<name>Satellite ground track</name>"));
    QVERIFY(text.contains("<name>Satellite footprint</name>"));
}

QTEST_MAIN(MapOrbitTest)
#include "map_orbit_test.moc"
