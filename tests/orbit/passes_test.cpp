// Passes, the ground track and the footprint of two made-up element sets (a sun-synchronous
// 500 km orbit and a 51.6 degree one) against reference values.
#include "orbit/passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/dates.h"
#include "orbit/tle.h"
#include "support/test_orbit.h"

namespace kestrin {
namespace {

using testing_support::kSunSynchronous;
constexpr std::string_view kStationOrbit =
    "1 99902U 26001B   26346.25000000  .00002000  00000-0  35000-4 0  9990\n"
    "2 99902  51.6400 210.0000 0004000 300.0000  60.0000 15.50000000 56780\n";

// The verification set's 28872 in its last hours: the model fails (its perigee below the
// ground) 106 to 120 and 19 to 35 minutes before the epoch, 2005-11-29 00:28:59, and for good
// from 52 minutes after it.
constexpr std::string_view kDecaying =
    "1 28872U 05037B   05333.02012661  .25992681  00000-0  24476-3 0  1534\n"
    "2 28872  96.4736 157.9986 0303955 244.0492 110.6523 16.46015938 10708\n";
// Geostationary, 34.7 degrees up as Munich sees it.
constexpr std::string_view kGeostationary =
    "1 99904U 26001D   26345.50000000 -.00000100  00000-0  00000-0 0  9997\n"
    "2 99904   0.0500  80.0000 0002000 120.0000  70.0000  1.00273791 12348\n";

Sgp4 Model(std::string_view text) {
    const TleParse parse = ParseTle(text);
    EXPECT_FALSE(parse.error) << parse.error->Message();
    return Sgp4(parse.sets.at(0));
}

// "2026-12-11T12:31:35.224Z" with its milliseconds.
double Time(std::string_view text) {
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    const std::size_t point = text.find('.');
    const std::string whole = std::string(text.substr(0, point)) + "Z";
    const std::optional<std::int64_t> seconds = ParseRangeTime(whole, RangeEnd::From);
    EXPECT_TRUE(seconds) << text;
    double fraction = 0;
    if (point != std::string_view::npos) {
        fraction = std::stod("0" + std::string(text.substr(point)));
    }
    return static_cast<double>(seconds.value_or(0)) + fraction;
}

struct PassCase {
    const char* name;
    std::string_view elements;
    Station station;
    const char* from;
    const char* to;
};

// Station heights in km; the same places as in pass_reference.py.
const PassCase kCases[] = {
    {"munich",
     kSunSynchronous,
     {{48.1372, 11.5753, 0.520}, 0},
     "2026-12-11T12:00:00Z",
     "2026-12-12T12:00:00Z"},
    // A minimum elevation moves rise and set, not the highest point.
    {"munich_10deg",
     kSunSynchronous,
     {{48.1372, 11.5753, 0.520}, 10},
     "2026-12-11T12:00:00Z",
     "2026-12-12T12:00:00Z"},
    // Near the pole a polar orbit passes on every revolution.
    {"svalbard",
     kSunSynchronous,
     {{78.2232, 15.6267, 0.010}, 0},
     "2026-12-11T12:00:00Z",
     "2026-12-12T00:00:00Z"},
    {"sydney",
     kStationOrbit,
     {{-33.8688, 151.2093, 0.040}, 0},
     "2026-12-12T06:00:00Z",
     "2026-12-13T06:00:00Z"},
    // The edge of a pass: half a degree, and a twentieth of a degree for 51 seconds.
    {"grazing",
     kSunSynchronous,
     {{48.1372, 6.9, 0.300}, 0},
     "2026-12-11T12:00:00Z",
     "2026-12-11T13:00:00Z"},
    {"barely",
     kSunSynchronous,
     {{48.1372, 6.2, 0.300}, 0},
     "2026-12-11T12:00:00Z",
     "2026-12-11T13:00:00Z"},
    // On the equator, high up, with a minimum elevation.
    {"quito",
     kStationOrbit,
     {{-0.1807, -78.4678, 2.850}, 5},
     "2026-12-12T06:00:00Z",
     "2026-12-13T06:00:00Z"},
    // A minimum below the horizontal plane, as a station on a mountain may set.
    {"munich_below",
     kSunSynchronous,
     {{48.1372, 11.5753, 0.520}, -3},
     "2026-12-11T14:00:00Z",
     "2026-12-11T16:00:00Z"},
    // Where the model fails before and after the range but not within it.
    {"decaying", kDecaying, {{45, 75, 0}, 0}, "2005-11-29T00:30:00Z", "2005-11-29T01:15:00Z"},
    {"decaying_early", kDecaying, {{45, 75, 0}, 0}, "2005-11-28T23:00:00Z", "2005-11-28T23:50:00Z"},
};

struct ReferencePass {
    const char* name;
    const char* aos;
    const char* tca;
    const char* los;
    double max_elevation_deg;
    double aos_azimuth_deg;
    double tca_azimuth_deg;
    double los_azimuth_deg;
};

// Made by tests/orbit/pass_reference.py: positions from python3-sgp4, its own sidereal angle,
// station and elevation, every second of the range sampled, rises and sets bisected and
// maxima searched to a microsecond.
const ReferencePass kReference[] = {
    {"munich", "2026-12-11T12:31:35.224Z", "2026-12-11T12:34:51.155Z", "2026-12-11T12:38:06.256Z",
     3.9162, 47.742, 82.825, 117.860},
    {"munich", "2026-12-11T14:03:46.510Z", "2026-12-11T14:09:31.768Z", "2026-12-11T14:15:14.979Z",
     56.1528, 16.261, 100.557, 184.632},
    {"munich", "2026-12-11T15:38:08.590Z", "2026-12-11T15:42:57.932Z", "2026-12-11T15:47:46.856Z",
     13.8286, 355.481, 298.344, 240.992},
    {"munich", "2026-12-11T23:15:29.102Z", "2026-12-11T23:18:40.420Z", "2026-12-11T23:21:51.869Z",
     4.0439, 86.834, 52.529, 18.329},
    {"munich", "2026-12-12T00:45:55.753Z", "2026-12-12T00:51:31.907Z", "2026-12-12T00:57:10.076Z",
     41.9068, 148.993, 71.091, 353.478},
    {"munich", "2026-12-12T02:20:33.708Z", "2026-12-12T02:25:36.361Z", "2026-12-12T02:30:41.296Z",
     16.0229, 206.448, 268.637, 330.925},
    {"munich_10deg", "2026-12-11T14:05:53.185Z", "2026-12-11T14:09:31.768Z",
     "2026-12-11T14:13:09.274Z", 56.1528, 20.950, 100.557, 180.079},
    {"munich_10deg", "2026-12-11T15:41:02.055Z", "2026-12-11T15:42:57.932Z",
     "2026-12-11T15:44:53.697Z", 13.8286, 330.025, 298.344, 266.624},
    {"munich_10deg", "2026-12-12T00:48:03.351Z", "2026-12-12T00:51:31.907Z",
     "2026-12-12T00:55:01.545Z", 41.9068, 142.308, 71.091, 359.994},
    {"munich_10deg", "2026-12-12T02:23:16.103Z", "2026-12-12T02:25:36.361Z",
     "2026-12-12T02:27:57.232Z", 16.0229, 228.869, 268.637, 308.417},
    {"svalbard", "2026-12-11T12:21:35.474Z", "2026-12-11T12:26:44.687Z", "2026-12-11T12:31:53.216Z",
     16.6469, 11.799, 75.079, 138.325},
    {"svalbard", "2026-12-11T13:55:59.281Z", "2026-12-11T14:01:36.974Z", "2026-12-11T14:07:13.859Z",
     33.0778, 22.023, 98.383, 174.691},
    {"svalbard", "2026-12-11T15:30:11.309Z", "2026-12-11T15:35:58.970Z", "2026-12-11T15:41:46.003Z",
     70.2774, 33.572, 121.300, 208.966},
    {"svalbard", "2026-12-11T17:04:10.156Z", "2026-12-11T17:09:55.698Z", "2026-12-11T17:15:40.997Z",
     64.3608, 47.710, 324.118, 240.479},
    {"svalbard", "2026-12-11T18:37:54.755Z", "2026-12-11T18:43:35.272Z", "2026-12-11T18:49:15.964Z",
     45.6775, 65.668, 346.991, 268.302},
    {"svalbard", "2026-12-11T20:11:28.393Z", "2026-12-11T20:17:08.250Z", "2026-12-11T20:22:48.695Z",
     44.7012, 88.287, 9.913, 291.569},
    {"svalbard", "2026-12-11T21:45:02.184Z", "2026-12-11T21:50:46.270Z", "2026-12-11T21:56:31.394Z",
     60.3501, 115.545, 32.804, 310.124},
    {"svalbard", "2026-12-11T23:18:53.491Z", "2026-12-11T23:24:40.158Z", "2026-12-11T23:30:28.277Z",
     77.1077, 146.635, 235.643, 324.713},
    {"sydney", "2026-12-12T11:29:32.155Z", "2026-12-12T11:34:26.855Z", "2026-12-12T11:39:24.299Z",
     18.4512, 346.976, 52.038, 116.713},
    {"sydney", "2026-12-12T13:05:40.792Z", "2026-12-12T13:10:59.981Z", "2026-12-12T13:16:22.433Z",
     33.4184, 294.659, 217.795, 140.864},
    {"sydney", "2026-12-12T14:44:39.849Z", "2026-12-12T14:48:36.192Z", "2026-12-12T14:52:33.344Z",
     6.8982, 246.075, 199.826, 153.577},
    {"sydney", "2026-12-12T16:24:14.036Z", "2026-12-12T16:27:01.895Z", "2026-12-12T16:29:49.655Z",
     2.8058, 209.664, 178.727, 147.783},
    {"sydney", "2026-12-12T18:01:14.093Z", "2026-12-12T18:05:23.855Z", "2026-12-12T18:09:32.261Z",
     8.1297, 207.356, 157.864, 108.341},
    {"sydney", "2026-12-12T19:37:25.944Z", "2026-12-12T19:42:52.532Z", "2026-12-12T19:48:14.965Z",
     43.6760, 221.315, 140.317, 59.403},
    {"sydney", "2026-12-12T21:14:38.479Z", "2026-12-12T21:19:18.396Z", "2026-12-12T21:23:55.771Z",
     13.6804, 247.711, 306.454, 5.601},
    {"grazing", "2026-12-11T12:33:25.182Z", "2026-12-11T12:34:42.697Z", "2026-12-11T12:36:00.079Z",
     0.5191, 65.868, 79.109, 92.341},
    {"barely", "2026-12-11T12:34:15.579Z", "2026-12-11T12:34:41.113Z", "2026-12-11T12:35:06.630Z",
     0.0551, 74.208, 78.541, 82.873},
    {"quito", "2026-12-12T13:40:02.828Z", "2026-12-12T13:44:15.386Z", "2026-12-12T13:48:27.152Z",
     82.1729, 217.099, 305.313, 33.690},
    {"quito", "2026-12-13T01:15:57.934Z", "2026-12-13T01:20:08.562Z", "2026-12-13T01:24:19.912Z",
     57.3170, 332.494, 54.682, 136.696},
    {"munich_below", "2026-12-11T14:02:55.932Z", "2026-12-11T14:09:31.768Z",
     "2026-12-11T14:16:05.186Z", 56.1528, 15.098, 100.557, 185.721},
    {"munich_below", "2026-12-11T15:37:10.692Z", "2026-12-11T15:42:57.932Z",
     "2026-12-11T15:48:44.708Z", 13.8286, 0.106, 298.344, 236.284},
    {"decaying", "2005-11-29T00:36:30.216Z", "2005-11-29T00:40:56.563Z", "2005-11-29T00:45:43.304Z",
     67.4616, 172.617, 259.747, 346.862},
    {"decaying_early", "2005-11-28T23:11:19.233Z", "2005-11-28T23:14:38.436Z",
     "2005-11-28T23:18:02.989Z", 6.5290, 107.392, 62.387, 18.165},
};

double AngleBetween(double a_deg, double b_deg) {
    return std::fabs(std::remainder(a_deg - b_deg, 360.0));
}

TEST(FindPasses, MatchesTheReferenceToASecondAndATenthOfADegree) {
    for (const PassCase& c : kCases) {
        const Sgp4 model = Model(c.elements);
        const PassSearch search = FindPasses(model, c.station, Time(c.from), Time(c.to));
        ASSERT_FALSE(search.error) << c.name;
        std::vector<ReferencePass> expected;
        for (const ReferencePass& pass : kReference) {
            if (std::string_view(pass.name) == c.name) expected.push_back(pass);
        }
        ASSERT_EQ(search.passes.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Pass& pass = search.passes[i];
            const ReferencePass& want = expected[i];
            const std::string where = std::string(c.name) + " at " + want.tca;
            EXPECT_NEAR(pass.aos_s, Time(want.aos), 1.0) << where;
            EXPECT_NEAR(pass.tca_s, Time(want.tca), 1.0) << where;
            EXPECT_NEAR(pass.los_s, Time(want.los), 1.0) << where;
            EXPECT_NEAR(pass.max_elevation_deg, want.max_elevation_deg, 0.1) << where;
            EXPECT_LE(AngleBetween(pass.aos_azimuth_deg, want.aos_azimuth_deg), 0.1) << where;
            EXPECT_LE(AngleBetween(pass.tca_azimuth_deg, want.tca_azimuth_deg), 0.1) << where;
            EXPECT_LE(AngleBetween(pass.los_azimuth_deg, want.los_azimuth_deg), 0.1) << where;
        }
    }
}

TEST(FindPasses, KeepsAPassInProgressWhole) {
    // From the middle of Munich's high pass: its rise lies before the range.
    const Sgp4 model = Model(kSunSynchronous);
    const Station munich{{48.1372, 11.5753, 0.520}, 0};
    const PassSearch search =
        FindPasses(model, munich, Time("2026-12-11T14:09:00Z"), Time("2026-12-11T14:10:00Z"));
    ASSERT_EQ(search.passes.size(), 1u);
    EXPECT_NEAR(search.passes[0].aos_s, Time("2026-12-11T14:03:46.510Z"), 1.0);
    EXPECT_NEAR(search.passes[0].los_s, Time("2026-12-11T14:15:14.979Z"), 1.0);
}

TEST(FindPasses, StopsWhereTheModelFirstFailsWithinTheRange) {
    // The first failing times are pass_reference.py's, bisected with python3-sgp4.
    const Sgp4 down = Model(
        "1 99903U 26001C   26345.50000000  .05000000  00000-0  50000-1 0  9995\n"
        "2 99903  51.6000 120.0000 0010000  80.0000 280.0000 16.20000000 12345\n");
    const Sgp4 decaying = Model(kDecaying);
    const Station munich{{48.1372, 11.5753, 0.520}, 0};
    const Station steppe{{45, 75, 0}, 0};
    struct Case {
        const char* what;
        const Sgp4& model;
        Station station;
        const char* from;
        const char* to;
        Sgp4Error error;
        const char* first_failing;
        std::vector<const char*> aos;  // of the passes before it
    };
    const Case cases[] = {
        // Heavy drag on a 200 km orbit brings it down in hours.
        {"drag",
         down,
         munich,
         "2026-12-11T12:00:00Z",
         "2027-01-10T12:00:00Z",
         Sgp4Error::MeanEccentricity,
         "2026-12-11T17:06:56.638Z",
         {}},
        // The pass within the range is kept; the failure that follows it ends the search.
        {"after a pass",
         decaying,
         steppe,
         "2005-11-29T00:30:00Z",
         "2005-11-29T03:00:00Z",
         Sgp4Error::Decayed,
         "2005-11-29T01:20:29.126Z",
         {"2005-11-29T00:36:30.216Z"}},
        // The failure before the epoch ends the search too, once it lies within the range.
        {"before the epoch",
         decaying,
         steppe,
         "2005-11-28T23:00:00Z",
         "2005-11-29T01:00:00Z",
         Sgp4Error::Decayed,
         "2005-11-28T23:53:01.764Z",
         {"2005-11-28T23:11:19.233Z"}},
        // A range that starts where the model fails ends at its start.
        {"from a failing time",
         decaying,
         steppe,
         "2005-11-28T23:55:00Z",
         "2005-11-29T01:00:00Z",
         Sgp4Error::Decayed,
         "2005-11-28T23:55:00Z",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PassSearch search = FindPasses(c.model, c.station, Time(c.from), Time(c.to));
        ASSERT_TRUE(search.error);
        EXPECT_EQ(*search.error, c.error);
        EXPECT_NEAR(search.error_s, Time(c.first_failing), 0.01);
        ASSERT_EQ(search.passes.size(), c.aos.size());
        for (std::size_t i = 0; i < c.aos.size(); ++i) {
            EXPECT_NEAR(search.passes[i].aos_s, Time(c.aos[i]), 1.0);
        }
    }
}

TEST(FindPasses, ASatelliteAboveTheMinimumThroughoutIsOnePassSpanningTheRange) {
    // pass_reference.py: over these three days the elevation stays within 34.666 and
    // 34.786 degrees, highest at 2026-12-14T03:46:31Z; the azimuth is 182.393 degrees at the
    // start, 182.418 there and 182.357 at the end.
    const Sgp4 model = Model(kGeostationary);
    const double from = Time("2026-12-11T12:00:00Z");
    const double to = Time("2026-12-14T12:00:00Z");
    const PassSearch search = FindPasses(model, {{48.1372, 11.5753, 0.520}, 0}, from, to);
    ASSERT_FALSE(search.error);
    ASSERT_EQ(search.passes.size(), 1u);
    const Pass& pass = search.passes[0];
    EXPECT_TRUE(pass.always_visible);
    EXPECT_EQ(pass.aos_s, from);
    EXPECT_EQ(pass.los_s, to);
    EXPECT_NEAR(pass.max_elevation_deg, 34.7861, 1e-3);
    EXPECT_NEAR(pass.tca_s, Time("2026-12-14T03:46:31.385Z"), 60);
    EXPECT_NEAR(pass.aos_azimuth_deg, 182.393, 1e-3);
    EXPECT_NEAR(pass.tca_azimuth_deg, 182.418, 1e-3);
    EXPECT_NEAR(pass.los_azimuth_deg, 182.357, 1e-3);

    // Never above a higher minimum: no passes.
    const PassSearch above_40 = FindPasses(model, {{48.1372, 11.5753, 0.520}, 40}, from, to);
    EXPECT_FALSE(above_40.error);
    EXPECT_TRUE(above_40.passes.empty());

    // An ordinary pass is not marked.
    const PassSearch leo = FindPasses(Model(kSunSynchronous), {{48.1372, 11.5753, 0.520}, 0},
                                      Time("2026-12-11T14:00:00Z"), Time("2026-12-11T14:30:00Z"));
    ASSERT_EQ(leo.passes.size(), 1u);
    EXPECT_FALSE(leo.passes[0].always_visible);
}

struct ReferencePoint {
    const char* time;
    double latitude_deg;
    double longitude_deg;
    double altitude_km;
};

// pass_reference.py as well: python3-sgp4's position, geodetic by Bowring's iteration.
const ReferencePoint kTrack[] = {
    {"2026-12-11T12:00:00Z", -0.258392, -140.182547, 507.5370},
    {"2026-12-11T12:20:00Z", 74.169737, -172.716808, 510.3193},
    {"2026-12-12T03:07:30Z", -26.424661, 169.183365, 520.9662},
};

TEST(FindGroundTrack, GivesTheSubSatellitePointAtEveryStep) {
    const Sgp4 model = Model(kSunSynchronous);
    for (const ReferencePoint& point : kTrack) {
        const double t = Time(point.time);
        const GroundTrack track = FindGroundTrack(model, t, t, 60);
        ASSERT_EQ(track.points.size(), 1u);
        EXPECT_EQ(track.points[0].time_s, t);
        EXPECT_NEAR(track.points[0].latitude_deg, point.latitude_deg, 1e-5) << point.time;
        EXPECT_NEAR(track.points[0].longitude_deg, point.longitude_deg, 1e-5) << point.time;
        EXPECT_NEAR(track.points[0].altitude_km, point.altitude_km, 1e-3) << point.time;
    }
    const double from = Time("2026-12-11T12:00:00Z");
    const GroundTrack day = FindGroundTrack(model, from, from + 86400, 30);
    ASSERT_EQ(day.points.size(), 2881u);  // both ends
    EXPECT_EQ(day.points.back().time_s, from + 86400);
    for (const TrackPoint& point : day.points) {
        // A 97.5 degree orbit reaches 82.5 degrees of latitude, geodetic a little more.
        EXPECT_LE(std::fabs(point.latitude_deg), 82.8);
        EXPECT_GT(point.altitude_km, 480);
        EXPECT_LT(point.altitude_km, 560);
    }
    EXPECT_TRUE(FindGroundTrack(model, from, from + 60, 0).points.empty());

    // Where the model fails, to the second between two points an hour apart (the first
    // failing time from python3-sgp4, as pass_reference.py bisects it).
    const GroundTrack down = FindGroundTrack(
        Model("1 99903U 26001C   26345.50000000  .05000000  00000-0  50000-1 0  9995\n"
              "2 99903  51.6000 120.0000 0010000  80.0000 280.0000 16.20000000 12345\n"),
        from, from + 86400, 3600);
    ASSERT_TRUE(down.error);
    EXPECT_EQ(down.points.size(), 6u);  // 12:00 to 17:00
    EXPECT_NEAR(down.error_s, Time("2026-12-11T17:06:56.638Z"), 0.01);
}

TEST(Footprint, RadiusIsWhereTheLineOfSightGrazesTheGround) {
    // Over the equator at 500 km: acos(6378.137 / 6878.137) = 21.98133 degrees, 2446.950 km.
    const Footprint low = FootprintOf(Vector3{6878.137, 0, 0});
    EXPECT_NEAR(low.centre.latitude_deg, 0, 1e-9);
    EXPECT_NEAR(low.altitude_km, 500, 1e-6);
    EXPECT_NEAR(low.radius_deg, 21.98133, 1e-5);
    EXPECT_NEAR(low.radius_km, 2446.950, 1e-3);

    // The outline's points lie at the radius from the centre, also around the pole and across
    // the date line.
    for (const Vector3& place : {Vector3{-6878.137, 10, 0}, Vector3{0, 600, 6900}}) {
        const Footprint footprint = FootprintOf(place);
        const std::vector<GroundPoint> outline = footprint.Outline(36);
        ASSERT_EQ(outline.size(), 36u);
        const double lat1 = footprint.centre.latitude_deg * std::numbers::pi / 180;
        for (const GroundPoint& point : outline) {
            EXPECT_LE(std::fabs(point.longitude_deg), 180);
            const double lat2 = point.latitude_deg * std::numbers::pi / 180;
            const double dlon =
                (point.longitude_deg - footprint.centre.longitude_deg) * std::numbers::pi / 180;
            const double angle = std::acos(std::sin(lat1) * std::sin(lat2) +
                                           std::cos(lat1) * std::cos(lat2) * std::cos(dlon));
            EXPECT_NEAR(angle * 180 / std::numbers::pi, footprint.radius_deg, 1e-9);
        }
    }
}

TEST(Footprint, TellsPlacesInsideFromPlacesOutside) {
    const Sgp4 model = Model(kSunSynchronous);
    const double t = Time("2026-12-11T12:20:00Z");
    // The sub-satellite point then, and the footprint's radius, 22 degrees at 510 km.
    const double latitude = 74.169737;
    const double longitude = -172.716808;
    struct Case {
        const char* what;
        Geodetic place;
        bool inside;
    };
    const Case cases[] = {
        {"below the satellite", {latitude, longitude, 0}, true},
        {"20 degrees south", {latitude - 20, longitude, 0}, true},
        {"23 degrees south", {latitude - 23, longitude, 0}, false},
        // Across the pole: 16 degrees to the pole and 4 beyond it.
        {"across the pole", {86, longitude + 180, 0}, true},
        {"the other side of the Earth", {-latitude, longitude + 180, 0}, false},
        // An aircraft at 11 km sees 3.4 degrees beyond the ground's horizon.
        {"an aircraft beyond the ground's edge", {latitude - 23, longitude, 11}, true},
    };
    for (const Case& c : cases) {
        const std::optional<bool> inside = IsInFootprint(model, t, c.place);
        ASSERT_TRUE(inside) << c.what;
        EXPECT_EQ(*inside, c.inside) << c.what;
    }
}

}  // namespace
}  // namespace kestrin
