/*
 * Checks the Earth model against known values: the sidereal angle at a reference instant and a day
 * later, earth-fixed positions at points where the ellipsoid gives exact coordinates, round trips
 * through both conversions, and an Observer's look angles. Distances are in km and Geodetic angles
 * in degrees, while the sidereal angle comes in radians.
 */
#include "orbit/earth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kestrin {
namespace {

// 946728000 is the Unix time of the reference instant. Adding 86400 s gives 280.46061837 +
// 360.98564736629 = 641.44626573629 degrees, which fmod reduces to 281.44626573629. This matches
// only if the function wraps its result into one turn.
TEST(GreenwichSiderealAngle, MatchesThePublishedValues) {
    // At 2000-01-01 12:00 UT1 the angle is 280.46061837 degrees (IAU 1982); a mean solar
    // day later it has turned 360.98564736629 degrees.
    EXPECT_NEAR(GreenwichSiderealAngle(946728000) * 180 / std::numbers::pi, 280.46061837, 1e-7);
    EXPECT_NEAR(GreenwichSiderealAngle(946728000 + 86400) * 180 / std::numbers::pi,
                std::fmod(280.46061837 + 360.98564736629, 360), 1e-7);
}

TEST(Geodetic, KnowsTheEllipsoid) {
    struct Case {
        Geodetic place;
        Vector3 earth_fixed_km;
    };
    // Fields are latitude, longitude and height. On the equator x is the equatorial radius,
    // 6378.137 km, and 1 km of height at longitude 90 gives y = 6379.137. The south pole 500 km up
    // lies at minus the semi-minor axis minus 500.
    const Case cases[] = {
        {{0, 0, 0}, {6378.137, 0, 0}},
        {{0, 90, 1}, {0, 6379.137, 0}},
        {{90, 0, 0}, {0, 0, 6356.752314245}},  // the semi-minor axis
        {{-90, 0, 500}, {0, 0, -6856.752314245}},
    };
    for (const Case& c : cases) {
        const Vector3 p = EarthFixedOfGeodetic(c.place);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.earth_fixed_km[i], 1e-6);
    }
    // And back, for places from the ground to a high orbit, near the poles as well.
    for (const Geodetic& place :
         {Geodetic{48.1372, 11.5753, 0.52}, Geodetic{-33.87, 151.2, 550},
          Geodetic{89.99, -120, 800}, Geodetic{-89.5, 45, 0}, Geodetic{0.01, 179.9, 35786}}) {
        // The tolerances are 1e-9 degrees and 1e-6 km, including 89.99 degrees of latitude and a
        // height of 35786 km.
        const Geodetic back = GeodeticOfEarthFixed(EarthFixedOfGeodetic(place));
        EXPECT_NEAR(back.latitude_deg, place.latitude_deg, 1e-9);
        EXPECT_NEAR(back.longitude_deg, place.longitude_deg, 1e-9);
        EXPECT_NEAR(back.height_km, place.height_km, 1e-6);
    }
}

TEST(Observer, LooksFromTheStationsHorizon) {
    const Observer station({45, 10, 0});
    // A point 500 km up along the station's normal must appear at elevation 90 and range 500.
    const Vector3 overhead = EarthFixedOfGeodetic({45, 10, 500});
    EXPECT_NEAR(station.Look(overhead).elevation_deg, 90, 1e-9);
    EXPECT_NEAR(station.Look(overhead).range_km, 500, 1e-9);
    // Due north and due east along the horizontal plane.
    const Vector3 p = station.Position();
    const double s = std::sin(45 * std::numbers::pi / 180);
    const double c = std::cos(10 * std::numbers::pi / 180);
    const double n = std::sin(10 * std::numbers::pi / 180);
    // s is sin 45, which equals cos 45, so it also serves as the z factor. This gives 100 km along
    // the local north vector (-sin lat cos lon, -sin lat sin lon, cos lat).
    const Vector3 north{p[0] - 100 * s * c, p[1] - 100 * s * n, p[2] + 100 * s};
    const Vector3 east{p[0] - 100 * n, p[1] + 100 * c, p[2]};
    // North may come out as 0 or as 360, and remainder maps both to 0.
    EXPECT_NEAR(std::remainder(station.Look(north).azimuth_deg, 360), 0, 1e-9);
    EXPECT_NEAR(station.Look(north).elevation_deg, 0, 1e-9);
    EXPECT_NEAR(station.Look(east).azimuth_deg, 90, 1e-9);
    EXPECT_NEAR(station.Look(east).range_km, 100, 1e-9);
}

}  // namespace
}  // namespace kestrin
