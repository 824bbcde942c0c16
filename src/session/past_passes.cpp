/*
 * Finds a station's past passes with the orbit model and counts the archive's beacons heard in
 * each. Beacon times are read once for the span from the first pass's AOS to the last pass's LOS.
 * They are split into arrival times and satellite times, sorted, and each pass then takes its
 * beacons from the sorted lists by binary search. The TimeRange overload closes open ends from the
 * archive's bounds and cuts the span to its last kLongestPastSpanS before searching.
 */
#include "session/past_passes.h"

#include <algorithm>
#include <cmath>

namespace kestrin {

Station OrbitStation(const StationPlace& place) {
    // Metres divided by 1000: 250 m becomes 0.25.
    return Station{{place.latitude_deg, place.longitude_deg, place.altitude_m / 1000},
                   place.min_elevation_deg};
}

double HeardTime(const BeaconTimes& times) {
    if (times.received_ms) return static_cast<double>(*times.received_ms) / 1000.0;
    // A beacon with neither time gives 0.
    return static_cast<double>(times.satellite_time_s.value_or(0));
}

std::vector<PastPass> CountPassBeacons(std::span<const Pass> passes,
                                       std::span<const BeaconTimes> beacons) {
    std::vector<double> live;
    std::vector<double> timed;
    for (const BeaconTimes& beacon : beacons) {
        // An arrival time wins even when a satellite time exists; a beacon with neither time lands
        // in no list.
        if (beacon.received_ms) {
            live.push_back(HeardTime(beacon));
        } else if (beacon.satellite_time_s) {
            timed.push_back(HeardTime(beacon));
        }
    }
    // Sorted lists let each pass find its beacons by lower_bound and upper_bound instead of a
    // scan.
    std::ranges::sort(live);
    std::ranges::sort(timed);

    std::vector<PastPass> counted;
    counted.reserve(passes.size());
    for (const Pass& pass : passes) {
        PastPass past{pass, 0, std::nullopt, std::nullopt};
        auto take = [&past](const std::vector<double>& times, double from_s, double to_s) {
            const auto first = std::ranges::lower_bound(times, from_s);
            const auto end = std::ranges::upper_bound(times, to_s);
            // Both ends are inclusive. Example: AOS 100.4, LOS 700.2: a satellite time of 100
            // counts, because floor(100.4) is 100, but an arrival at 100.2 does not.
            if (first >= end) return;
            past.beacons += end - first;
            // value_or lets the first take set the bounds and the second only widen them.
            past.first_s = std::min(past.first_s.value_or(*first), *first);
            past.last_s = std::max(past.last_s.value_or(*(end - 1)), *(end - 1));
        };
        take(live, pass.aos_s, pass.los_s);
        // A satellite time names its whole second, which may begin before AOS.
        take(timed, std::floor(pass.aos_s), pass.los_s);
        counted.push_back(past);
    }
    return counted;
}

ArchiveResult<PastPassSearch> FindPastPasses(Archive& archive, const Sgp4& model,
                                             const Station& station, std::int64_t from_s,
                                             std::int64_t to_s) {
    const PassSearch search =
        FindPasses(model, station, static_cast<double>(from_s), static_cast<double>(to_s));
    PastPassSearch result;
    result.span = TimeSpan{from_s, to_s};
    result.error = search.error;
    // Without passes the archive is not read; the span is still set.
    if (search.passes.empty()) return result;
    // The first and last pass may reach beyond the range; their beacons count whole.
    const auto first_s = static_cast<std::int64_t>(std::floor(search.passes.front().aos_s));
    const auto last_s = static_cast<std::int64_t>(std::ceil(search.passes.back().los_s));
    ArchiveResult<std::vector<BeaconTimes>> times = archive.BeaconTimesWithin(first_s, last_s);
    // A failed read discards the passes found and the model's error.
    if (!times) return times.Error();
    result.passes = CountPassBeacons(search.passes, *times);
    return result;
}

ArchiveResult<PastPassSearch> FindPastPasses(Archive& archive, const Sgp4& model,
                                             const Station& station, const TimeRange& range) {
    std::optional<TimeBounds> bounds;
    // The archive's bounds are read only for an open end.
    if (!range.from_s || !range.to_s) {
        ArchiveResult<std::optional<TimeBounds>> read = archive.Bounds();
        if (!read) return read.Error();
        bounds = *read;
    }
    const SpanChoice choice = ClosedSpan(range, bounds);
    // With no closed span (an empty archive behind an open end) the answer is an empty search that
    // has no span.
    if (!choice.span) return PastPassSearch{};
    TimeSpan span = *choice.span;
    const bool shortened = span.to_s - span.from_s > kLongestPastSpanS;
    // Example: a 40-day span keeps its last 31 days; to_s stays and from_s moves up.
    if (shortened) span.from_s = span.to_s - kLongestPastSpanS;
    ArchiveResult<PastPassSearch> found =
        FindPastPasses(archive, model, station, span.from_s, span.to_s);
    // Set only on success; an error carries no search.
    if (found) found->shortened = shortened;
    return found;
}

}  // namespace kestrin
