/*
 * Tests the Mercator projection used for the map. PlotPosition gives pixels on a 720-wide map with
 * the equator on row 234: y is rounded to whole pixels, and x sits half an arc-second right.
 * MapPosition gives the same without rounding. WorldPosition gives a unit square, and GeoPosition
 * turns it back into a place. Also covered: LogBase, and positions read from row text and from
 * typed texts, where longitudes are taken round.
 */
#include "adsb/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace kestrin {
namespace {

// Half an arc-second of longitude is 1/3600 of a pixel at 2 pixels per degree.
constexpr double kHalfArcSecondPx = 1.0 / 3600.0;

struct PlotCase {
    double longitude;
    double latitude;
    double x;
    double y;
    const char* shows;
};

TEST(PlotPosition, PlacesDotsOnTheMercatorMap) {
    // The expected values trace x = 2*(longitude+180) and y = 234 - (360/pi) ln tan(pi/4 +
    // latitude/2), rounded. At 45 N this is 360/pi * 0.8814 = 101.0, so y = 133. At 77 N it is
    // about 249, so y = -15. The cases check that neither a cut-off nor a reduction is applied.
    const PlotCase cases[] = {
        {0, 0, 360 + kHalfArcSecondPx, 234, "the origin on the equator's row"},
        {90, 45, 540 + kHalfArcSecondPx, 133, "north and east"},
        {-120, -30, 120 + kHalfArcSecondPx, 297, "south and west"},
        {-160, 10, 40 + kHalfArcSecondPx, 214, "a reduced longitude of 200"},
        {0, 57.29, 360 + kHalfArcSecondPx, 94, "no cut-off near 57 degrees"},
        {0, 77, 360 + kHalfArcSecondPx, -15, "above the map: still a place, not seen"},
        {-180, -85, kHalfArcSecondPx, 593, "left edge, far south"},
        {250, 0, 860 + kHalfArcSecondPx, 234, "longitudes are not reduced here"},
    };
    for (const PlotCase& c : cases) {
        const auto point = PlotPosition(c.longitude, c.latitude);
        ASSERT_TRUE(point.has_value()) << c.shows;
        EXPECT_NEAR(point->x, c.x, 1e-9) << c.shows;
        EXPECT_EQ(point->y, c.y) << c.shows;
    }
}

TEST(PlotPosition, DrawsNothingAtThePolesOrForNumbersThatAreNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double longitude;
        double latitude;
    } cases[] = {{0, 90}, {0, -90}, {0, 95}, {0, -1000}, {0, nan}, {nan, 0}, {inf, 0}, {0, -inf}};
    for (const auto& c : cases) {
        EXPECT_FALSE(PlotPosition(c.longitude, c.latitude).has_value())
            << c.longitude << " " << c.latitude;
    }
}

TEST(MapPosition, SpansTheMapWithoutRounding) {
    const auto origin = MapPosition(0, 0);
    ASSERT_TRUE(origin.has_value());
    EXPECT_DOUBLE_EQ(origin->x, 360);
    EXPECT_DOUBLE_EQ(origin->y, 234);
    EXPECT_DOUBLE_EQ(MapPosition(-180, 0)->x, 0);
    // 180 maps to the full width, so both edges are on the map.
    EXPECT_DOUBLE_EQ(MapPosition(180, 0)->x, kMapWidth);
    // Mercator: y = 234 - (360 / pi) ln tan(pi/4 + b/2); at 45 degrees ln(1 + sqrt 2).
    EXPECT_NEAR(MapPosition(0, 45)->y, 234 - 360 / std::numbers::pi * std::log(1 + std::sqrt(2.0)),
                1e-9);
    EXPECT_FALSE(MapPosition(0, 90).has_value());
}

TEST(LogBase, IsZeroWhereNoLogarithmExists) {
    // LogBase is ln(number)/ln(base), so 2 and 8 give 3, and 10 and 0.001 give -3.
    EXPECT_NEAR(LogBase(2, 8), 3, 1e-12);
    EXPECT_NEAR(LogBase(10, 0.001), -3, 1e-12);
    EXPECT_NEAR(LogBase(2.718281828459, 2.718281828459), 1, 1e-12);
    const struct {
        double base;
        double number;
    } zero_cases[] = {{10, 0}, {10, -1}, {0, 5},
                      {-2, 4}, {1, 5},   {std::numeric_limits<double>::quiet_NaN(), 5}};
    // It returns 0 for a number at or below zero, a base at or below zero, base 1 (whose logarithm
    // is 0) and a not-a-number base.
    for (const auto& c : zero_cases) EXPECT_EQ(LogBase(c.base, c.number), 0) << c.base;
}

TEST(ReportRowPosition, ReadsLatitudeAndLongitudeFields) {
    const struct {
        const char* row;
        double longitude;
        double latitude;
        const char* shows;
    } cases[] = {
        {"T | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737", 13.25, 52.5, "fill blanks"},
        {"T | ABC    | -33.9      | 151.2      | 0     |  ", 151.2, -33.9, "southern"},
        {"T | ABC    | 10         | 200        | 0     |  ", -160, 10, "above 180: minus 360"},
        {"T | ABC    | 10         | 180        | 0     |  ", 180, 10, "180 stays"},
        {"T | ABC    | 51.4566993 | 1          | 0     |  ", 1, 51.4566993, "a cut text"},
        {"no fields", 0, 0, "a row without fields reads zeros"},
    };
    for (const auto& c : cases) {
        const ReportPosition position = ReportRowPosition(c.row);
        EXPECT_DOUBLE_EQ(position.longitude_deg, c.longitude) << c.shows;
        EXPECT_DOUBLE_EQ(position.latitude_deg, c.latitude) << c.shows;
    }
}

TEST(TypedPosition, ReadsTextsAndReducesTheLongitude) {
    // Blanks are trimmed, and a trailing E does not stop the number being read; 200 is then taken
    // round to -160.
    const ReportPosition position = TypedPosition(" 10 ", "200E");
    EXPECT_DOUBLE_EQ(position.latitude_deg, 10);
    EXPECT_DOUBLE_EQ(position.longitude_deg, -160);
    const auto point = PlotPosition(position.longitude_deg, position.latitude_deg);
    ASSERT_TRUE(point.has_value());
    // -160 lands at x = 2*(−160+180) = 40, plus the half-arc-second offset.
    EXPECT_NEAR(point->x, 40 + kHalfArcSecondPx, 1e-9);
    EXPECT_EQ(point->y, 214);
}

TEST(WorldPosition, IsTheMapsMercatorAsAUnitSquare) {
    const struct {
        double longitude;
        double latitude;
        double x;
        double y;
        const char* shows;
    } cases[] = {
        {-180, 0, 0, 0.5, "left edge on the equator"},
        {180, 0, 1, 0.5, "right edge"},
        {0, 0, 0.5, 0.5, "the middle"},
        // ln tan(45 + 22.5 deg) = 0.881374: y = 0.5 - 0.881374 / (2 pi).
        {90, 45, 0.75, 0.5 - 0.881373587019543 / (2 * std::numbers::pi), "45 N"},
        {0, kMercatorLimitDeg, 0.5, 0, "the square's top"},
        {0, -kMercatorLimitDeg, 0.5, 1, "its bottom"},
        {190, 10, 370.0 / 360.0, 0.5 - 0.175426 / (2 * std::numbers::pi), "not reduced"},
    };
    for (const auto& c : cases) {
        const auto point = WorldPosition(c.longitude, c.latitude);
        ASSERT_TRUE(point.has_value()) << c.shows;
        EXPECT_NEAR(point->x, c.x, 1e-12) << c.shows;
        EXPECT_NEAR(point->y, c.y, 1e-6) << c.shows;
        // The same projection as the fixed map's: 720 pixels across, equator on row 234.
        const auto map = MapPosition(c.longitude, c.latitude);
        // The fixed map is the unit square times 720, moved so that y = 0.5 lands on row 234.
        EXPECT_NEAR(map->x, 720 * point->x, 1e-9) << c.shows;
        EXPECT_NEAR(map->y, 234 + 720 * (point->y - 0.5), 1e-9) << c.shows;
        // And back.
        const GeoPoint place = GeoPosition(*point);
        EXPECT_NEAR(place.longitude_deg, c.longitude, 1e-9) << c.shows;
        EXPECT_NEAR(place.latitude_deg, c.latitude, 1e-9) << c.shows;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Poles and not-a-number give no point.
    EXPECT_FALSE(WorldPosition(0, 90).has_value());
    EXPECT_FALSE(WorldPosition(0, -90).has_value());
    EXPECT_FALSE(WorldPosition(nan, 0).has_value());
    EXPECT_FALSE(WorldPosition(0, nan).has_value());
}

}  // namespace
}  // namespace kestrin
