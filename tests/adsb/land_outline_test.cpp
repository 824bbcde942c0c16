/*
 * Tests reading TopoJSON into arcs of longitude and latitude. Arcs are decoded through the
 * quantizing transform, and polygons are assembled from arc indices, where a negative index ~i
 * walks arc i backwards. Arcs used twice within an object are reported as shared borders, and
 * malformed text is refused. An object can also be written out as GeoJSON, with rings that cross
 * the antimeridian unwrapped. Line and ExpectLine build and compare point lists.
 */
#include "adsb/land_outline.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

// Each pair is longitude then latitude.
GeoLine Line(std::vector<std::pair<double, double>> points) {
    GeoLine line;
    for (const auto& [longitude, latitude] : points) line.push_back({longitude, latitude});
    return line;
}

void ExpectLine(const GeoLine& line, const GeoLine& expected) {
    ASSERT_EQ(line.size(), expected.size());
    for (std::size_t k = 0; k < line.size(); ++k) {
        // Points are compared within a few units in the last place, because the transform
        // arithmetic need not be exact.
        EXPECT_DOUBLE_EQ(line[k].longitude_deg, expected[k].longitude_deg) << "point " << k;
        EXPECT_DOUBLE_EQ(line[k].latitude_deg, expected[k].latitude_deg) << "point " << k;
    }
}

// Two unit squares side by side, sharing the arc of their common edge (arc 1); the land is
// both as one outline. Arcs are joined forwards (i) and backwards (~i), their common end
// point kept once.
constexpr const char* kTwoCountries = R"({"type":"Topology",
  "objects":{
    "countries":{"type":"GeometryCollection","geometries":[
      {"type":"Polygon","arcs":[[1,0]]},{"type":"Polygon","arcs":[[2,-2]]},{"type":"Point"}]},
    "land":{"type":"GeometryCollection","geometries":[
      {"type":"MultiPolygon","arcs":[[[0,2]]]}]}},
  "arcs":[[[1,1],[0,1],[0,0],[1,0]],[[1,0],[1,1]],[[1,0],[2,0],[2,1],[1,1]]]})";

TEST(LandOutline, JoinsPolygonsFromSharedArcs) {
    // Land uses arcs 0 and 2: (1,1)->(1,0), then (2,0),(2,1),(1,1), with the joint (1,0) kept
    // once. Country 1's -2 is ~1, arc 1 reversed from (1,1) to (1,0), which closes its ring. The
    // Point geometry yields no polygon, so there are two countries.
    const std::optional<Topology> topology = ParseTopology(kTwoCountries);
    ASSERT_TRUE(topology);
    const auto land = ObjectPolygons(*topology, "land");
    ASSERT_EQ(land.size(), 1u);
    ASSERT_EQ(land[0].size(), 1u);
    ExpectLine(land[0][0], Line({{1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}}));

    const auto countries = ObjectPolygons(*topology, "countries");
    ASSERT_EQ(countries.size(), 2u);
    ExpectLine(countries[0][0], Line({{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
    ExpectLine(countries[1][0], Line({{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}}));

    // Only the common edge is a border; the coastlines belong to one country each.
    const std::vector<const GeoLine*> borders = SharedArcs(*topology, "countries");
    ASSERT_EQ(borders.size(), 1u);
    EXPECT_EQ(borders[0], &topology->arcs[1]);
    EXPECT_TRUE(SharedArcs(*topology, "land").empty());
    // An object name the topology lacks gives no polygons rather than an error.
    EXPECT_TRUE(ObjectPolygons(*topology, "lakes").empty());
}

TEST(LandOutline, TurnsQuantizedArcsIntoDegrees) {
    // Quantized points are deltas that are summed and then scaled and shifted. (2,1) gives
    // 2*0.5+10 = 11 and 1*2+20 = 22; the running sum (4,1) gives (12,22); (2,0) gives (11,20);
    // (0,0) gives (10,20).
    const std::optional<Topology> topology =
        ParseTopology(R"({"type":"Topology","transform":{"scale":[0.5,2],"translate":[10,20]},)"
                      R"("objects":{"land":{"type":"Polygon","arcs":[[0]]}},)"
                      R"("arcs":[[[2,1],[2,0],[-2,-1],[-2,0]]]})");
    ASSERT_TRUE(topology);
    ExpectLine(topology->arcs.at(0), Line({{11, 22}, {12, 22}, {11, 20}, {10, 20}}));
}

TEST(LandOutline, RefusesWhatIsNoTopology) {
    for (
        const char* text : {
            "",
            R"({"type":"Topology","objects":{},"arcs":[[[0,0],[1)",  // cut off
            R"([1,2])",
            R"({"type":"FeatureCollection","features":[]})",
            R"({"type":"Topology","objects":{}})",  // no arcs
            R"({"type":"Topology","objects":{},"arcs":"x"})",
            R"({"type":"Topology","objects":{"land":{"type":"Polygon","arcs":[["a"]]}},"arcs":[]})",
        }) {
        // The texts are, in turn, empty, cut off, an array, the wrong type, without arcs, with
        // arcs that are not an array, and with an arc index that is not a number.
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseTopology(text));
    }
}

// A ring round the south pole, stored with longitudes within -180..180, crosses the
// antimeridian: the page gets it as one shape closed along the pole.
TEST(LandOutline, GivesAnObjectAsGeoJsonWithRingsThatCrossTheAntimeridianWhole) {
    // The step from 170 to -170 would span 340 degrees, so the last point is written as 190, 360
    // further on. The ring is then closed down to -90 and back along it to -170. The output rounds
    // coordinates to four decimals, so -80.123456 becomes -80.1235. The second ring crosses
    // nothing and is passed unchanged.
    const std::optional<Topology> topology = ParseTopology(
        R"({"type":"Topology","objects":{"land":{"type":"GeometryCollection","geometries":[)"
        R"({"type":"Polygon","arcs":[[0]]},{"type":"Polygon","arcs":[[1]]}]}},)"
        R"("arcs":[[[-170,-80],[-60,-80.123456],[60,-80],[170,-80],[-170,-80]],)"
        R"([[10,50],[11,50],[11,51],[10,50]]]})");
    ASSERT_TRUE(topology);
    EXPECT_EQ(ObjectGeoJson(*topology, "land"),
              R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon",)"
              R"("coordinates":[[[[-170,-80],[-60,-80.1235],[60,-80],[170,-80],[190,-80],)"
              R"([190,-90],[-170,-90],[-170,-80]]],[[[10,50],[11,50],[11,51],[10,50]]]]}})");
    // Given 85, the ring closes along -85 instead of -90, and the first point is not repeated at
    // the end.
    ExpectLine(UnwrappedRing(topology->arcs[0], 85), Line({{-170, -80},
                                                           {-60, -80.123456},
                                                           {60, -80},
                                                           {170, -80},
                                                           {190, -80},
                                                           {190, -85},
                                                           {-170, -85}}));
}

}  // namespace
}  // namespace kestrin
