/*
 * Tests the path from decoded ADS-B records to aircraft reports, and what is done with those
 * reports. BuildAircraftReport merges a record with the aircraft register, and ReportFromRow reads
 * a report back from row text. ReportedPosition and HasPosition decide which reports have a place;
 * BuildTracks joins one aircraft's timed reports; AltitudeColour maps height to a colour.
 * AdsbReportList keeps a report beside each sorted row. At and TrackIndices build the inputs and
 * flatten the results, and no test shares state with another.
 */
#include "adsb/aircraft_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "adsb/report_list.h"
#include "adsb_records.h"
#include "capture_builder.h"
#include "decode/beacon.h"
#include "model/numbers.h"

namespace kestrin {
namespace {

// Not-a-number and infinite values are fed in as addresses, coordinates and altitudes to check
// that they are turned away or clamped.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A report of address 1 with a position, at a time in seconds (none: no readable time).
AircraftReport At(std::int32_t address, std::optional<std::int64_t> time_s, double latitude = 10,
                  double longitude = 20) {
    AircraftReport report;
    report.address = address;
    report.latitude_deg = latitude;
    report.longitude_deg = longitude;
    // An empty time stands for a text that would not parse; the report keeps its position, so the
    // track tests can drop it on its time alone.
    report.position_time_s = time_s;
    return report;
}

// The numbers come from the record at full double precision, while registration and type come from
// the register entry for the address.
TEST(BuildAircraftReport, KeepsTheRecordsNumbersAndTheRegistersTexts) {
    const auto report = BuildAircraftReport(
        AdsbRecord("2016-09-20 12:34:56", 0x4840D6, 51.4566993713379, -0.333333333333333, 35000),
        RegisterWithBoeing());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->address, 0x4840D6);
    // Not cut to ten characters as the row's texts are.
    EXPECT_EQ(report->latitude_deg, 51.4566993713379);
    EXPECT_EQ(report->longitude_deg, -0.333333333333333);
    EXPECT_EQ(report->altitude_ft, 35000);
    // The time text is read as UTC seconds since 1970: the clock part alone is 12*3600 + 34*60 +
    // 56 = 45296, added to the day's start of 1474329600.
    EXPECT_EQ(report->position_time_s, 1474374896);
    EXPECT_EQ(report->position_time_text, "2016-09-20 12:34:56");
    EXPECT_EQ(report->registration, "Boeing");
    EXPECT_EQ(report->type, "737");
}

TEST(BuildAircraftReport, KeepsATimeThatIsNoTimeAsTextOnly) {
    // A default-built register names no aircraft, so the registration must come out empty rather
    // than the build failing.
    const auto report =
        BuildAircraftReport(AdsbRecord("12:00 UTC \x93noon\x94", 5, 1, 2, 3), AircraftRegister());
    ASSERT_TRUE(report.has_value());
    // A time text that cannot be read gives no seconds, but the report is still built and keeps
    // the text byte for byte.
    EXPECT_EQ(report->position_time_s, std::nullopt);
    EXPECT_EQ(report->position_time_text, "12:00 UTC \x93noon\x94");
    EXPECT_EQ(report->registration, "") << "an address the register does not name";
}

// The test does not fix which of these addresses build; it checks that the report and the row
// agree for each one. The inputs cover fractions, a negative, both sides of the 24-bit top
// (16777215), not-a-number, infinities and a huge value.
TEST(BuildAircraftReport, GivesAReportExactlyWhenTheRowIsBuilt) {
    const AircraftRegister aircraft_register;
    const double addresses[] = {0,          0.4,      0.5,  1,    2.5,   -5,   16777215.4,
                                16777215.5, 16777216, kNan, kInf, -kInf, 1e300};
    for (const double address : addresses) {
        const FrameRecord record = AdsbRecord("", address, 0, 0, 0);
        const auto report = BuildAircraftReport(record, aircraft_register);
        EXPECT_EQ(report.has_value(), BuildReportRow(record, aircraft_register).has_value())
            << address;
        if (report) {
            // A kept address is the half-to-even rounding of the double, so 0.5 becomes 0, 2.5
            // becomes 2 and 16777215.5 becomes 16777216; the optional is dereferenced only for
            // built reports.
            EXPECT_EQ(report->address, *RoundHalfEven(address)) << address;
        }
    }
}

TEST(ReportFromRow, ReadsTheNumbersTheRowHolds) {
    // The row is split on "|" into time, hexadecimal address, latitude, longitude, altitude and a
    // last field holding registration and type.
    const AircraftReport report = ReportFromRow(
        "2016-09-20 12:34:56 | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737");
    EXPECT_EQ(report.address, 0x4840D6);
    EXPECT_EQ(report.latitude_deg, 52.5);
    EXPECT_EQ(report.longitude_deg, 13.25);
    EXPECT_EQ(report.altitude_ft, 35000);
    EXPECT_EQ(report.position_time_s, 1474374896);
    // The row's "Boeing 737" is not read back, so registration and type stay empty.
    EXPECT_EQ(report.registration, "");
    EXPECT_EQ(report.type, "");
}

// A latitude of exactly 0 means no position whatever the longitude, so the equator itself can
// never be reported. Longitudes are first taken round: 200 gives -160 and 360 gives 0.
TEST(ReportedPosition, LeavesOutTheNoPositionMarkersAndImpossiblePlaces) {
    const struct {
        double latitude;
        double longitude;
        std::optional<GeoPoint> place;
        const char* shows;
    } cases[] = {
        {51.51, -0.13, GeoPoint{-0.13, 51.51}, "London"},
        {-33.87, 151.21, GeoPoint{151.21, -33.87}, "Sydney"},
        {10, 0, GeoPoint{0, 10}, "on the prime meridian"},
        {10, 200, GeoPoint{-160, 10}, "a longitude above 180 is taken round, as rows plot"},
        {10, 360, GeoPoint{0, 10}, "360 is 0"},
        {10, -180, GeoPoint{-180, 10}, "the antimeridian, west"},
        {90, 0, GeoPoint{0, 90}, "the pole is a place, even if the map cannot show it"},
        {-90, 0, GeoPoint{0, -90}, "the south pole"},
        {0, 25.5, std::nullopt, "latitude 0: what the decoder keeps for a missing position"},
        {0, 0, std::nullopt, "an empty record"},
        {-100, 0, std::nullopt, "a log's own no-position latitude"},
        {90.5, 0, std::nullopt, "beyond the pole"},
        {-90.5, 0, std::nullopt, "beyond the south pole"},
        {10, 360.5, std::nullopt, "beyond 180 after the reduction"},
        {10, -180.5, std::nullopt, "below -180"},
        {kNan, 0, std::nullopt, "latitude NaN"},
        {10, kNan, std::nullopt, "longitude NaN"},
        {kInf, 0, std::nullopt, "latitude infinite"},
        {10, -kInf, std::nullopt, "longitude infinite"},
    };
    for (const auto& c : cases) {
        // The time 0 plays no part here; only the coordinates decide. GeoPoint is built longitude
        // first.
        const std::optional<GeoPoint> place = ReportedPosition(At(1, 0, c.latitude, c.longitude));
        ASSERT_EQ(place.has_value(), c.place.has_value()) << c.shows;
        // HasPosition must agree with ReportedPosition in every case, so the two cannot drift
        // apart.
        EXPECT_EQ(HasPosition(At(1, 0, c.latitude, c.longitude)), c.place.has_value()) << c.shows;
        if (!place) continue;
        EXPECT_EQ(place->longitude_deg, c.place->longitude_deg) << c.shows;
        EXPECT_EQ(place->latitude_deg, c.place->latitude_deg) << c.shows;
    }
}

TEST(ReportedPosition, ABeaconWithoutPositionGivesNone) {
    // The receiver's marker: a latitude of -100 or below, or NaN, which the decoder does not store.
    for (const double marker : {-100.0, -200.0, kNan}) {
        // A beacon is built field by field and then decoded, so the marker passes through the real
        // decoder rather than being set on a report by hand.
        capture::BeaconFields fields;
        fields.values[kIcaoAddressIndex] = 0x4840D6;
        fields.values[kLatitudeIndex] = marker;
        fields.values[kLongitudeIndex] = 13.25;
        FrameRecord record;
        DecodeBeacon(capture::MakeBeacon(fields), &record);
        const auto report = BuildAircraftReport(record, RegisterWithBoeing());
        // The address is valid, so a report is still built; only its position is missing.
        ASSERT_TRUE(report.has_value()) << marker;
        EXPECT_FALSE(HasPosition(*report)) << marker;
    }
}

// The tracks as lists of the indices given.
std::vector<std::vector<std::size_t>> TrackIndices(const std::vector<AircraftReport>& reports,
                                                   std::int64_t gap_s) {
    // Each track becomes its list of report indices, so whole results can be compared with
    // EXPECT_EQ.
    std::vector<std::vector<std::size_t>> indices;
    for (const Track& track : BuildTracks(reports, gap_s)) {
        // Every index in a track must point at a report with the track's address.
        for (const std::size_t k : track.reports) EXPECT_EQ(reports[k].address, track.address);
        indices.push_back(track.reports);
    }
    return indices;
}

// Neighbours in time order join only when they are strictly less than the gap apart (1799 joins,
// 1800 splits), and a group of one report is dropped. Reports without a readable time or a
// position are skipped without breaking the track. Tracks come out in the order each address first
// appears, and sorting keeps equal times in input order. For the extreme int64 times, the expected
// result is two lone reports and no track.
TEST(BuildTracks, JoinsOneAircraftsReportsInTimeOrderWithinTheGap) {
    using Indices = std::vector<std::vector<std::size_t>>;
    constexpr std::int64_t kGap = 1800;
    const struct {
        std::vector<AircraftReport> reports;
        Indices tracks;
        const char* shows;
    } cases[] = {
        {{At(1, 0), At(1, 600), At(1, 1200)}, {{0, 1, 2}}, "three in order"},
        {{At(1, 1200), At(1, 0), At(1, 600)}, {{1, 2, 0}}, "given out of order: time order"},
        {{At(1, 0), At(1, 1799)}, {{0, 1}}, "just under the gap: joined"},
        {{At(1, 0), At(1, 1800)}, {}, "exactly the gap: apart, and a lone report is no track"},
        {{At(1, 0), At(1, 100), At(1, 5000), At(1, 5100)},
         {{0, 1}, {2, 3}},
         "a gap splits one aircraft into two tracks"},
        {{At(1, 0), At(2, 60), At(1, 120), At(2, 180)},
         {{0, 2}, {1, 3}},
         "interleaved aircraft: one track each, never joined across addresses"},
        {{At(1, 100), At(1, 100), At(1, 100)}, {{0, 1, 2}}, "equal times keep the given order"},
        {{At(1, 0), At(1, std::nullopt), At(1, 60)},
         {{0, 2}},
         "a report without a readable time stays out, the track goes on past it"},
        {{At(1, 0), At(1, 30, 0, 20), At(1, 60)},
         {{0, 2}},
         "a report without a position stays out"},
        {{At(1, std::nullopt), At(1, std::nullopt)}, {}, "no times: no track"},
        {{At(1, std::numeric_limits<std::int64_t>::min()),
          At(1, std::numeric_limits<std::int64_t>::max())},
         {},
         "the farthest times apart an archive could hold"},
        {{}, {}, "nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrackIndices(c.reports, kGap), c.tracks) << c.shows;
}

TEST(BuildTracks, TheGapIsChosen) {
    // The reports are 300 s and then 600 s apart.
    const std::vector<AircraftReport> reports = {At(1, 0), At(1, 300), At(1, 900)};
    // With a 301 s gap, 300 < 301 joins reports 0 and 1, and 600 >= 301 leaves report 2 alone, so
    // it is dropped.
    EXPECT_EQ(TrackIndices(reports, 301), (std::vector<std::vector<std::size_t>>{{0, 1}}));
    EXPECT_EQ(TrackIndices(reports, 601), (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
    // With a 300 s gap, no step is strictly below it, so every report is alone and there is no
    // track.
    EXPECT_EQ(TrackIndices(reports, 300), (std::vector<std::vector<std::size_t>>{}));
}

// The stops must rise strictly, and each stop's altitude must give exactly its colour. Anything
// below the first stop or above the last, infinities included, is clamped to the end colours; only
// not-a-number gives the unknown colour.
TEST(AltitudeColour, HoldsItsEndsAndBlendsBetweenStops) {
    const std::span<const AltitudeStop> stops = AltitudeColourStops();
    ASSERT_GE(stops.size(), 2u);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        EXPECT_LT(stops[i - 1].altitude_ft, stops[i].altitude_ft) << "stops rise";
    }
    for (const AltitudeStop& stop : stops) {
        EXPECT_EQ(AltitudeColour(stop.altitude_ft), stop.colour) << stop.altitude_ft;
    }
    const Rgb lowest = stops.front().colour;
    const Rgb highest = stops.back().colour;
    EXPECT_EQ(AltitudeColour(stops.front().altitude_ft - 1), lowest);
    EXPECT_EQ(AltitudeColour(-2000), lowest) << "below sea level";
    EXPECT_EQ(AltitudeColour(-kInf), lowest);
    EXPECT_EQ(AltitudeColour(stops.back().altitude_ft + 1), highest);
    EXPECT_EQ(AltitudeColour(1e12), highest);
    EXPECT_EQ(AltitudeColour(kInf), highest);
    EXPECT_EQ(AltitudeColour(kNan), kUnknownAltitudeColour);
    EXPECT_NE(lowest, highest);

    // Half way between two stops: each channel the rounded mean of theirs.
    const AltitudeStop& low = stops[1];
    const AltitudeStop& high = stops[2];
    const auto mean = [](std::uint8_t a, std::uint8_t b) {
        // lround rounds halves away from zero, so channels of 10 and 13 give 11.5 and then 12.
        return static_cast<std::uint8_t>(std::lround((a + b) / 2.0));
    };
    // The midpoint between stops 1 and 2 must give each channel's rounded mean, which shows the
    // blend is linear per channel.
    EXPECT_EQ(AltitudeColour((low.altitude_ft + high.altitude_ft) / 2),
              (Rgb{mean(low.colour.red, high.colour.red), mean(low.colour.green, high.colour.green),
                   mean(low.colour.blue, high.colour.blue)}));
}

TEST(AdsbReportList, KeepsEachRowsReportBesideIt) {
    // Rows sort by their text, which begins with the time text, so an earlier time goes in ahead
    // of a later one.
    AdsbReportList reports;
    const AircraftRegister aircraft_register = RegisterWithBoeing();
    EXPECT_EQ(reports.InsertRecord(AdsbRecord("2016-09-22 00:00:00", 0x4840D6, 1, 2, 100),
                                   aircraft_register),
              0u);
    // An earlier time than the first row, so it too lands at sorted index 0 and pushes the first
    // row down.
    EXPECT_EQ(reports.InsertRecord(AdsbRecord("2016-09-19 00:00:00", 0xABC, 3, 4, 200),
                                   aircraft_register),
              0u);
    EXPECT_EQ(
        reports.InsertRecord(AdsbRecord("2016-09-18 00:00:00", 0, 5, 6, 300), aircraft_register),
        std::nullopt)
        << "address 0 gets neither row nor report";
    // Given only row text, with no report, the row sorts between the two earlier rows at index 1.
    EXPECT_EQ(reports.Insert("2016-09-20 12:34:56 | 1F     | 7          | 8          | 400   |  "),
              1u);
    // The rejected address-0 record added nothing, so three rows remain.
    ASSERT_EQ(reports.size(), 3u);

    // By sorted position: each row's own report.
    EXPECT_EQ(reports.Report(0).altitude_ft, 200);
    EXPECT_EQ(reports.Report(2).altitude_ft, 100);
    EXPECT_EQ(reports.Report(2).registration, "Boeing");
    // A row without its report: read back from its texts.
    EXPECT_EQ(reports.Report(1).address, 0x1F);
    EXPECT_EQ(reports.Report(1).latitude_deg, 7);
    EXPECT_EQ(reports.Report(1).altitude_ft, 400);
    EXPECT_EQ(reports.Report(1).position_time_s, 1474374896);

    // In insertion order.
    ASSERT_EQ(reports.Reports().size(), 3u);
    // Reports() lists in insertion order and skips the rejected record: altitudes 100, 200, 400.
    EXPECT_EQ(reports.Reports()[0].altitude_ft, 100);
    EXPECT_EQ(reports.Reports()[1].altitude_ft, 200);
    EXPECT_EQ(reports.Reports()[2].altitude_ft, 400);
    // InsertionIndex maps a sorted index to its insertion index. For example, the row at sorted 0
    // (altitude 200) was the second one kept, so it maps to 1.
    EXPECT_EQ(reports.InsertionIndex(0), 1u);
    EXPECT_EQ(reports.InsertionIndex(1), 2u);
    EXPECT_EQ(reports.InsertionIndex(2), 0u);
    // Past the last row, Report throws std::out_of_range.
    EXPECT_THROW(static_cast<void>(reports.Report(3)), std::out_of_range);
}

TEST(AdsbReportList, ReportsFollowTheirRowsAcrossBlocks) {
    // Enough rows in random order that the sorted blocks split many times.
    std::mt19937 random(11);
    AdsbReportList reports;
    for (int i = 0; i < 3000; ++i) {
        const int key = static_cast<int>(random() % 100000);
        AircraftReport report;
        report.altitude_ft = key;
        // Each row's text is its key, and the report's altitude holds the same key, so a misplaced
        // report shows up as a mismatch.
        reports.Insert(std::to_string(key), report);
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // Rows sort as text, not as numbers, and each one must still sit beside its own report
        // after every block split.
        ASSERT_EQ(reports[i], NumberText(reports.Report(i).altitude_ft)) << i;
        // Equal addresses show that Report(i) and the insertion-ordered list refer to one stored
        // object.
        ASSERT_EQ(&reports.Reports()[reports.InsertionIndex(i)], &reports.Report(i)) << i;
    }
}

}  // namespace
}  // namespace kestrin
