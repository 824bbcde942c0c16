#include "ui/main/adsb_world_map.h"

#include <QTest>
#include <cmath>
#include <optional>

#include "adsb/projection.h"

using kestrin::MapPoint;
using kestrin::MapPosition;
using kestrin::RenderWorldMap;

namespace {

// The pixel under a point of the earth: MapPosition rounded to whole pixels.
QRgb PixelAt(const QImage& map, double longitude_deg, double latitude_deg) {
    const std::optional<MapPoint> point = MapPosition(longitude_deg, latitude_deg);
    if (!point) return 0;
    return map.pixel(static_cast<int>(std::lround(point->x)),
                     static_cast<int>(std::lround(point->y)));
}

}  // namespace

class WorldMapTest : public QObject {
    Q_OBJECT
  private slots:
    void HasTheMapsMeasures();
    void CitiesStandOnLand_data();
    void CitiesStandOnLand();
    void OpenOceanIsSea_data();
    void OpenOceanIsSea();
    void GraticuleRunsEveryFifteenDegrees();
};

void WorldMapTest::HasTheMapsMeasures() {
    const QImage map = RenderWorldMap();
    QCOMPARE(map.width(), 720);
    QCOMPARE(map.height(), 466);
    QVERIFY(kestrin::WorldMapLandColour() != kestrin::WorldMapSeaColour());
}

void WorldMapTest::CitiesStandOnLand_data() {
    QTest::addColumn<double>("longitude_deg");
    QTest::addColumn<double>("latitude_deg");
    // One pixel is half a degree wide, so a city on the shore can share its pixel with the
    // sea; those are taken a little inland, as noted.
    QTest::newRow("London") << -0.13 << 51.51;
    QTest::newRow("Cairo") << 31.24 << 30.04;
    // Sydney lies on the coast: the Blue Mountains, west of it.
    QTest::newRow("Sydney") << 150.4 << -33.8;
    // New York sits on its bay: the Poconos, west of it.
    QTest::newRow("New York") << -75.0 << 41.5;
    // Tokyo lies on its bay: Gunma, north-west of it.
    QTest::newRow("Tokyo") << 139.2 << 36.3;
    // Cape Town is on Table Bay: Paarl, inland.
    QTest::newRow("Cape Town") << 19.0 << -33.7;
    // Anchorage is on Cook Inlet: the Matanuska valley, north-east of it.
    QTest::newRow("Anchorage") << -149.2 << 61.6;
    // Reykjavik lies on its bay: the middle of the island.
    QTest::newRow("Reykjavik") << -19.0 << 64.8;
    // Buenos Aires is on the Plate estuary: the pampa west of it.
    QTest::newRow("Buenos Aires") << -59.0 << -34.7;
    // The island of Singapore is smaller than a pixel: Johor, on the mainland north of it.
    QTest::newRow("Singapore") << 103.4 << 2.0;
    // Shapes the data wraps round the globe: the tip of Asia east of 180 degrees, and
    // Antarctica, whose outline encircles the pole.
    QTest::newRow("Chukotka, 177 W") << -177.0 << 67.0;
    QTest::newRow("Antarctica, Queen Maud Land") << 0.0 << -72.0;
    QTest::newRow("Antarctica, 90 E") << 90.0 << -72.0;
}

void WorldMapTest::CitiesStandOnLand() {
    QFETCH(double, longitude_deg);
    QFETCH(double, latitude_deg);
    const QImage map = RenderWorldMap();
    QCOMPARE(PixelAt(map, longitude_deg, latitude_deg), kestrin::WorldMapLandColour());
}

void WorldMapTest::OpenOceanIsSea_data() {
    QTest::addColumn<double>("longitude_deg");
    QTest::addColumn<double>("latitude_deg");
    // All off the 15-degree lines of the graticule.
    QTest::newRow("mid-Pacific") << -140.0 << 5.0;
    QTest::newRow("mid-Atlantic") << -40.0 << 25.0;
    QTest::newRow("southern Indian Ocean") << 80.0 << -40.0;
    QTest::newRow("Tasman Sea") << 160.0 << -38.0;
    QTest::newRow("South Atlantic") << -20.0 << -25.0;
    // Either side of the antimeridian, where the data's shapes wrap round the map.
    QTest::newRow("Bering Sea") << -178.0 << 58.0;
    QTest::newRow("South Pacific near Fiji") << 172.0 << -20.0;
}

void WorldMapTest::OpenOceanIsSea() {
    QFETCH(double, longitude_deg);
    QFETCH(double, latitude_deg);
    const QImage map = RenderWorldMap();
    QCOMPARE(PixelAt(map, longitude_deg, latitude_deg), kestrin::WorldMapSeaColour());
}

void WorldMapTest::GraticuleRunsEveryFifteenDegrees() {
    const QImage map = RenderWorldMap();
    const QRgb sea = kestrin::WorldMapSeaColour();
    // In the open Pacific: the meridian of 135 W is column 90, the equator row 234; the
    // pixels one beside them are plain sea.
    QVERIFY(map.pixel(90, 240) != sea);
    QCOMPARE(map.pixel(91, 240), sea);
    QCOMPARE(map.pixel(89, 240), sea);
    QVERIFY(map.pixel(100, 234) != sea);
    QCOMPARE(map.pixel(100, 233), sea);
    QCOMPARE(map.pixel(100, 235), sea);
}

QTEST_MAIN(WorldMapTest)
#include "adsb_world_map_test.moc"
