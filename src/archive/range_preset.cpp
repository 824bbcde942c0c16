/*
 * Turns a preset into a time range counted back from now_s, and closes an open range with the
 * archive's first and last satellite times. For example, Last24Hours at now_s 100000 gives
 * 13600..100000.
 */
#include "archive/range_preset.h"

namespace kestrin {

TimeRange RangeOfPreset(RangePreset preset, std::int64_t now_s, const TimeSpan& from_to) {
    const auto last = [now_s](std::int64_t seconds) { return TimeRange{now_s - seconds, now_s}; };
    switch (preset) {
        case RangePreset::Last24Hours:
            return last(kDayS);
        case RangePreset::Last7Days:
            return last(7 * kDayS);
        case RangePreset::Last30Days:
            return last(30 * kDayS);
        case RangePreset::FromTo:
            return TimeRange{from_to.from_s, from_to.to_s};
        case RangePreset::All:
            break;
    }
    return TimeRange{};
}

SpanChoice ClosedSpan(const TimeRange& range, const std::optional<TimeBounds>& bounds) {
    // Only an open end needs bounds. A range with both ends given passes without them, and the
    // zero defaults are then never used.
    if ((!range.from_s || !range.to_s) && !bounds) return {std::nullopt, NoSpan::EmptyArchive};
    const TimeSpan span{range.from_s.value_or(bounds ? bounds->first_s : 0),
                        range.to_s.value_or(bounds ? bounds->last_s : 0)};
    // A from/to whose end comes before its start is refused here rather than swapped.
    if (span.to_s < span.from_s) return {std::nullopt, NoSpan::Reversed};
    return {span, std::nullopt};
}

}  // namespace kestrin
