#pragma once

#include <optional>
#include <string>

#include "orbit/tle.h"
#include "settings/station_place.h"
#include "station/options.h"

// The station's orbit: its elements, read again whenever wanted (a fetch may have replaced
// them), and its passes as kestrin-station --passes prints them.
namespace kestrin {

inline constexpr double kStationPassDays = 7;

struct PassListing {
    std::string text;                // the table, as kestrin-decode --passes prints it
    std::optional<std::string> old;  // the elements are old
    std::string error;               // no table: no elements, no place, or the model failed
};

// The passes of the next 7 days from `now_s`.
PassListing ListStationPasses(const StationOptions& options, double now_s);

// The first pass whose AOS comes after `now_s`, within 7 days, or one always above the
// minimum elevation for the 7 days. (This header keeps the orbit's
// Station apart from the program's Station class.)
struct NextPass {
    bool found = false;  // false: none within 7 days, or an error
    // The LOS to wait for: the next pass's, or that of a pass under way at `now_s`; a day on
    // for a satellite always above the minimum elevation.
    double wake_s = 0;
    std::string text;                // for the log: AOS, maximum elevation, LOS
    std::optional<std::string> old;  // the elements are old
    std::string error;               // no elements, no place, or the model failed
};
NextPass FindNextStationPass(const StationOptions& options, double now_s);

}  // namespace kestrin
