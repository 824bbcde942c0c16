/*
 * Tests the satellite view. OutsideFootprint uses an SGP4 model built from a sun-synchronous TLE
 * to mark the aircraft reports that could not have seen the satellite at their position time.
 * SplitAtDateLine cuts a ground track into pieces that end on ±180, and FootprintOf with
 * FootprintRing gives a closed counter-clockwise ring around the point below the satellite.
 * ReportsGeoJson and ReportsKml add that track and footprint to the exported reports only when
 * shapes are passed.
 */
#include "adsb/satellite_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "orbit/tle.h"
#include "support/test_orbit.h"

namespace kestrin {
namespace {

using testing_support::kSunSynchronous;

// The model comes from the shared test TLE; at(0) throws if the parse yielded no set.
Sgp4 Model() {
    const TleParse parse = ParseTle(kSunSynchronous);
    EXPECT_FALSE(parse.error);
    return Sgp4(parse.sets.at(0));
}

// Every report carries the same address; a nullopt time leaves the position without a time to
// propagate the satellite to.
AircraftReport Report(double latitude, double longitude, double altitude_ft,
                      std::optional<std::int64_t> time_s) {
    AircraftReport report;
    report.address = 0x4840D6;
    report.latitude_deg = latitude;
    report.longitude_deg = longitude;
    report.altitude_ft = altitude_ft;
    report.position_time_s = time_s;
    return report;
}

TEST(OutsideFootprint, MarksAircraftThatCouldNotSeeTheSatellite) {
    const Sgp4 model = Model();
    // 2026-12-11 12:20:00 UTC: the satellite is above 74.169737 N 172.716808 W at 510 km, its
    // footprint's radius 22 degrees; an aircraft at 11 km sees 3.4 degrees farther.
    const std::int64_t t = 1796991600;
    const double latitude = 74.169737;
    const double longitude = -172.716808;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        AircraftReport report;
        bool outside;
    };
    // The 22-degree radius puts 20 degrees south inside and 23 degrees south on the ground
    // outside. At 36089 ft (11000 m) the aircraft's horizon adds 3.4 degrees, reaching 25.4, so 23
    // degrees south is inside again. Across the pole, 86 N is (90 - 74.17) + (90 - 86), about 19.8
    // degrees away, which is inside. A NaN altitude is judged as the ground.
    const Case cases[] = {
        {"below the satellite", Report(latitude, longitude, 0, t), false},
        {"20 degrees south", Report(latitude - 20, longitude, 35000, t), false},
        {"23 degrees south on the ground", Report(latitude - 23, longitude, 0, t), true},
        {"23 degrees south at 11 km", Report(latitude - 23, longitude, 36089, t), false},
        {"23 degrees south, altitude unknown", Report(latitude - 23, longitude, nan, t), true},
        {"across the pole", Report(86, longitude + 180, 30000, t), false},
        {"the longitude past 180 as beacons give it", Report(latitude, longitude + 360, 0, t),
         false},
        {"the other side of the Earth", Report(-latitude, longitude + 180, 30000, t), true},
        {"the right place an hour later", Report(latitude, longitude, 30000, t + 3600), true},
        {"no position time", Report(-latitude, longitude + 180, 30000, std::nullopt), false},
        {"no position", Report(0, longitude + 180, 30000, t), false},
    };
    std::vector<AircraftReport> reports;
    std::vector<std::size_t> all;
    std::vector<std::size_t> expected;
    // The report indices go into `all` in case order, and the indices of the cases expected
    // outside go into `expected`; verdicts.outside must list them in that same order.
    for (const Case& c : cases) {
        if (c.outside) expected.push_back(reports.size());
        all.push_back(reports.size());
        reports.push_back(c.report);
    }
    const FootprintVerdicts verdicts = OutsideFootprint(reports, all, model);
    // None of these reports counts as unknown, including the one without a position time.
    EXPECT_EQ(verdicts.unknown, 0u);
    EXPECT_EQ(verdicts.outside, expected);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const bool outside = std::find(verdicts.outside.begin(), verdicts.outside.end(), i) !=
                             verdicts.outside.end();
        EXPECT_EQ(outside, cases[i].outside) << cases[i].what;
    }

    // Only the reports asked about are judged.
    const std::vector<std::size_t> some{0, 7};
    // Indices refer to the full reports vector. Of 0 (below the satellite) and 7 (the other side
    // of the Earth), only 7 is outside.
    EXPECT_EQ(OutsideFootprint(reports, some, model).outside, std::vector<std::size_t>{7});
}

TEST(SplitAtDateLine, EndsEachPieceOnTheLine) {
    // Each step is taken the short way round. The pieces come out as 170, 178, 180 | -180, -178,
    // -170, -170, -178, -180 | 180, 179, and each crossing point appears in both the pieces it
    // joins.
    const std::vector<TrackPoint> points{
        {0, 10, 170, 500},    {60, 20, 178, 500},  {120, 30, -178, 500},  // east across 180
        {180, 31, -170, 500}, {240, 32, 190, 500},                        // 190 is 170 W
        {300, 40, -178, 500}, {360, 44, 179, 500},                        // west across 180
    };
    const std::vector<std::vector<GeoPoint>> pieces = SplitAtDateLine(points);
    ASSERT_EQ(pieces.size(), 3u);
    ASSERT_EQ(pieces[0].size(), 3u);
    // 178 -> 182 crosses at half the step: latitude 25.
    EXPECT_DOUBLE_EQ(pieces[0][2].longitude_deg, 180);
    EXPECT_DOUBLE_EQ(pieces[0][2].latitude_deg, 25);
    ASSERT_EQ(pieces[1].size(), 6u);
    EXPECT_DOUBLE_EQ(pieces[1][0].longitude_deg, -180);
    EXPECT_DOUBLE_EQ(pieces[1][0].latitude_deg, 25);
    EXPECT_DOUBLE_EQ(pieces[1][3].longitude_deg, -170);  // 190 reduced
    // -178 -> -181 crosses at two thirds: latitude 40 + 4 * 2 / 3.
    EXPECT_DOUBLE_EQ(pieces[1][5].longitude_deg, -180);
    EXPECT_NEAR(pieces[1][5].latitude_deg, 40 + 8.0 / 3, 1e-12);
    ASSERT_EQ(pieces[2].size(), 2u);
    EXPECT_DOUBLE_EQ(pieces[2][0].longitude_deg, 180);
    EXPECT_DOUBLE_EQ(pieces[2][1].longitude_deg, 179);
    // No two neighbours in a piece are more than 180 degrees apart, so a line between them never
    // wraps round the map.
    for (const auto& piece : pieces) {
        for (std::size_t k = 1; k < piece.size(); ++k) {
            EXPECT_LE(std::abs(piece[k].longitude_deg - piece[k - 1].longitude_deg), 180);
        }
    }
    // An empty track gives no pieces.
    EXPECT_TRUE(SplitAtDateLine({}).empty());
}

// Twice the ring's area by the shoelace sum; positive when counter-clockwise.
double TwiceArea(const std::vector<GeoPoint>& ring) {
    double area = 0;
    // The ring repeats its first point at the end, so summing consecutive pairs covers every edge
    // without a wrap-around term.
    for (std::size_t k = 1; k < ring.size(); ++k) {
        area += ring[k - 1].longitude_deg * ring[k].latitude_deg -
                ring[k].longitude_deg * ring[k - 1].latitude_deg;
    }
    return area;
}

// A ring round a pole closes along the pole's latitude, which shows as exactly two points at ±90.
// A ring across 180 must run on continuously, past 180 rather than jumping to -180, as the
// neighbour check and the mean check require together.
TEST(FootprintRing, ClosesCounterClockwiseAcrossTheDateLineAndOverThePole) {
    struct Case {
        const char* what;
        Geodetic below;
        std::optional<double> pole;  // the latitude the ring closes over
    };
    const Case cases[] = {
        {"over the equator", {0, 20, 500}, std::nullopt},
        {"across the date line", {10, 175, 500}, std::nullopt},
        {"round the north pole", {80, -30, 500}, 90.0},
        {"round the south pole", {-75, 100, 800}, -90.0},
    };
    for (const Case& c : cases) {
        const Footprint footprint = FootprintOf(c.below);
        const std::vector<GeoPoint> ring = FootprintRing(footprint, 72);
        // 72 steps need at least 73 points, the extra one closing the ring; a ring round a pole
        // adds the points on the pole.
        ASSERT_GE(ring.size(), 73u) << c.what;
        EXPECT_DOUBLE_EQ(ring.front().longitude_deg, ring.back().longitude_deg) << c.what;
        EXPECT_DOUBLE_EQ(ring.front().latitude_deg, ring.back().latitude_deg) << c.what;
        // A positive shoelace sum in (longitude, latitude) means the ring runs counter-clockwise.
        EXPECT_GT(TwiceArea(ring), 0) << c.what;
        int at_pole = 0;
        for (std::size_t k = 1; k < ring.size(); ++k) {
            if (c.pole && ring[k].latitude_deg == *c.pole) {
                ++at_pole;
                continue;
            }
            // No jump between neighbours on the edge.
            EXPECT_LT(std::abs(ring[k].longitude_deg - ring[k - 1].longitude_deg), 30) << c.what;
        }
        EXPECT_EQ(at_pole, c.pole ? 2 : 0) << c.what;
        if (!c.pole) {
            // The ring stays round its centre, not a copy of it 360 degrees away.
            double sum = 0;
            for (std::size_t k = 1; k < ring.size(); ++k) sum += ring[k].longitude_deg;
            // The repeated first point is left out of the mean, so it divides by size() - 1.
            const double mean = sum / static_cast<double>(ring.size() - 1);
            // The mean must lie within one footprint radius of the centre; a ring shifted by 360
            // degrees would miss by far more.
            EXPECT_NEAR(mean, c.below.longitude_deg, footprint.radius_deg) << c.what;
        }
    }
}

TEST(SatelliteExport, GeoJsonAndKmlCarryTrackAndFootprint) {
    const std::vector<AircraftReport> reports{Report(52.3, 4.8, 35000, 1796991600)};
    // The shapes are built by hand: a track split into two pieces at 180, a 36-step footprint
    // round 10 N 175 E, and the footprint's time.
    SatelliteShapes shapes;
    shapes.track = SplitAtDateLine(
        std::vector<TrackPoint>{{0, 10, 170, 500}, {60, 20, 178, 500}, {120, 30, -178, 500}});
    shapes.footprint = FootprintRing(FootprintOf(Geodetic{10, 175, 500}), 36);
    shapes.footprint_time_s = 1796991600;

    const nlohmann::json json = nlohmann::json::parse(ReportsGeoJson(reports, {}, &shapes));
    std::vector<nlohmann::json> lines;
    std::vector<nlohmann::json> polygons;
    // Features are told apart by properties.kind. Each track piece becomes its own LineString, so
    // the two pieces meet at [180, 25] and [-180, 25], written longitude first.
    for (const auto& feature : json.at("features")) {
        const std::string kind = feature.at("properties").at("kind");
        if (kind == "satellite_track") lines.push_back(feature.at("geometry"));
        if (kind == "footprint") polygons.push_back(feature);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("type"), "LineString");
    EXPECT_EQ(lines[0].at("coordinates").back(), (nlohmann::json{180.0, 25.0}));
    EXPECT_EQ(lines[1].at("coordinates").front(), (nlohmann::json{-180.0, 25.0}));
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].at("geometry").at("type"), "Polygon");
    // The polygon's outer ring is coordinates[0] and holds the footprint points as given, first
    // equal to last.
    const auto& ring = polygons[0].at("geometry").at("coordinates").at(0);
    EXPECT_EQ(ring.size(), shapes.footprint.size());
    EXPECT_EQ(ring.front(), ring.back());
    // time_unix carries footprint_time_s unchanged.
    EXPECT_EQ(polygons[0].at("properties").at("time_unix"), 1796991600);

    // Without shapes the export is as before: the report alone.
    EXPECT_EQ(nlohmann::json::parse(ReportsGeoJson(reports, {})).at("features").size(), 1u);

    const std::string kml = ReportsKml(reports, {}, &shapes);
    // KML writes each coordinate as "longitude,latitude", with pairs separated by spaces, and sets
    // tessellate on the track.
    EXPECT_NE(kml.find("<name>Satellite ground track</name><LineString><tessellate>1</tessellate>"
                       "<coordinates>170,10 178,20 180,25</coordinates>"),
              std::string::npos);
    EXPECT_NE(kml.find("<coordinates>-180,25 -178,30</coordinates>"), std::string::npos);
    // The footprint's time appears as a UTC TimeStamp placed before its Polygon.
    EXPECT_NE(kml.find("<name>Satellite footprint</name><TimeStamp><when>2026-12-11T12:20:00Z"
                       "</when></TimeStamp><Polygon>"),
              std::string::npos);
    EXPECT_NE(kml.find("</LinearRing></outerBoundaryIs></Polygon></Placemark>"), std::string::npos);
    // The first "<name>Satellite" found is the track's, so the track placemark comes before the
    // footprint's.
    EXPECT_EQ(kml.find("<name>Satellite"), kml.find("<name>Satellite ground track"));
    // Without shapes, no satellite placemark is written at all.
    EXPECT_EQ(ReportsKml(reports, {}).find("Satellite"), std::string::npos);
}

}  // namespace
}  // namespace kestrin
