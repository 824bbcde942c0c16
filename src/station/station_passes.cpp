#include "station/station_passes.h"

#include "orbit/pass_text.h"

namespace kestrin {

namespace {

// The orbit's station from the settings' place (altitude in metres).
Station OrbitStation(const StationPlace& place) {
    return Station{{place.latitude_deg, place.longitude_deg, place.altitude_m / 1000},
                   place.min_elevation_deg};
}

}  // namespace

ElementsChoice ReadStationElements(const StationOptions& options) {
    if (options.elements_path.empty()) return {std::nullopt, "no elements"};
    return ReadElementsFile(options.elements_path, options.norad_id);
}

PassListing ListStationPasses(const StationOptions& options, double now_s) {
    PassListing listing;
    if (!options.place) {
        listing.error = "no station place: set LATITUDE and LONGITUDE";
        return listing;
    }
    const ElementsChoice choice = ReadStationElements(options);
    if (!choice.elements) {
        listing.error = choice.error;
        return listing;
    }
    const double to_s = now_s + kStationPassDays * 86400 - 1;
    const Station station = OrbitStation(*options.place);
    const PassSearch search = FindPasses(Sgp4(*choice.elements), station, now_s, to_s);
    listing.text = PassTable(search.passes, *choice.elements, station, now_s, to_s);
    listing.old = OldElementsText(*choice.elements, now_s);
    if (search.error) {
        listing.error = "the orbit ends at " + PassTimeIso(search.error_s) + ": " +
                        Sgp4ErrorText(*search.error);
    }
    return listing;
}

NextPass FindNextStationPass(const StationOptions& options, double now_s) {
    NextPass next;
    if (!options.place) {
        next.error = "no station place: set LATITUDE and LONGITUDE";
        return next;
    }
    const ElementsChoice choice = ReadStationElements(options);
    if (!choice.elements) {
        next.error = choice.error;
        return next;
    }
    next.old = OldElementsText(*choice.elements, now_s);
    const PassSearch search = FindPasses(Sgp4(*choice.elements), OrbitStation(*options.place),
                                         now_s, now_s + kStationPassDays * 86400);
    std::optional<double> under_way_los_s;
    for (const Pass& pass : search.passes) {
        if (pass.aos_s <= now_s) {
            if (pass.los_s > now_s) under_way_los_s = pass.los_s;
            continue;
        }
        next.found = true;
        next.aos_s = pass.aos_s;
        next.los_s = pass.los_s;
        next.wake_s = under_way_los_s.value_or(pass.los_s);
        next.text = NextPassText(pass);
        return next;
    }
    if (search.error) {
        next.error = "the orbit ends at " + PassTimeIso(search.error_s) + ": " +
                     Sgp4ErrorText(*search.error);
    }
    return next;
}

}  // namespace kestrin
