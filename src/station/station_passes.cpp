/*
 * Reads the station's elements and place afresh on each call and searches seven days of passes,
 * either as a printable table or as the one LOS the station should next wake at. Both entry points
 * share ReadStationOrbit, whose error text is passed on when no elements were read. They also
 * share OrbitEndText, which names where the model stopped while keeping the passes found before
 * it.
 */
#include "station/station_passes.h"

#include <algorithm>

#include "orbit/pass_text.h"
#include "session/past_passes.h"

namespace kestrin {

namespace {

// The station's elements and place for a search of its passes, or why there is none.
struct StationOrbit {
    std::optional<Elements> elements;
    Station station;
    std::string error;
};

// A missing place or an empty elements path stops before any file is read. Otherwise the file's
// own error is kept even when elements were found, and callers test only `elements`.
StationOrbit ReadStationOrbit(const StationOptions& options) {
    StationOrbit orbit;
    if (!options.place) {
        orbit.error = "no station place: set LATITUDE and LONGITUDE";
        return orbit;
    }
    if (options.elements_path.empty()) {
        orbit.error = "no elements";
        return orbit;
    }
    ElementsChoice choice = ReadElementsFile(options.elements_path, options.norad_id);
    orbit.elements = std::move(choice.elements);
    orbit.error = std::move(choice.error);
    orbit.station = OrbitStation(*options.place);
    return orbit;
}

std::string OrbitEndText(const PassSearch& search) {
    return "the orbit ends at " + PassTimeIso(search.error_s) + ": " + Sgp4ErrorText(*search.error);
}

}  // namespace

PassListing ListStationPasses(const StationOptions& options, double now_s) {
    PassListing listing;
    const StationOrbit orbit = ReadStationOrbit(options);
    if (!orbit.elements) {
        listing.error = orbit.error;
        return listing;
    }
    // The end is inclusive: with kStationPassDays 7, a now_s of 0 gives a to_s of 604799, exactly
    // seven days of seconds.
    const double to_s = now_s + kStationPassDays * 86400 - 1;
    const PassSearch search = FindPasses(Sgp4(*orbit.elements), orbit.station, now_s, to_s);
    listing.text = PassTable(search.passes, *orbit.elements, orbit.station, now_s, to_s);
    listing.old = OldElementsText(*orbit.elements, now_s);
    if (search.error) listing.error = OrbitEndText(search);
    return listing;
}

NextPass FindNextStationPass(const StationOptions& options, double now_s) {
    NextPass next;
    const StationOrbit orbit = ReadStationOrbit(options);
    if (!orbit.elements) {
        next.error = orbit.error;
        return next;
    }
    next.old = OldElementsText(*orbit.elements, now_s);
    const PassSearch search =
        FindPasses(Sgp4(*orbit.elements), orbit.station, now_s, now_s + kStationPassDays * 86400);
    std::optional<double> under_way_los_s;
    for (const Pass& pass : search.passes) {
        if (pass.always_visible) {
            // No AOS to wait for: said once, and looked at again in a day.
            next.found = true;
            next.wake_s = std::min(pass.los_s, now_s + 86400);
            next.text = NextPassText(pass);
            return next;
        }
        // A pass that has already begun is skipped, but while it is still going its LOS is
        // remembered, so the wake waits for it rather than for the next pass's LOS.
        if (pass.aos_s <= now_s) {
            if (pass.los_s > now_s) under_way_los_s = pass.los_s;
            continue;
        }
        next.found = true;
        next.wake_s = under_way_los_s.value_or(pass.los_s);
        next.text = NextPassText(pass);
        return next;
    }
    if (search.error) next.error = OrbitEndText(search);
    return next;
}

}  // namespace kestrin
