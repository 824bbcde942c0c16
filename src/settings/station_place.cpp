/*
 * Reads the station's place for its passes. CheckStationPlace takes latitude and longitude from
 * CheckSharing and keeps only those fields' problems. Sharing requires them only when it is on, so
 * missing-value sentences are added here. Altitude and minimum elevation are checked with
 * CheckPlaceNumber. ParseDecimalSetting is the strict decimal parser shared with the sharing
 * check's degrees.
 */
#include "settings/station_place.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "model/ascii.h"
#include "model/numbers.h"
#include "settings/sharing.h"

namespace kestrin {

void CheckPlaceNumber(const std::string& text, const char* what, const char* unit, double low,
                      double high, double& value, std::vector<std::string>& problems) {
    // An empty text returns before any problem, so `value` keeps its default.
    if (TrimBlanks(text).empty()) return;
    const std::optional<double> parsed = ParseDecimalSetting(text);
    if (!parsed) {
        problems.push_back(std::string("The ") + what + " \"" + text + "\" is not a number of " +
                           unit + ".");
        return;
    }
    // The ends of the range are accepted, and the negated test also turns a NaN into a problem.
    if (!(*parsed >= low && *parsed <= high)) {
        problems.push_back(std::string("The ") + what + " " + NumberText(*parsed) + " is outside " +
                           NumberText(low) + ".." + NumberText(high) + " " + unit + ".");
        return;
    }
    value = *parsed;
}

std::optional<double> ParseDecimalSetting(std::string_view setting) {
    std::string_view text = TrimBlanks(setting);
    // from_chars accepts a leading '-' but no '+', hence the plus is stripped first; "+.5" becomes
    // ".5" and parses as 0.5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    // Digits and one point only: no exponents, no "inf" or "nan", no decimal comma.
    if (digits.empty() || digits == "." || std::count(digits.begin(), digits.end(), '.') > 1 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return std::nullopt;
    }
    double value = 0;
    // from_chars ignores the locale, so a point is always the decimal separator. The end test
    // refuses anything it left unread.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

StationPlaceCheck CheckStationPlace(const Settings& settings) {
    StationPlaceCheck check;
    // The sharing check reads the degrees the same way for the same keys; its other problems
    // are sharing's own.
    const SharingCheck sharing = CheckSharing(settings);
    // When URLs are given and latitude is empty, the sharing sentence comes through here, and the
    // test below adds a second one.
    for (const SharingProblem& problem : sharing.problems) {
        if (problem.field == SharingField::Latitude || problem.field == SharingField::Longitude) {
            check.problems.push_back(problem.message);
        }
    }
    if (TrimBlanks(settings.latitude).empty()) {
        check.problems.push_back("Passes need the station's latitude.");
    }
    if (TrimBlanks(settings.longitude).empty()) {
        check.problems.push_back("Passes need the station's longitude.");
    }
    // Copied even when there were problems, in which case the defaults may remain;
    // StationPlaceCheck marks the place meaningful only without problems.
    check.place.latitude_deg = sharing.sharing.station.latitude_deg;
    check.place.longitude_deg = sharing.sharing.station.longitude_deg;
    CheckPlaceNumber(settings.altitude, "altitude", "metres", kLowestAltitudeM, kHighestAltitudeM,
                     check.place.altitude_m, check.problems);
    CheckPlaceNumber(settings.min_elevation, "minimum elevation", "degrees", kLowestMinElevationDeg,
                     kHighestMinElevationDeg, check.place.min_elevation_deg, check.problems);
    return check;
}

}  // namespace kestrin
