/*
 * Table tests for two range helpers. RangeOfPreset turns a preset into a time range counted back
 * from a given now, or returns the From/To span as given. ClosedSpan fills a range's open ends
 * from the archive's first and last times, and when no span can be made it says why.
 */
#include "archive/range_preset.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// A fixed now keeps the expected ends exact: 24 hours gives from_s = kNowS - 86400 and to_s =
// kNowS.
constexpr std::int64_t kNowS = 1'800'000'000;

TEST(RangeOfPreset, CountsBackFromNowOrTakesTheGivenEnds) {
    struct Case {
        const char* what;
        RangePreset preset;
        TimeRange range;
    };
    // Every case passes this span, but only the FromTo case expects it back; the counted presets
    // and All leave it unused.
    const TimeSpan from_to{1000, 2000};
    const Case cases[] = {
        {"24 hours, now included", RangePreset::Last24Hours, {kNowS - 86400, kNowS}},
        {"7 days", RangePreset::Last7Days, {kNowS - 7 * 86400, kNowS}},
        {"30 days", RangePreset::Last30Days, {kNowS - 30 * 86400, kNowS}},
        {"all has no ends", RangePreset::All, {}},
        {"from ... to as given", RangePreset::FromTo, {1000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TimeRange range = RangeOfPreset(c.preset, kNowS, from_to);
        EXPECT_EQ(range.from_s, c.range.from_s);
        EXPECT_EQ(range.to_s, c.range.to_s);
    }
}

TEST(ClosedSpan, ClosesOpenEndsWithTheArchivesBounds) {
    struct Case {
        const char* what;
        TimeRange range;
        std::optional<TimeBounds> bounds;
        std::optional<TimeSpan> span;
        std::optional<NoSpan> why_none;
    };
    // Archive bounds of 500..5000 seconds. Open ends take their missing side from these, so an
    // open end from 1000 becomes 1000..5000. An open end from 6000 gives 6000..5000, which is
    // reported as Reversed. With no bounds, only a fully closed range still yields a span.
    const TimeBounds bounds{500, 5000};
    const Case cases[] = {
        {"all is first to last", {}, bounds, TimeSpan{500, 5000}, std::nullopt},
        {"a closed range stays", {100, 200}, bounds, TimeSpan{100, 200}, std::nullopt},
        {"a closed range needs no beacons",
         {100, 200},
         std::nullopt,
         TimeSpan{100, 200},
         std::nullopt},
        {"one second", {100, 100}, std::nullopt, TimeSpan{100, 100}, std::nullopt},
        {"an open end from the last beacon",
         {1000, std::nullopt},
         bounds,
         TimeSpan{1000, 5000},
         std::nullopt},
        {"all of an archive without times", {}, std::nullopt, std::nullopt, NoSpan::EmptyArchive},
        {"upside down", {200, 100}, bounds, std::nullopt, NoSpan::Reversed},
        {"an open end after the last beacon",
         {6000, std::nullopt},
         bounds,
         std::nullopt,
         NoSpan::Reversed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SpanChoice choice = ClosedSpan(c.range, c.bounds);
        EXPECT_EQ(choice.span, c.span);
        EXPECT_EQ(choice.why_none, c.why_none);
    }
}

}  // namespace
}  // namespace kestrin
