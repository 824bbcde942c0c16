#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive.h"
#include "archive/range_preset.h"
#include "orbit/passes.h"
#include "settings/station_place.h"

// The passes of a time gone by, each with the beacons the archive holds from it.
namespace kestrin {

// The orbit's station at the settings' place (whose altitude is in metres).
Station OrbitStation(const StationPlace& place);

struct PastPass {
    Pass pass;
    std::int64_t beacons = 0;
    // The first and the last beacon's time, Unix seconds; none without beacons.
    std::optional<double> first_s;
    std::optional<double> last_s;
};

// When a beacon was heard: its arrival when it came live (the satellite's clock may be
// wrong), else its satellite time.
double HeardTime(const BeaconTimes& times);

// Counts each beacon in the pass it was heard in: an arrival within AOS..LOS, or a satellite
// time (whole seconds) within the second of AOS..LOS. Beacons without any time, and those
// between passes, are counted in none. `passes` in time order.
std::vector<PastPass> CountPassBeacons(std::span<const Pass> passes,
                                       std::span<const BeaconTimes> beacons);

// A longer range keeps its last month: passes are searched second by second, and a month
// of them is more than anyone reads.
inline constexpr std::int64_t kLongestPastSpanS = 31 * kDayS;

struct PastPassSearch {
    std::vector<PastPass> passes;
    std::optional<Sgp4Error> error;  // the model failed; the passes before it are kept
    std::optional<TimeSpan> span;    // what was searched; none for an empty archive
    bool shortened = false;          // the range was longer than kLongestPastSpanS
};

// The passes over `station` that touch from_s..to_s, with their beacons from `archive`.
ArchiveResult<PastPassSearch> FindPastPasses(Archive& archive, const Sgp4& model,
                                             const Station& station, std::int64_t from_s,
                                             std::int64_t to_s);
// The same for a range whose open ends are the archive's first and last satellite time.
ArchiveResult<PastPassSearch> FindPastPasses(Archive& archive, const Sgp4& model,
                                             const Station& station, const TimeRange& range);

}  // namespace kestrin
