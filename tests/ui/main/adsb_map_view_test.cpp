#include "ui/main/adsb_map_view.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <string>

#include "ui/main/adsb_world_map.h"

using kestrin::AdsbMapView;

namespace {

const QRgb kDot = qRgb(0, 252, 0);

// Pixels of the picture that differ from a fresh map.
int ChangedPixels(const QImage& image) {
    const QImage map = kestrin::RenderWorldMap();
    int changed = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) changed += image.pixel(x, y) != map.pixel(x, y);
    }
    return changed;
}

}  // namespace

class MapViewTest : public QObject {
    Q_OBJECT
  private slots:
    void StartsAsTheMap();
    void DotLandsOnItsPixel_data();
    void DotLandsOnItsPixel();
    void ReportRowPlotsItsPosition();
    void TypedPositionIsPlotted();
    void PositionsWithoutAPlaceDrawNothing_data();
    void PositionsWithoutAPlaceDrawNothing();
    void DotsPileUp();
};

void MapViewTest::StartsAsTheMap() {
    AdsbMapView view;
    QCOMPARE(view.objectName(), QString("Picture1"));
    QCOMPARE(view.size(), QSize(723, 384));
    QCOMPARE(view.image(), kestrin::RenderWorldMap());
}

void MapViewTest::DotLandsOnItsPixel_data() {
    QTest::addColumn<double>("longitude_deg");
    QTest::addColumn<double>("latitude_deg");
    QTest::addColumn<QPoint>("pixel");
    // x = 2 lon + 360 (plus half an arc-second, far below a pixel); y is the Mercator row,
    // 234 - (360 / pi) ln tan(45 deg + lat / 2), rounded.
    QTest::newRow("equator, Greenwich") << 0.0 << 0.0 << QPoint(360, 234);
    // ln tan 67.5 deg = 0.8814: 234 - 101.0 = 133.
    QTest::newRow("45 N 90 E") << 90.0 << 45.0 << QPoint(540, 133);
    // ln tan 30 deg = -0.5493: 234 + 62.9 = 296.9.
    QTest::newRow("30 S 120 W") << -120.0 << -30.0 << QPoint(120, 297);
    // The left edge: the dot's centre is column 0.
    QTest::newRow("antimeridian, west side") << -180.0 << 0.0 << QPoint(0, 234);
}

void MapViewTest::DotLandsOnItsPixel() {
    QFETCH(double, longitude_deg);
    QFETCH(double, latitude_deg);
    QFETCH(QPoint, pixel);
    AdsbMapView view;
    view.PlotPosition(longitude_deg, latitude_deg);
    QCOMPARE(view.image().pixel(pixel), kDot);
    // A 3-pixel pen: the four neighbours are green too, two pixels off is not.
    QCOMPARE(view.image().pixel(pixel + QPoint(0, -1)), kDot);
    QCOMPARE(view.image().pixel(pixel + QPoint(0, 1)), kDot);
    QCOMPARE(view.image().pixel(pixel + QPoint(1, 0)), kDot);
    QVERIFY(view.image().pixel(pixel + QPoint(0, 2)) != kDot);
    QVERIFY(view.image().pixel(pixel + QPoint(2, 0)) != kDot);
}

void MapViewTest::ReportRowPlotsItsPosition() {
    AdsbMapView view;
    // Latitude 10, longitude 200 (taken as 160 W): ln tan 50 deg = 0.1754, 234 - 20.1 = 213.9.
    view.PlotReportRow("T | 4840D6 | 10         | 200        | 35000 | Boeing 737");
    QCOMPARE(view.image().pixel(40, 214), kDot);

    // A southern latitude filling its whole field, Sydney: x = 2 x 151.2 + 360 = 662.4;
    // ln tan 28.044 deg = -0.6298, 234 + 72.2 = 306.2.
    AdsbMapView second;
    second.PlotReportRow("T | ABC    | -33.912345 | 151.2      | 100   |  ");
    QCOMPARE(second.image().pixel(662, 306), kDot);
}

void MapViewTest::TypedPositionIsPlotted() {
    AdsbMapView view;
    view.PlotTyped("45", "90");
    QCOMPARE(view.image().pixel(540, 133), kDot);
    // A longitude past 180 is taken round the other way: 270 is 90 W.
    view.PlotTyped("45", "270");
    QCOMPARE(view.image().pixel(180, 133), kDot);
}

void MapViewTest::PositionsWithoutAPlaceDrawNothing_data() {
    QTest::addColumn<double>("longitude_deg");
    QTest::addColumn<double>("latitude_deg");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // ln tan 83.5 deg = 2.172: row 234 - 248.9 = -15, above the picture.
    QTest::newRow("latitude 77, above the top") << 0.0 << 77.0;
    QTest::newRow("north pole") << 0.0 << 90.0;
    QTest::newRow("south pole") << 0.0 << -90.0;
    QTest::newRow("beyond the pole") << 0.0 << 123.0;
    QTest::newRow("latitude NaN") << 0.0 << nan;
    QTest::newRow("longitude NaN") << nan << 0.0;
    QTest::newRow("longitude infinite") << inf << 0.0;
    // x would be far beyond any int.
    QTest::newRow("longitude 1e300") << 1e300 << 0.0;
    QTest::newRow("longitude -1e300") << -1e300 << 0.0;
    // x = -360, off the left edge; an unreduced longitude is drawn where it falls.
    QTest::newRow("longitude -360") << -360.0 << 0.0;
}

void MapViewTest::PositionsWithoutAPlaceDrawNothing() {
    QFETCH(double, longitude_deg);
    QFETCH(double, latitude_deg);
    AdsbMapView view;
    view.PlotPosition(longitude_deg, latitude_deg);
    QCOMPARE(ChangedPixels(view.image()), 0);
}

void MapViewTest::DotsPileUp() {
    AdsbMapView view;
    view.PlotPosition(0, 0);
    view.PlotReportRow("T | 1      | 45         | 90         | 0     |  ");
    view.PlotPosition(0, 0);  // drawn again on top: no harm
    QCOMPARE(view.image().pixel(360, 234), kDot);
    QCOMPARE(view.image().pixel(540, 133), kDot);
    // Painting the surface does not lose them.
    view.repaint();
    QCOMPARE(view.image().pixel(360, 234), kDot);
    QCOMPARE(view.image().pixel(540, 133), kDot);
}

QTEST_MAIN(MapViewTest)
#include "adsb_map_view_test.moc"
