#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

// The station's place for its passes, from the settings: LATITUDE and LONGITUDE (as sharing
// reads them), ALTITUDE and MIN_ELEVATION.
namespace kestrin {

inline constexpr double kLowestAltitudeM = -500;    // the shore of the Dead Sea is -430 m
inline constexpr double kHighestAltitudeM = 10000;  // above any mountain
// A station on a mountain sees below its horizontal plane (2 degrees below at 4,000 m); 5
// degrees below is as low as a minimum goes.
inline constexpr double kLowestMinElevationDeg = -5;
inline constexpr double kHighestMinElevationDeg = 89;

struct StationPlace {
    double latitude_deg = 0;
    double longitude_deg = 0;
    double altitude_m = 0;
    double min_elevation_deg = 0;
};

struct StationPlaceCheck {
    StationPlace place;                 // meaningful only without problems
    std::vector<std::string> problems;  // plain sentences, one per wrong or missing setting
};

// Latitude and longitude must be given; an empty ALTITUDE or MIN_ELEVATION is 0. ALTITUDE is
// metres from -500 to 10000, MIN_ELEVATION degrees from -5 to 89, both decimal numbers.
StationPlaceCheck CheckStationPlace(const Settings& settings);

// `text` as a number of `unit` within low..high into `value`; a problem sentence otherwise. An
// empty text leaves `value` as it is.
void CheckPlaceNumber(const std::string& text, const char* what, const char* unit, double low,
                      double high, double& value, std::vector<std::string>& problems);

// A decimal number as these settings take it ("12", "-3.5", "+.5"): none for anything else.
std::optional<double> ParseDecimalSetting(std::string_view text);

}  // namespace kestrin
