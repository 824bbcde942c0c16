#include "ui/map/map_canvas.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <numbers>

#include "adsb/aircraft_report.h"
#include "support/city_reports.h"

using kestrin::MapCanvas;
using kestrin::MapDot;
using kestrin::testing_support::kCities;

namespace {

constexpr QSize kCanvasSize(800, 500);

void Wheel(MapCanvas& canvas, QPointF at, int notches) {
    QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &event);
}

// A dot per city, coloured by its altitude.
std::vector<MapDot> CityDots() {
    std::vector<MapDot> dots;
    for (std::size_t n = 0; n < kCities.size(); ++n) {
        const auto world =
            kestrin::WorldPosition(kCities[n].longitude_deg, kCities[n].latitude_deg);
        const kestrin::Rgb colour = kestrin::AltitudeColour(4000.0 * static_cast<double>(n));
        dots.push_back({*world, qRgb(colour.red, colour.green, colour.blue),
                        static_cast<std::int32_t>(0x100 + n), static_cast<std::uint32_t>(n)});
    }
    return dots;
}

// The pixel a point falls in: pixel (i, j) covers [i, i + 1) x [j, j + 1).
QRgb PixelUnder(const QImage& image, QPointF at) {
    return image.pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

}  // namespace

class MapCanvasTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void WholeWorldAcrossTheCanvas();
    void CityStaysUnderThePointerWhileZooming_data();
    void CityStaysUnderThePointerWhileZooming();
    void DraggingPansAndDoubleClickResets();
    void TheWorldRepeatsEastAndWest();
    void GesturesMoveTheCachedLayersUntilTheyEnd();
    void GraticuleSpacingFollowsTheZoom();
    void LandAndSeaAtBothDetails_data();
    void LandAndSeaAtBothDetails();
    void DotsStandAtTheirPlacesInTheirColours();
    void TracksTakeTheShortWayAcrossTheAntimeridian();
    void ClickAndHoverFindTheNearestDot();
    void HighlightIsBroughtIntoSight();

  private:
    MapCanvas* canvas_ = nullptr;
};

void MapCanvasTest::init() {
    canvas_ = new MapCanvas();
    canvas_->resize(kCanvasSize);
    canvas_->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas_));
    canvas_->ResetView();
}

void MapCanvasTest::cleanup() {
    delete canvas_;
    canvas_ = nullptr;
}

void MapCanvasTest::WholeWorldAcrossTheCanvas() {
    // The world is 800 pixels wide, the equator across the middle; x = 400 + 800 lon / 360,
    // y = 250 - 800 ln tan(45 deg + lat / 2) / (2 pi).
    QCOMPARE(canvas_->Scale(), 800.0);
    const auto london = canvas_->PixelOf(-0.1278, 51.5074);
    QVERIFY(london.has_value());
    QVERIFY(std::abs(london->x() - (400 - 800 * 0.1278 / 360)) < 1e-9);
    const double row =
        250 - 800 * std::log(std::tan(std::numbers::pi / 4 + 51.5074 * std::numbers::pi / 360)) /
                  (2 * std::numbers::pi);
    QVERIFY(std::abs(london->y() - row) < 1e-9);
    const auto place = canvas_->PlaceAt(*london);
    QVERIFY(std::abs(place.longitude_deg - -0.1278) < 1e-9);
    QVERIFY(std::abs(place.latitude_deg - 51.5074) < 1e-9);
}

void MapCanvasTest::CityStaysUnderThePointerWhileZooming_data() {
    QTest::addColumn<double>("longitude_deg");
    QTest::addColumn<double>("latitude_deg");
    for (const auto& city : kCities) {
        QTest::newRow(city.name) << city.longitude_deg << city.latitude_deg;
    }
}

void MapCanvasTest::CityStaysUnderThePointerWhileZooming() {
    QFETCH(double, longitude_deg);
    QFETCH(double, latitude_deg);
    const auto start = canvas_->PixelOf(longitude_deg, latitude_deg);
    QVERIFY(start.has_value());
    QVERIFY(QRectF(QPointF(0, 0), kCanvasSize).contains(*start));
    for (const int notches : {1, 3, 6, 10, -4, -2}) {
        const double scale = canvas_->Scale();
        Wheel(*canvas_, *start, notches);
        QVERIFY(std::abs(canvas_->Scale() / scale - std::pow(std::sqrt(2.0), notches)) < 1e-9);
        const auto now = canvas_->PixelOf(longitude_deg, latitude_deg);
        QVERIFY2(std::abs(now->x() - start->x()) < 1e-6 && std::abs(now->y() - start->y()) < 1e-6,
                 qPrintable(QString("moved to %1, %2").arg(now->x()).arg(now->y())));
    }
    // Zooming out stops at the whole world.
    Wheel(*canvas_, *start, -40);
    QCOMPARE(canvas_->Scale(), 800.0);
}

void MapCanvasTest::DraggingPansAndDoubleClickResets() {
    Wheel(*canvas_, QPointF(400, 250), 4);  // four times the scale: room to pan north and south
    const kestrin::WorldPoint centre = canvas_->Centre();
    const double scale = canvas_->Scale();
    QTest::mousePress(canvas_, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(canvas_, QPoint(320, 290));
    QTest::mouseMove(canvas_, QPoint(350, 280));
    QTest::mouseRelease(canvas_, Qt::LeftButton, {}, QPoint(350, 280));
    // The plane moved with the pointer: 50 pixels east and 20 north.
    QVERIFY(std::abs(canvas_->Centre().x - (centre.x - 50 / scale)) < 1e-12);
    QVERIFY(std::abs(canvas_->Centre().y - (centre.y + 20 / scale)) < 1e-12);
    QTest::mouseDClick(canvas_, Qt::LeftButton, {}, QPoint(200, 200));
    QCOMPARE(canvas_->Scale(), 800.0);
    QCOMPARE(canvas_->Centre().x, 0.5);
    QCOMPARE(canvas_->Centre().y, 0.5);
}

void MapCanvasTest::TheWorldRepeatsEastAndWest() {
    // Panned a whole world width west, the map shows the same places again.
    const auto before = canvas_->PixelOf(151.2093, -33.8688);
    canvas_->PanBy(QPointF(-800, 0));
    const auto after = canvas_->PixelOf(151.2093, -33.8688);
    QVERIFY(std::abs(before->x() - after->x()) < 1e-9);
    // Half a world: the antimeridian in the middle, Sydney left of it and Anchorage right.
    canvas_->PanBy(QPointF(-400, 0));
    QVERIFY(canvas_->PixelOf(151.2093, -33.8688)->x() < 400);
    QVERIFY(canvas_->PixelOf(-149.9003, 61.2181)->x() > 400);
    QVERIFY(std::abs(canvas_->PlaceAt(QPointF(400, 250)).longitude_deg) > 179.999);
    // North and south the plane ends: its top edge stops at the canvas's.
    canvas_->PanBy(QPointF(0, 300));
    QCOMPARE(canvas_->Centre().y, 250.0 / 800.0);
    QVERIFY(std::abs(canvas_->PixelOf(0, kestrin::kMercatorLimitDeg)->y()) < 1e-9);
}

void MapCanvasTest::GesturesMoveTheCachedLayersUntilTheyEnd() {
    canvas_->repaint();
    QVERIFY(canvas_->LayersCurrent());
    Wheel(*canvas_, QPointF(100, 100), 1);
    canvas_->repaint();
    QVERIFY(!canvas_->LayersCurrent());  // the cached layers are shown scaled
    QTRY_VERIFY_WITH_TIMEOUT(canvas_->LayersCurrent(), 5 * MapCanvas::kWheelSettleMs);

    QTest::mousePress(canvas_, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(canvas_, QPoint(340, 300));
    canvas_->repaint();
    QVERIFY(!canvas_->LayersCurrent());
    QTest::mouseRelease(canvas_, Qt::LeftButton, {}, QPoint(340, 300));
    QVERIFY(canvas_->LayersCurrent());
}

void MapCanvasTest::GraticuleSpacingFollowsTheZoom() {
    // Lines at least 60 pixels apart: 27 degrees at 800 pixels a world, so every 30.
    QCOMPARE(canvas_->GraticuleStepDeg(), 30.0);
    Wheel(*canvas_, QPointF(400, 250), 6);  // 6400 pixels: 3.4 degrees, so every 5
    QCOMPARE(canvas_->GraticuleStepDeg(), 5.0);
    Wheel(*canvas_, QPointF(400, 250), 14);  // 819200 pixels: 0.026 degrees, so every 0.05
    QCOMPARE(canvas_->GraticuleStepDeg(), 0.05);
}

void MapCanvasTest::LandAndSeaAtBothDetails_data() {
    QTest::addColumn<double>("longitude_deg");
    QTest::addColumn<double>("latitude_deg");
    QTest::addColumn<bool>("land");
    // Well inside their land or sea, off every graticule line.
    QTest::newRow("England") << -1.6 << 52.6 << true;
    QTest::newRow("Algerian Sahara") << 5.3 << 27.4 << true;
    QTest::newRow("Amazon") << -53.4 << -8.6 << true;
    QTest::newRow("Siberia") << 101.3 << 61.7 << true;
    QTest::newRow("Australia") << 133.6 << -24.3 << true;
    // The tip of Asia east of 180 degrees, which the data wraps round the map.
    QTest::newRow("Chukotka, 177 W") << -177.0 << 67.0 << true;
    QTest::newRow("Antarctica") << 92.3 << -72.4 << true;
    QTest::newRow("mid-Pacific") << -141.3 << 4.6 << false;
    QTest::newRow("mid-Atlantic") << -38.7 << 26.4 << false;
    QTest::newRow("Indian Ocean") << 78.6 << -41.3 << false;
    QTest::newRow("Bering Sea") << -178.2 << 57.6 << false;
    QTest::newRow("South Pacific near Fiji") << 171.6 << -21.3 << false;
    QTest::newRow("Caspian Sea, a hole in the land") << 50.8 << 42.3 << false;
}

void MapCanvasTest::LandAndSeaAtBothDetails() {
    QFETCH(double, longitude_deg);
    QFETCH(double, latitude_deg);
    QFETCH(bool, land);
    const QRgb expected = land ? MapCanvas::LandColour() : MapCanvas::SeaColour();
    // The whole world, drawn from the 1:110m data.
    QCOMPARE(PixelUnder(canvas_->grab().toImage(), *canvas_->PixelOf(longitude_deg, latitude_deg)),
             expected);
    // Zoomed onto the place, drawn from the 1:50m data.
    Wheel(*canvas_, *canvas_->PixelOf(longitude_deg, latitude_deg), 6);
    canvas_->RenderLayers();
    QCOMPARE(PixelUnder(canvas_->grab().toImage(), *canvas_->PixelOf(longitude_deg, latitude_deg)),
             expected);
}

void MapCanvasTest::DotsStandAtTheirPlacesInTheirColours() {
    canvas_->SetDots(CityDots(), {});
    const QImage shot = canvas_->grab().toImage();
    for (std::size_t n = 0; n < kCities.size(); ++n) {
        const auto at = canvas_->PixelOf(kCities[n].longitude_deg, kCities[n].latitude_deg);
        const kestrin::Rgb colour = kestrin::AltitudeColour(4000.0 * static_cast<double>(n));
        QCOMPARE(PixelUnder(shot, *at), qRgb(colour.red, colour.green, colour.blue));
        // Well beside the dot the map shows through.
        QVERIFY(PixelUnder(shot, *at + QPointF(8, 0)) !=
                qRgb(colour.red, colour.green, colour.blue));
    }
}

void MapCanvasTest::TracksTakeTheShortWayAcrossTheAntimeridian() {
    // A flight over the Pacific from 170 E to 170 W: 20 degrees, not 340 round the world.
    const QRgb colour = qRgb(20, 90, 200);
    std::vector<MapDot> dots;
    for (const double longitude : {170.0, -170.0}) {
        dots.push_back({*kestrin::WorldPosition(longitude, 10), colour, 0x200,
                        static_cast<std::uint32_t>(dots.size())});
    }
    canvas_->SetDots(dots, {{0, 1}});
    canvas_->PanBy(QPointF(400, 0));  // the antimeridian in the middle
    const QImage shot = canvas_->grab().toImage();
    const double row = canvas_->PixelOf(180, 10)->y();
    QCOMPARE(PixelUnder(shot, QPointF(400, row)), colour);
    // Round the other side of the world, at Greenwich, there is no line.
    const QPointF greenwich = *canvas_->PixelOf(0, 10);
    QVERIFY(greenwich.x() < 20 || greenwich.x() > 780);
    for (const double x : {5.0, 200.0, 600.0, 795.0}) {
        QVERIFY(PixelUnder(shot, QPointF(x, row)) != colour);
    }
}

void MapCanvasTest::ClickAndHoverFindTheNearestDot() {
    canvas_->SetDots(CityDots(), {});
    QSignalSpy clicked(canvas_, &MapCanvas::ReportClicked);
    QSignalSpy hovered(canvas_, &MapCanvas::ReportHovered);
    const QPoint cairo = canvas_->PixelOf(31.2357, 30.0444)->toPoint();
    QTest::mouseMove(canvas_, cairo + QPoint(3, -2));
    QCOMPARE(hovered.size(), 1);
    QCOMPARE(hovered.at(0).at(0).toLongLong(), 9);
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, cairo + QPoint(2, 2));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0).at(0).toLongLong(), 9);
    // Out of reach of any dot: the bare map.
    QTest::mouseMove(canvas_, QPoint(30, 250));
    QCOMPARE(hovered.last().at(0).toLongLong(), -1);
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(30, 250));
    QCOMPARE(clicked.last().at(0).toLongLong(), -1);
}

void MapCanvasTest::HighlightIsBroughtIntoSight() {
    canvas_->SetDots(CityDots(), {});
    const auto london = canvas_->PixelOf(-0.1278, 51.5074);
    Wheel(*canvas_, *london, 12);  // deep over London: Sydney is far out of sight
    QVERIFY(!QRectF(canvas_->rect()).contains(*canvas_->PixelOf(151.2093, -33.8688)));
    QVERIFY(canvas_->SetHighlightedReport(2));
    QCOMPARE(canvas_->HighlightedReport(), std::optional<std::uint32_t>(2));
    QVERIFY(QRectF(canvas_->rect()).contains(*canvas_->PixelOf(151.2093, -33.8688)));
    // A report without a dot cannot be highlighted.
    QVERIFY(!canvas_->SetHighlightedReport(57));
    QCOMPARE(canvas_->HighlightedReport(), std::nullopt);
}

QTEST_MAIN(MapCanvasTest)
#include "map_canvas_test.moc"
