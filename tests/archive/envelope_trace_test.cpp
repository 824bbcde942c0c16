/*
 * Tests TraceEnvelope, which turns per-column min/max envelopes into a joined line, lone dots and
 * a sparseness flag, and the column helpers shared with the archive. Most cases use one value over
 * ten 10 s columns, so column c has its middle at 10c + 5. Trace points are compared as "t:v"
 * strings, so a failure shows which point differs.
 */
#include "archive/envelope_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A column with no beacons: both min and max are NaN.
constexpr EnvelopeColumn kEmpty{kNaN, kNaN};

// One value over 0..99 s in ten columns of 10 s.
Envelope TenColumns(std::vector<EnvelopeColumn> columns) {
    // Value index 3 lets each trace check that the index is carried through.
    return Envelope{0, 99, 10, {ValueEnvelope{3, std::move(columns)}}, {}};
}

// "t:v" per point, "t:-" at a break: easier to read in a failure than two vectors.
std::vector<std::string> Points(const std::vector<TracePoint>& points) {
    // Times and values are truncated to int, e.g. 3.75 reads as "3".
    std::vector<std::string> texts;
    for (const TracePoint& point : points) {
        texts.push_back(std::to_string(static_cast<int>(point.time_s)) + ":" +
                        (std::isnan(point.value) ? std::string("-")
                                                 : std::to_string(static_cast<int>(point.value))));
    }
    return texts;
}

TEST(TraceEnvelope, JoinsColumnsAcrossShortSilencesAndBreaksAtLongOnes) {
    struct Case {
        const char* what;
        std::vector<EnvelopeColumn> columns;
        double join_gap_s;
        std::vector<std::string> line;
        std::vector<std::string> dots;
    };
    // In the gap case, filled columns 0, 3 and 5 have middles 5, 35 and 55. Columns 3 and 5 are 20
    // s apart, so they join. The 30 s from 5 to 35 breaks the line at the halfway point 20, and
    // column 0, joined to nothing, is also a dot.
    const Case cases[] = {
        {"neighbours join, min then max, middles of columns",
         {{1, 2}, {3, 3}, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
         0,
         {"5:1", "5:2", "15:3"},
         {}},
        {"a column is entered from the end nearer the line: min first from below",
         {{1, 1}, {0, 5}, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
         0,
         {"5:1", "15:0", "15:5"},
         {}},
        {"...and max first when the line comes from above",
         {{9, 9}, {0, 5}, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
         0,
         {"5:9", "15:5", "15:0"},
         {}},
        {"a gap of two empty columns (20 s) breaks a line that joins over 10 s; lone columns "
         "are dots",
         {{1, 1}, kEmpty, kEmpty, {4, 6}, kEmpty, {7, 7}, kEmpty, kEmpty, kEmpty, kEmpty},
         10,
         {"5:1", "20:-", "35:4", "35:6", "55:7"},
         {"5:1"}},
        {"the same gap joins when 20 s may be bridged",
         {{1, 1}, kEmpty, kEmpty, {4, 6}, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
         20,
         {"5:1", "35:4", "35:6"},
         {}},
        {"nothing", std::vector<EnvelopeColumn>(10, kEmpty), 600, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The options are the join gap, pixels per column and 4; in the sparseness cases 4 is the
        // spacing at which the flag turns on.
        const auto traces = TraceEnvelope(TenColumns(c.columns), {c.join_gap_s, 1, 4});
        ASSERT_EQ(traces.size(), 1U);
        EXPECT_EQ(traces[0].value_index, 3);
        EXPECT_EQ(Points(traces[0].line), c.line);
        EXPECT_EQ(Points(traces[0].dots), c.dots);
    }
}

TEST(TraceEnvelope, ALoneColumnOfSeveralBeaconsIsTwoDots) {
    const auto traces = TraceEnvelope(
        TenColumns(
            {kEmpty, kEmpty, kEmpty, kEmpty, {2, 8}, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}),
        {0, 1, 4});
    // A lone column with min ≠ max gives a dot at each end, both at its middle, 45 s.
    EXPECT_EQ(Points(traces[0].dots), (std::vector<std::string>{"45:2", "45:8"}));
}

// The filled columns are the first ones and lie side by side, so the flag follows width over
// filled count: 10 columns × 2 px / 5 = 4 px gives sparse, and 10 × 1 / 3 ≈ 3.3 px does not. No
// beacons is never sparse.
TEST(TraceEnvelope, IsSparseWhenFilledColumnsLieFourPixelsApartOrMore) {
    struct Case {
        const char* what;
        int filled;  // of ten columns
        double px_per_column;
        bool sparse;
    };
    const Case cases[] = {
        {"every column at a pixel each", 10, 1, false},
        {"every third column at a pixel each: 3.3 px apart", 3, 1, false},
        {"every other column at two pixels each: 4 px apart", 5, 2, true},
        {"no beacons at all", 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EnvelopeColumn> columns(10, kEmpty);
        for (int n = 0; n < c.filled; ++n) columns[static_cast<std::size_t>(n)] = {1, 1};
        const auto traces = TraceEnvelope(TenColumns(columns), {600, c.px_per_column, 4});
        EXPECT_EQ(traces[0].sparse, c.sparse);
    }
}

TEST(EnvelopeColumns, CutTheSpanAsTheArchiveDoes) {
    // 0..9 s in 4 columns: 2.5 s each, so columns begin at 0, 3, 5 and 8 (ceil of c * 2.5).
    Envelope envelope{0, 9, 4, {ValueEnvelope{0, {{1, 1}, kEmpty, kEmpty, {2, 2}}}}, {}};
    EXPECT_EQ(ColumnStart(envelope, 0), 0);
    EXPECT_EQ(ColumnStart(envelope, 1), 3);
    EXPECT_EQ(ColumnStart(envelope, 2), 5);
    EXPECT_EQ(ColumnStart(envelope, 3), 8);
    EXPECT_EQ(ColumnStart(envelope, 4), 10);
    // The middle of the unrounded bounds: (2.5 + 5) / 2 = 3.75.
    EXPECT_DOUBLE_EQ(ColumnMiddle(envelope, 1), 3.75);
    // Division by 2.5 rounded down: 2.4 gives 0, 2.5 gives 1, and -0.1 gives -1, left of the
    // chart.
    EXPECT_EQ(ColumnAt(envelope, 2.4), 0);
    EXPECT_EQ(ColumnAt(envelope, 2.5), 1);
    EXPECT_EQ(ColumnAt(envelope, -0.1), -1);

    struct Case {
        std::int64_t under;
        std::int64_t reach;
        std::optional<std::int64_t> nearest;
    };
    // Filled columns are 0 and 3; reach is counted in columns from `under`. For example, from 2
    // with reach 1 only column 3 is one away, and from -2 column 0 is two away.
    const Case cases[] = {
        {0, 0, 0},              // on a filled column
        {1, 0, std::nullopt},   // empty, no reach
        {1, 1, 0},              // the left one first
        {2, 1, 3},              // only the right one in reach
        {-2, 1, std::nullopt},  // left of the chart, out of reach
        {5, 2, 3},              // right of the chart, in reach
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under);
        EXPECT_EQ(NearestFilledColumn(envelope, c.under, c.reach), c.nearest);
    }
}

}  // namespace
}  // namespace kestrin
