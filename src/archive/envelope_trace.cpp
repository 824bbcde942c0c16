/*
 * Turns an Envelope's per-column minima and maxima into what the chart draws, and finds columns by
 * time. ColumnSeconds gives the real-valued column width that ColumnMiddle and ColumnAt build on,
 * while ColumnStart gives a column's first whole second. TraceEnvelope walks each value's columns
 * with beacons. It joins neighbours separated by no more than the join gap into one line, breaks
 * the line with a NaN point elsewhere, and marks columns with no joined neighbour by dots.
 */
#include "archive/envelope_trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestrin {

double ColumnSeconds(const Envelope& envelope) {
    // Example: from_s 0, to_s 599 and 6 columns give 100 s per column; the +1 counts to_s itself.
    return (static_cast<double>(envelope.to_s - envelope.from_s) + 1) / envelope.column_count;
}

double ColumnMiddle(const Envelope& envelope, std::size_t column) {
    return static_cast<double>(envelope.from_s) +
           (static_cast<double>(column) + 0.5) * ColumnSeconds(envelope);
}

std::int64_t ColumnStart(const Envelope& envelope, std::int64_t column) {
    const std::int64_t span = envelope.to_s - envelope.from_s + 1;
    const std::int64_t columns = envelope.column_count;
    // (a + b - 1) / b rounds the division up for a non-negative column: a span of 10 in 3 columns
    // starts column 1 at from_s + 4.
    return envelope.from_s + (column * span + columns - 1) / columns;
}

bool HasValue(const EnvelopeColumn& column) {
    return !std::isnan(column.min) || !std::isnan(column.max);
}

std::int64_t ColumnAt(const Envelope& envelope, double time_s) {
    return static_cast<std::int64_t>(
        std::floor((time_s - static_cast<double>(envelope.from_s)) / ColumnSeconds(envelope)));
}

std::optional<std::int64_t> NearestFilledColumn(const Envelope& envelope, std::int64_t column,
                                                std::int64_t reach) {
    const auto has_beacons = [&](std::int64_t at) {
        if (at < 0 || at >= envelope.column_count) return false;
        return std::any_of(envelope.values.begin(), envelope.values.end(), [&](const auto& value) {
            return HasValue(value.columns[static_cast<std::size_t>(at)]);
        });
    };
    // At distance 0 both checks test the same column; after that the left side is tried first,
    // which settles ties.
    for (std::int64_t distance = 0; distance <= reach; ++distance) {
        if (has_beacons(column - distance)) return column - distance;
        if (has_beacons(column + distance)) return column + distance;
    }
    return std::nullopt;
}

std::vector<ValueTrace> TraceEnvelope(const Envelope& envelope, const TraceOptions& options) {
    std::vector<ValueTrace> traces;
    // No columns: return no traces, which also avoids dividing by zero in ColumnSeconds.
    if (envelope.column_count <= 0) return traces;
    const double column_s = ColumnSeconds(envelope);
    const auto joined = [&](std::size_t left, std::size_t right) {
        // Compares the empty time between two filled columns with the gap: at 300 s per column and
        // join_gap_s 600, columns 2 and 5 (two empty, 600 s) join, while 2 and 6 (900 s) do not.
        return static_cast<double>(right - left - 1) * column_s <= options.join_gap_s;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const ValueEnvelope& value : envelope.values) {
        ValueTrace trace{value.value_index, {}, {}, false};
        const std::vector<EnvelopeColumn>& columns = value.columns;
        std::vector<std::size_t> filled;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (HasValue(columns[i])) filled.push_back(i);
        }
        trace.line.reserve(2 * filled.size() + 16);
        for (std::size_t j = 0; j < filled.size(); ++j) {
            const std::size_t i = filled[j];
            const EnvelopeColumn& column = columns[i];
            const bool joins_left = j > 0 && joined(filled[j - 1], i);
            const bool joins_right = j + 1 < filled.size() && joined(i, filled[j + 1]);
            const double time_s = ColumnMiddle(envelope, i);
            if (j > 0 && !joins_left) {
                // A NaN point halfway between the two column middles breaks the line there.
                trace.line.push_back({(ColumnMiddle(envelope, filled[j - 1]) + time_s) / 2, nan});
            }
            // Entered from the end nearer the line's last point, so the trace does not zigzag.
            double first = column.min;
            double second = column.max;
            // When joins_left holds, no break was pushed, so line.back() is the previous filled
            // column's last point.
            if (joins_left && std::abs(trace.line.back().value - second) <
                                  std::abs(trace.line.back().value - first)) {
                std::swap(first, second);
            }
            trace.line.push_back({time_s, first});
            if (second != first) trace.line.push_back({time_s, second});
            if (!joins_left && !joins_right) {
                trace.dots.push_back({time_s, column.min});
                if (column.max != column.min) trace.dots.push_back({time_s, column.max});
            }
        }
        // Screen pixels per filled column: 1 px per column, 800 columns and 100 filled give 8,
        // which reaches the default 4.
        trace.sparse = !filled.empty() && options.px_per_column *
                                                  static_cast<double>(columns.size()) /
                                                  static_cast<double>(filled.size()) >=
                                              options.sparse_px_per_point;
        traces.push_back(std::move(trace));
    }
    return traces;
}

}  // namespace kestrin
