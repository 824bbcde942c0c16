#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive/envelope.h"

// What the history chart draws of an envelope: one line through every column's minimum and
// maximum, broken where beacons fell silent, and dots where a column has no neighbour to join.
namespace kestrin {

struct TracePoint {
    double time_s = 0;  // the middle of the point's column
    double value = 0;   // NaN at a break of the line
};

struct ValueTrace {
    int value_index = 0;
    std::vector<TracePoint> line;
    std::vector<TracePoint> dots;
    // Columns with beacons are this sparse on the screen: each beacon is worth a dot on a
    // smoothed line rather than a blur of segments.
    bool sparse = false;
};

struct TraceOptions {
    // Neighbouring columns with beacons are joined unless this much empty time lies between.
    double join_gap_s = 600;
    // The screen's pixels per envelope column, and how many pixels per filled column make
    // the trace sparse.
    double px_per_column = 1;
    double sparse_px_per_point = 4;
};

std::vector<ValueTrace> TraceEnvelope(const Envelope& envelope, const TraceOptions& options);

// The time in the middle of a column, and where a column's beacons begin: column c holds the
// times from from_s + ceil(c * span / columns) on, span = to_s - from_s + 1.
double ColumnMiddle(const Envelope& envelope, std::size_t column);
std::int64_t ColumnStart(const Envelope& envelope, std::int64_t column);
double ColumnSeconds(const Envelope& envelope);
bool HasValue(const EnvelopeColumn& column);
// The column of `time_s`, which may lie outside the envelope (then it is below 0 or past the
// last column).
std::int64_t ColumnAt(const Envelope& envelope, double time_s);
// The column nearest `column` within `reach` columns where any value has beacons, the left one
// first on a tie; none when there is no such column.
std::optional<std::int64_t> NearestFilledColumn(const Envelope& envelope, std::int64_t column,
                                                std::int64_t reach);

}  // namespace kestrin
