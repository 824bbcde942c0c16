/*
 * Checks that beacons are credited to the pass whose window holds them: first single beacons
 * against two hand-made passes, then end to end through an archive written here and passes found
 * from an orbit. An arrival time in milliseconds decides when a beacon has one, even against a
 * satellite clock pointing elsewhere; otherwise its satellite second counts when it overlaps the
 * AOS..LOS window (1000 does for an AOS of 1000.4, while 999 and 1601 do not). Each pass comes
 * back in input order with its count and its earliest and latest beacon time in seconds.
 */
#include "session/past_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string_view>
#include <vector>

#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "orbit/tle.h"
#include "support/file_test.h"

namespace kestrin::testing_support {
namespace {

// Two hand-made passes: their beacons are told apart by the edges alone.
constexpr Pass kFirst{1000.4, 1300, 1600.2, 40, 10, 100, 190};
// The fractional edges 1000.4 and 1600.2 let cases fall a tenth of a second inside or outside; the
// passes lie far apart, so 4000 s falls in neither.
constexpr Pass kSecond{7000, 7200, 7500, 5, 200, 250, 300};

// Rounding rather than truncating keeps a product like 1600.2 * 1000 from losing a millisecond to
// floating point error, so the at-LOS case sits on the edge.
BeaconTimes Live(double seconds, std::optional<std::int64_t> satellite_s = std::nullopt) {
    return {std::llround(seconds * 1000), satellite_s};
}
BeaconTimes Timed(std::int64_t satellite_s) {
    return {std::nullopt, satellite_s};
}

TEST(CountPassBeacons, EachBeaconInThePassItWasHeardIn) {
    struct Case {
        const char* what;
        BeaconTimes beacon;
        int first_pass_beacons;
        int second_pass_beacons;
    };
    const Case cases[] = {
        {"arrival just after AOS", Live(1000.5), 1, 0},
        {"arrival just before AOS", Live(1000.3), 0, 0},
        {"arrival at LOS", Live(1600.2), 1, 0},
        {"arrival just after LOS", Live(1600.3), 0, 0},
        {"satellite time in the second of AOS", Timed(1000), 1, 0},
        {"satellite time the second before", Timed(999), 0, 0},
        {"satellite time after LOS", Timed(1601), 0, 0},
        // The arrival wins over a satellite clock that is wrong.
        {"arrival in the second pass, satellite time in the first", Live(7100, 1200), 0, 1},
        {"no time at all", BeaconTimes{}, 0, 0},
        {"between the passes", Timed(4000), 0, 0},
    };
    const Pass passes[] = {kFirst, kSecond};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each beacon is counted alone. The result holds every pass, counted or not, which is why
        // two entries are asserted.
        const std::vector<PastPass> counted = CountPassBeacons(passes, std::span(&c.beacon, 1));
        ASSERT_EQ(counted.size(), 2U);
        EXPECT_EQ(counted[0].beacons, c.first_pass_beacons);
        EXPECT_EQ(counted[1].beacons, c.second_pass_beacons);
        // first_s is set only for a pass that got a beacon.
        EXPECT_EQ(counted[0].first_s.has_value(), c.first_pass_beacons > 0);
    }
}

TEST(CountPassBeacons, FirstAndLastAcrossLiveAndFileBeacons) {
    // The beacons are out of time order and mix both kinds: first is Timed(1001) and last is the
    // arrival at 1500.25 s. So the extremes come from the values on one seconds scale, not from
    // the list order.
    const std::vector<BeaconTimes> beacons = {Live(1500.25), Timed(1001), Timed(1400), Live(1100)};
    const std::vector<PastPass> counted = CountPassBeacons(std::span(&kFirst, 1), beacons);
    ASSERT_EQ(counted.size(), 1U);
    EXPECT_EQ(counted[0].beacons, 4);
    EXPECT_DOUBLE_EQ(*counted[0].first_s, 1001);
    EXPECT_DOUBLE_EQ(*counted[0].last_s, 1500.25);
    EXPECT_DOUBLE_EQ(counted[0].pass.max_elevation_deg, 40);
}

class PastPassesTest : public FileTest {};

// The archive read through its own query: a live beacon whose satellite clock is a year off
// counts by its arrival, a file beacon by its satellite time, and one heard between passes
// in none.
TEST_F(PastPassesTest, CountsTheArchivedBeaconsOfEachPass) {
    const TleParse parse = ParseTle(
        "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
        "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n");
    ASSERT_FALSE(parse.error);
    const Sgp4 model(parse.sets.at(0));
    const Station station{{52.0, 5.0, 0.0}, 0};
    const auto from_s = static_cast<std::int64_t>(parse.sets[0].EpochUnixSeconds());
    const std::int64_t to_s = from_s + 86400;
    const PassSearch search =
        FindPasses(model, station, static_cast<double>(from_s), static_cast<double>(to_s));
    ASSERT_GE(search.passes.size(), 2U);
    const Pass& first = search.passes[0];
    const Pass& second = search.passes[1];

    auto opened = Archive::Open((folder_ / "archive.sqlite").string(), OpenMode::ReadWrite);
    ASSERT_TRUE(opened);
    Archive& archive = **opened;
    {
        ArchiveWriter writer(archive);
        // Writes one generated beacon with the given satellite timestamp. An arrival time marks it
        // as heard live from a network source; without one it is read from a file.
        auto add = [&writer](std::int32_t satellite_s, std::optional<std::int64_t> received_ms,
                             std::uint32_t seed) {
            capture::BeaconFields fields = capture::MakeBeaconSeries(1, seed).at(0);
            fields.timestamp_s = satellite_s;
            const capture::BeaconBytes frame = capture::MakeBeacon(fields);
            ASSERT_FALSE(writer.Add(capture::ExpectedRecord(fields), frame,
                                    received_ms ? "tnc:localhost:8001" : "file.kss", received_ms));
        };
        const auto tca_ms = static_cast<std::int64_t>(first.tca_s * 1000);
        // Heard live at the first TCA while its satellite clock is a year early: it counts in the
        // first pass by its arrival.
        add(static_cast<std::int32_t>(first.tca_s) - 365 * 86400, tca_ms, 1);
        // Rounded up, so the whole second lies at or after AOS.
        add(static_cast<std::int32_t>(std::ceil(first.aos_s)), std::nullopt, 2);
        add(static_cast<std::int32_t>(second.tca_s), std::nullopt, 3);
        // Midway between the first LOS and the second AOS, so no pass gets it.
        add(static_cast<std::int32_t>((first.los_s + second.aos_s) / 2), std::nullopt, 4);
        ASSERT_FALSE(writer.Flush());
    }

    auto found = FindPastPasses(archive, model, station, from_s, to_s);
    ASSERT_TRUE(found) << found.Error().Message();
    ASSERT_EQ(found->passes.size(), search.passes.size());
    EXPECT_EQ(found->passes[0].beacons, 2);
    EXPECT_DOUBLE_EQ(*found->passes[0].first_s, std::ceil(first.aos_s));
    // The last beacon is the live one, whose arrival the cast above cut to whole milliseconds: a
    // TCA of 1234.5678 s is stored as 1234567 ms and read back as 1234.567 s.
    EXPECT_DOUBLE_EQ(*found->passes[0].last_s, std::floor(first.tca_s * 1000) / 1000);
    EXPECT_EQ(found->passes[1].beacons, 1);
    for (std::size_t n = 2; n < found->passes.size(); ++n) EXPECT_EQ(found->passes[n].beacons, 0);
}

}  // namespace
}  // namespace kestrin::testing_support
