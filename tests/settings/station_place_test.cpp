#include "settings/station_place.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin {
namespace {

TEST(CheckStationPlace, ReadsThePlaceAndNamesEveryWrongSetting) {
    struct Case {
        const char* latitude;
        const char* longitude;
        const char* altitude;
        const char* min_elevation;
        StationPlace place;
        const char* problem;  // empty: none
    };
    const Case cases[] = {
        {"48.1372", "11.5753", "520", "5", {48.1372, 11.5753, 520, 5}, ""},
        // Hemisphere letters as sharing takes them; empty altitude and elevation are 0.
        {"33.8688S", "151.2093 E", "", " ", {-33.8688, 151.2093, 0, 0}, ""},
        {"-0.18", "-78.47", "+2850.5", "0", {-0.18, -78.47, 2850.5, 0}, ""},
        {"", "11", "", "", {}, "Passes need the station's latitude."},
        {"48", "", "", "", {}, "Passes need the station's longitude."},
        {"91", "11", "", "", {}, "The latitude 91 is outside -90..90 degrees."},
        {"48", "11", "high", "", {}, "The altitude \"high\" is not a number of metres."},
        {"48", "11", "1e3", "", {}, "The altitude \"1e3\" is not a number of metres."},
        {"48", "11", "12000", "", {}, "The altitude 12000 is outside -500..10000 metres."},
        // Down to 5 degrees below the horizontal plane, for a station on a mountain.
        {"48", "11", "", "-5", {48, 11, 0, -5}, ""},
        {"48", "11", "", "-5.5", {}, "The minimum elevation -5.5 is outside -5..89 degrees."},
        {"48", "11", "", "89.5", {}, "The minimum elevation 89.5 is outside -5..89 degrees."},
        {"48", "11", "", "5,5", {}, "The minimum elevation \"5,5\" is not a number of degrees."},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.latitude = c.latitude;
        settings.longitude = c.longitude;
        settings.altitude = c.altitude;
        settings.min_elevation = c.min_elevation;
        const StationPlaceCheck check = CheckStationPlace(settings);
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(check.problems.empty()) << c.latitude << ": " << check.problems.front();
            EXPECT_DOUBLE_EQ(check.place.latitude_deg, c.place.latitude_deg);
            EXPECT_DOUBLE_EQ(check.place.longitude_deg, c.place.longitude_deg);
            EXPECT_DOUBLE_EQ(check.place.altitude_m, c.place.altitude_m);
            EXPECT_DOUBLE_EQ(check.place.min_elevation_deg, c.place.min_elevation_deg);
        } else {
            ASSERT_EQ(check.problems.size(), 1u) << c.problem;
            EXPECT_EQ(check.problems.front(), c.problem);
        }
    }
}

}  // namespace
}  // namespace kestrin
