#pragma once

#include <cstdint>
#include <optional>

#include "archive/archive.h"

// The time ranges the map and the history window offer, worked out from a clock and the
// archive's ends so both windows count back the same way.
namespace kestrin {

inline constexpr std::int64_t kDayS = 86400;

// Satellite times from_s..to_s, Unix seconds, both included.
struct TimeSpan {
    std::int64_t from_s = 0;
    std::int64_t to_s = 0;

    bool operator==(const TimeSpan&) const = default;
};

enum class RangePreset { Last24Hours, Last7Days, Last30Days, All, FromTo };

// The range of a preset: the last 24 hours, 7 or 30 days up to now_s (both ends included),
// everything (no ends), or the chosen from/to as given.
TimeRange RangeOfPreset(RangePreset preset, std::int64_t now_s, const TimeSpan& from_to);

// Why a range has no span to show.
enum class NoSpan { EmptyArchive, Reversed };

struct SpanChoice {
    std::optional<TimeSpan> span;
    std::optional<NoSpan> why_none;
};

// A range closed by the archive's ends where it is open: "all" becomes the first to the last
// satellite time. None for an archive without timed beacons or a range that ends before it
// begins.
SpanChoice ClosedSpan(const TimeRange& range, const std::optional<TimeBounds>& bounds);

}  // namespace kestrin
