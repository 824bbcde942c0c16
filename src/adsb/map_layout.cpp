/*
 * Decides which aircraft pass a filter text and turns a list of reports into what the map draws.
 * AircraftFilter must Take the reports before Passes is asked: Take settles one cached verdict per
 * address, and Passes only looks it up. LayOutMap runs the filter first and then makes one
 * world-plane dot per passing report that has a position. While doing so it records each report's
 * dot index, so that every passing track can be given as dot indices instead of report indices.
 */
#include "adsb/map_layout.h"

#include <algorithm>

#include "model/ascii.h"

namespace kestrin {

// The report's own texts win when either is non-empty, and both come from it even then: a
// registration with an empty type gives an empty type, without looking in the register.
AircraftTexts TextsOf(const AircraftReport& report, const AircraftRegister& aircraft_register) {
    if (!report.registration.empty() || !report.type.empty()) {
        return {report.registration, report.type};
    }
    const RegisterEntry* entry = aircraft_register.LookupAircraft(report.address);
    if (entry == nullptr) return {};
    return {entry->registration, entry->type};
}

// wanted_ is upper-cased before the "0X" test, so "0x" typed in either case is stripped. Leading
// zeros go too, but one character is always kept: "0x00A1" gives "A1", and "000" gives "0".
AircraftFilter::AircraftFilter(std::string_view text, const AircraftRegister& aircraft_register)
    : register_(aircraft_register), wanted_(UpperCased(TrimBlanks(text))) {
    std::string_view digits = wanted_;
    if (digits.starts_with("0X")) digits.remove_prefix(2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    wanted_digits_ = digits;
}

// A verdict that has once passed stays passed, because the continue below skips it. An aircraft
// therefore passes when any one of its reports matched.
void AircraftFilter::Take(std::span<const AircraftReport> reports) {
    if (PassesAll()) return;
    // An aircraft's reports nearly always carry the same registration, so each address's last
    // one is remembered and not compared again.
    for (const AircraftReport& report : reports) {
        auto [found, first] = verdicts_.try_emplace(report.address);
        Verdict& verdict = found->second;
        // The address test runs only on an address's first report, since the address never changes
        // between its reports.
        if (first) verdict.pass = AddressText(report.address).starts_with(wanted_digits_);
        if (verdict.pass) continue;
        std::string registration = TextsOf(report, register_).registration;
        // The first report is always compared, even when its registration is empty and matches the
        // empty last_registration.
        if (!first && registration == verdict.last_registration) continue;
        verdict.pass = UpperCased(registration).find(wanted_) != std::string::npos;
        verdict.last_registration = std::move(registration);
    }
}

// An address that Take never saw fails, unless the filter is empty.
bool AircraftFilter::Passes(std::int32_t address) const {
    if (PassesAll()) return true;
    const auto found = verdicts_.find(address);
    return found != verdicts_.end() && found->second.pass;
}

MapLayout LayOutMap(std::span<const AircraftReport> reports, std::span<const Track> tracks,
                    std::string_view filter, const AircraftRegister& aircraft_register) {
    AircraftFilter passes(filter, aircraft_register);
    passes.Take(reports);

    MapLayout layout;
    layout.dots.reserve(reports.size());
    // Maps each report index to its dot index; -1 marks a report that got no dot.
    std::vector<std::int64_t> dot_of_report(reports.size(), -1);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const AircraftReport& report = reports[i];
        const std::optional<GeoPoint> place = ReportedPosition(report);
        // This counts every report without a position, including those the filter would have
        // dropped.
        if (!place) ++layout.without_position;
        if (!place || !passes.Passes(report.address)) continue;
        dot_of_report[i] = static_cast<std::int64_t>(layout.dots.size());
        layout.shown.push_back(i);
        // The poles themselves have no place on the plane; they are kept at its edge.
        const double latitude = std::clamp(place->latitude_deg, -89.999, 89.999);
        layout.dots.push_back({*WorldPosition(place->longitude_deg, latitude),
                               AltitudeColour(report.altitude_ft), report.address,
                               static_cast<std::uint32_t>(i)});
    }
    for (const Track& track : tracks) {
        if (!passes.Passes(track.address)) continue;
        layout.tracks.push_back(track);
        std::vector<std::uint32_t> indices;
        indices.reserve(track.reports.size());
        for (const std::size_t report : track.reports) {
            indices.push_back(static_cast<std::uint32_t>(dot_of_report[report]));
        }
        layout.track_dots.push_back(std::move(indices));
    }
    return layout;
}

}  // namespace kestrin
