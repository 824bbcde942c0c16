/*
 * Tests the archive's read side: time-range visits and counts, newest-first visits, bounds,
 * per-source stats and source removal, ADS-B reports and their SQL view, and envelope queries that
 * give each value's minimum and maximum per time column. Every test writes beacons through an
 * ArchiveWriter, flushes, then reads them back. Each beacon carries a number in value 0 so results
 * can be compared as lists of names. Envelope results are checked against a direct computation
 * over the same beacons, so the expected columns never depend on how the archive summarizes them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "archive/sql.h"
#include "archive_fixture.h"
#include "model/dates.h"

namespace kestrin::testing_support {
namespace {

// Marks both a beacon without a value and an expected column that no beacon reaches.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A beacon told apart by its name, kept in value 0.
FrameRecord Named(const std::string& timestamp, int name) {
    // Timestamp and PositionTime get the same text, so a test's time string sets both.
    FrameRecord record;
    record.Timestamp = timestamp;
    record.PositionTime = timestamp;
    // Names() and the tests read this back with an int cast, so names must be whole numbers.
    record.Values[0] = name;
    return record;
}

// Collects names in the archive's visiting order; the visitor returns true to keep going, and the
// streamed error message is built only if the expectation fails.
std::vector<int> Names(Archive& archive, const TimeRange& range) {
    std::vector<int> names;
    const auto error = archive.VisitBeacons(range, [&](const ArchivedBeacon& beacon) {
        names.push_back(static_cast<int>(beacon.record.Values[0]));
        return true;
    });
    EXPECT_FALSE(error) << error->Message();
    return names;
}

// Beacons named 1..9 in time order, added out of order; 4 and 5 share their second, 9 has no time.
class RangeTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        archive_ = OpenArchive();
        ArchiveWriter writer(*archive_, 100, FixedClock);
        // By time the names run 1 at -1 s (before 1970), 2 at 0, then 3 at midnight, 4 at 09:59:59
        // (a day-first text), 5 and 6 at the same 10:00:00 second kept in the order added, 7, 8 on
        // the next day, and 9 with unparseable text, so no time.
        const std::pair<const char*, int> arrivals[] = {
            {"2026-12-14 00:00:00", 8}, {"2026-12-13 10:00:00", 5}, {"1969-12-31 23:59:59", 1},
            {"not a time", 9},          {"2026-12-13 00:00:00", 3}, {"2026-12-13 10:00:00", 6},
            {"1970-01-01 00:00:00", 2}, {"2026-12-13 23:59:59", 7}, {"13.12.2026 09:59:59", 4}};
        // The empty frame and the log source are what BeaconsComeBackAsTheyWereAdded expects to
        // read back.
        for (const auto& [time, name] : arrivals) writer.Add(Named(time, name), {}, "log.txt");
        // Flush returns an error only on failure, so false means every beacon was written.
        ASSERT_FALSE(writer.Flush());
    }

    // A null end stays open; the same date gives a range's first second as From and its last
    // second as To.
    static TimeRange Range(const char* from, const char* to) {
        TimeRange range;
        if (from != nullptr) range.from_s = ParseRangeTime(from, RangeEnd::From);
        if (to != nullptr) range.to_s = ParseRangeTime(to, RangeEnd::To);
        return range;
    }

    std::unique_ptr<Archive> archive_;
};

TEST_F(RangeTest, GivesTheBeaconsOfARangeInTimeOrder) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        std::vector<int> names;
    };
    // For example, "2026-12-13" to "2026-12-13" covers 00:00:00 through 23:59:59 and so takes 3,
    // 4, 5, 6 and 7, but not 8 at the next midnight.
    const Case cases[] = {
        {"all: ties in the order added, no time last",
         nullptr,
         nullptr,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"both ends included", "2026-12-13T10:00:00Z", "2026-12-13T10:00:00Z", {5, 6}},
        {"a date as --to is up to its last second", "2026-12-13", "2026-12-13", {3, 4, 5, 6, 7}},
        {"a date as --from is from its first second", "2026-12-14", nullptr, {8}},
        {"an open start", nullptr, "2026-12-13T09:59:59Z", {1, 2, 3, 4}},
        {"before 1970", nullptr, "1969-12-31", {1}},
        {"across 1970", "1969-12-31", "1970-01-01", {1, 2}},
        {"an empty range", "2027-01-01", nullptr, {}},
        {"a reversed range", "2026-12-14", "2026-12-13", {}},
    };
    // CountBeacons must agree with the number of beacons visited for each range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Names(*archive_, Range(c.from, c.to)), c.names);
        EXPECT_EQ(*archive_->CountBeacons(Range(c.from, c.to)),
                  static_cast<std::int64_t>(c.names.size()));
    }
}

TEST_F(RangeTest, GivesTheNewestBeaconsOfARangeOldestFirst) {
    struct Case {
        const char* what;
        TimeRange range;
        std::int64_t count;
        std::vector<int> names;
    };
    // The newest come back oldest first, and the untimed beacon counts as the newest; in one day
    // the last two are 6 and 7, and a count of 0 visits nothing.
    const Case cases[] = {
        {"the last of all, no time being last", {}, 3, {7, 8, 9}},
        {"only beacons without a time", {}, 1, {9}},
        {"more than there are", {}, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"of one day", Range("2026-12-13", "2026-12-13"), 2, {6, 7}},
        {"none", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> names;
        // A false result means the visit raised no error.
        EXPECT_FALSE(archive_->VisitNewestBeacons(c.range, c.count, [&](const ArchivedBeacon& b) {
            names.push_back(static_cast<int>(b.record.Values[0]));
            return true;
        }));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(RangeTest, BoundsAreTheFirstAndLastTimeAndIgnoreBeaconsWithoutOne) {
    const auto bounds = archive_->Bounds();
    ASSERT_TRUE(bounds);
    // Beacon 1 gives -1 and beacon 8 the next midnight; untimed beacon 9 does not widen the
    // bounds.
    EXPECT_EQ(*bounds, (TimeBounds{-1, ParseRangeTime("2026-12-14", RangeEnd::From).value()}));

    // A separate file, so only one untimed beacon is in it.
    auto untimed_only = OpenArchive({}, "untimed.sqlite");
    ArchiveWriter writer(*untimed_only, 100, FixedClock);
    writer.Add(Named("not a time", 1), {}, "log.txt");
    ASSERT_FALSE(writer.Flush());
    ASSERT_TRUE(untimed_only->Bounds());
    // The call succeeds yet holds no bounds when no beacon has a time.
    EXPECT_EQ(*untimed_only->Bounds(), std::nullopt);
}

// The stored record keeps its own timestamp text while satellite_time_s holds the parsed seconds,
// or nothing for unparseable text.
TEST_F(RangeTest, BeaconsComeBackAsTheyWereAdded) {
    std::map<int, ArchivedBeacon> beacons;
    archive_->VisitBeacons({}, [&](const ArchivedBeacon& beacon) {
        beacons[static_cast<int>(beacon.record.Values[0])] = beacon;
        return true;
    });
    ASSERT_EQ(beacons.size(), 9U);
    EXPECT_EQ(beacons[4].record, Named("13.12.2026 09:59:59", 4));  // its own text kept
    EXPECT_EQ(beacons[4].satellite_time_s, ParseRangeTime("2026-12-13T09:59:59Z", RangeEnd::From));
    EXPECT_EQ(beacons[9].record, Named("not a time", 9));
    EXPECT_EQ(beacons[9].satellite_time_s, std::nullopt);
    EXPECT_EQ(beacons[1].satellite_time_s, -1);
    EXPECT_EQ(beacons[1].source, "log.txt");
    // Added time comes from FixedClock in seconds; received_ms stays empty because the writer was
    // given no arrival time.
    EXPECT_EQ(beacons[1].added_s, kNowMs / 1000);
    EXPECT_EQ(beacons[1].received_ms, std::nullopt);
    EXPECT_TRUE(beacons[1].frame.empty());
}

// The first call leaves visited at 1 and continues; the second returns 2 < 2, false, so the visit
// stops there without reporting an error.
TEST_F(RangeTest, AVisitStopsWhenAsked) {
    int visited = 0;
    EXPECT_FALSE(archive_->VisitBeacons({}, [&](const ArchivedBeacon&) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

TEST_F(RangeTest, StatsCountPerSourceAndRemovingASourceRemovesItsBeacons) {
    ArchiveWriter writer(*archive_, 100, FixedClock);
    writer.Add(Named("2030-01-01 00:00:00", 10), {}, "tnc:localhost:8001");
    // Same record and time as beacon 5, so it is not added again and stays under log.txt: 9 + 1
    // beacons in all.
    writer.Add(Named("2026-12-13 10:00:00", 5), {},
               "tnc:localhost:8001");  // known: stays log.txt's
    ASSERT_FALSE(writer.Flush());

    auto stats = archive_->Stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->beacons, 10);
    EXPECT_EQ(stats->first_s, -1);
    EXPECT_EQ(stats->last_s, ParseRangeTime("2030-01-01", RangeEnd::From));
    ASSERT_EQ(stats->sources.size(), 2U);
    EXPECT_EQ(stats->sources[0].source, "log.txt");
    EXPECT_EQ(stats->sources[0].beacons, 9);
    EXPECT_EQ(stats->sources[1].source, "tnc:localhost:8001");
    EXPECT_EQ(stats->sources[1].beacons, 1);
    // Within that day only 3, 4, 5, 6 and 7 count.
    EXPECT_EQ(archive_->Stats(Range("2026-12-13", "2026-12-13"))->beacons, 5);

    // RemoveSource returns how many beacons went; an unknown source removes none.
    EXPECT_EQ(*archive_->RemoveSource("nowhere.kss"), 0);
    EXPECT_EQ(*archive_->RemoveSource("log.txt"), 9);
    EXPECT_EQ(Names(*archive_, {}), std::vector<int>{10});
    stats = archive_->Stats();
    ASSERT_EQ(stats->sources.size(), 1U);
    EXPECT_EQ(stats->sources[0].source, "tnc:localhost:8001");
}

class AdsbReportTest : public ArchiveTest {};

TEST_F(AdsbReportTest, BeaconsWithAnAircraftAddressGiveReports) {
    auto archive = OpenArchive();
    ArchiveWriter writer(*archive, 100, FixedClock);
    // Only addresses from 1 to 0xFFFFFF give reports; 0, negative values and anything past 24 bits
    // give none.
    const std::pair<double, bool> addresses[] = {
        {0, false},          // no aircraft
        {1, true},           // the lowest address
        {0x4840D6, true},    //
        {0xFFFFFF, true},    // the highest
        {0x1000000, false},  // beyond 24 bits
        {-5, false},
    };
    int n = 0;
    for (const auto& [address, reported] : addresses) {
        // Timestamps are 10:00:00 plus n seconds on 2026-12-13, and position times 10 seconds
        // earlier.
        FrameRecord record = Named(DateTimeText(1797156000 + n), n);
        // Beacon 2's position time is no date, so its text is kept but its seconds are empty.
        record.PositionTime = n == 2 ? "12:00" : DateTimeText(1797155990 + n);
        record.Values[kIcaoAddressIndex] = address;
        record.Values[kLatitudeIndex] = 52.5;
        record.Values[kLongitudeIndex] = 13.25;
        record.Values[kAltitudeIndex] = 35000 + n;
        writer.Add(record, {}, "log.txt");
        ++n;
    }
    ASSERT_FALSE(writer.Flush());
    std::vector<AdsbReport> reports;
    EXPECT_FALSE(archive->VisitAdsbReports({}, [&](const AdsbReport& report) {
        reports.push_back(report);
        return true;
    }));
    // The three reports are beacons 1, 2 and 3; reports[2] is n = 3, hence altitude 35003 and
    // position time 1797155993.
    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports[0].address, 1);
    EXPECT_EQ(reports[1].address, 0x4840D6);
    EXPECT_EQ(reports[1].position_time, "12:00");
    EXPECT_EQ(reports[1].position_time_s, std::nullopt);
    EXPECT_EQ(reports[2].address, 0xFFFFFF);
    EXPECT_EQ(reports[2].position_time, DateTimeText(1797155993));
    EXPECT_EQ(reports[2].position_time_s, 1797155993);
    EXPECT_EQ(reports[2].latitude_deg, 52.5);
    EXPECT_EQ(reports[2].longitude_deg, 13.25);
    EXPECT_EQ(reports[2].altitude_ft, 35003);

    // The same through the view, as a user of the sqlite3 shell reads it.
    sql::Database database;
    // Opened read-only, so this check cannot change the archive.
    ASSERT_FALSE(database.Open(ArchivePath(), 0x00000001 /* SQLITE_OPEN_READONLY */));
    sql::Statement view;
    ASSERT_FALSE(view.Prepare(database,
                              "SELECT address, address_hex, latitude, altitude_ft, "
                              "position_time, timestamp FROM adsb_reports "
                              "ORDER BY address"));
    std::vector<std::string> rows;
    while (view.Step()) {
        rows.push_back(std::to_string(view.Int64(0)) + " " + std::string(view.Text(1)) + " " +
                       NumberText(view.Double(2)) + " " + NumberText(view.Double(3)) + " " +
                       std::string(view.Text(4)) + " " + std::string(view.Text(5)));
    }
    // address_hex is upper-case hex without a prefix (4735190 is 0x4840D6), altitude prints
    // without decimals, and the untimed position keeps its "12:00" text.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "1 1 52.5 35001 2026-12-13 09:59:51 2026-12-13 10:00:01",
                        "4735190 4840D6 52.5 35002 12:00 2026-12-13 10:00:02",
                        "16777215 FFFFFF 52.5 35003 2026-12-13 09:59:53 2026-12-13 10:00:03"}));
}

// Envelopes are checked against the beacons themselves: column i holds the times from
// from + i * width on.
class EnvelopeTest : public ArchiveTest {
  protected:
    struct Beacon {
        std::int64_t time_s;
        double value;
    };

    // Value 3 gets the beacon's value and value 5 twice it; names restart at 1 on each call.
    void Add(const std::vector<Beacon>& beacons, const std::string& source) {
        ArchiveWriter writer(*archive_, 500, FixedClock);
        int n = 0;
        for (const Beacon& beacon : beacons) {
            FrameRecord record = Named(DateTimeText(beacon.time_s), ++n);
            record.Values[3] = beacon.value;
            record.Values[5] = beacon.value * 2;
            writer.Add(record, {}, source);
        }
        ASSERT_FALSE(writer.Flush());
    }

    // Width is (to - from + 1) / columns seconds; a beacon at t goes to column floor((t - from) /
    // width). With from 0, to 99 and 10 columns, width is 10 and t = 37 lands in column 3; t = to
    // always stays below columns because to - from < to - from + 1.
    static std::vector<EnvelopeColumn> Expected(const std::vector<Beacon>& beacons,
                                                std::int64_t from, std::int64_t to, int columns,
                                                double factor) {
        std::vector<EnvelopeColumn> expected(static_cast<std::size_t>(columns), {kNaN, kNaN});
        const double width = static_cast<double>(to - from + 1) / columns;
        for (const Beacon& beacon : beacons) {
            // Beacons outside [from, to] or without a value leave columns untouched, so an
            // unreached column stays NaN.
            if (beacon.time_s < from || beacon.time_s > to || std::isnan(beacon.value)) continue;
            auto& column = expected[static_cast<std::size_t>(
                std::floor(static_cast<double>(beacon.time_s - from) / width))];
            const double value = beacon.value * factor;
            column.min = std::isnan(column.min) ? value : std::min(column.min, value);
            column.max = std::isnan(column.max) ? value : std::max(column.max, value);
        }
        return expected;
    }

    // Every beacon of the range counts, also one without the value.
    static std::vector<std::int64_t> ExpectedCounts(const std::vector<Beacon>& beacons,
                                                    std::int64_t from, std::int64_t to,
                                                    int columns) {
        // The same column arithmetic as Expected, but nothing is skipped for a missing value.
        std::vector<std::int64_t> expected(static_cast<std::size_t>(columns), 0);
        const double width = static_cast<double>(to - from + 1) / columns;
        for (const Beacon& beacon : beacons) {
            if (beacon.time_s < from || beacon.time_s > to) continue;
            ++expected[static_cast<std::size_t>(
                std::floor(static_cast<double>(beacon.time_s - from) / width))];
        }
        return expected;
    }

    static void ExpectColumns(const std::vector<EnvelopeColumn>& got,
                              const std::vector<EnvelopeColumn>& expected) {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("column " + std::to_string(i));
            // A column must be empty exactly when the direct computation finds no value; only
            // filled columns compare min and max, exactly.
            EXPECT_EQ(std::isnan(got[i].min), std::isnan(expected[i].min));
            if (!std::isnan(expected[i].min)) {
                EXPECT_EQ(got[i].min, expected[i].min);
                EXPECT_EQ(got[i].max, expected[i].max);
            }
        }
    }

    void SetUp() override {
        ArchiveTest::SetUp();
        archive_ = OpenArchive();
    }

    std::unique_ptr<Archive> archive_;
};

TEST_F(EnvelopeTest, EachColumnHoldsTheExtremesOfItsBeacons) {
    // Two days from a midnight; beacons also just outside, and some without the value.
    const std::int64_t day = 1797120000;  // 2026-12-13 00:00:00
    std::vector<Beacon> beacons;
    capture::Rng rng(5);
    // Times run from an hour before the first midnight to an hour after the second day; every 97th
    // beacon has no value.
    for (int n = 0; n < 3000; ++n) {
        const std::int64_t time = day - 3600 + rng.Between(0, 2 * 86400 + 7200);
        const double value = n % 97 == 0 ? kNaN : static_cast<double>(rng.Between(-500, 500)) / 10;
        beacons.push_back({time, value});
    }
    Add(beacons, "a.kss");
    struct Case {
        const char* what;
        std::int64_t from;
        std::int64_t to;
        int columns;
    };
    // Over two days, 1000 columns are 172.8 s wide, 288 are 600 s, 24 are 7200 s and 2 are a day;
    // the single column also takes the beacons just outside the two days.
    const Case cases[] = {
        {"columns narrower than an interval: from the beacons", day, day + 2 * 86400 - 1, 1000},
        {"10-minute intervals, one per column", day, day + 2 * 86400 - 1, 288},
        {"2-hour intervals, one per column", day, day + 2 * 86400 - 1, 24},
        {"a day per column", day, day + 2 * 86400 - 1, 2},
        {"a single column", day - 3600, day + 2 * 86400 + 3600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Results follow this order, so values[1] is value 5, which Expected checks with factor 2.
        const int values[] = {3, 5};
        auto envelope = archive_->QueryEnvelope(c.from, c.to, values, c.columns);
        ASSERT_TRUE(envelope) << envelope.Error().Message();
        ASSERT_EQ(envelope->values.size(), 2U);
        EXPECT_EQ(envelope->values[0].value_index, 3);
        ExpectColumns(envelope->values[0].columns, Expected(beacons, c.from, c.to, c.columns, 1));
        ExpectColumns(envelope->values[1].columns, Expected(beacons, c.from, c.to, c.columns, 2));
        EXPECT_EQ(envelope->beacons, ExpectedCounts(beacons, c.from, c.to, c.columns));
    }
}

TEST_F(EnvelopeTest, NothingOutsideTheRangeCountsWhereItCutsAnInterval) {
    // Columns of 4 hours read the 2-hour table, whose intervals the range's ends cut; the
    // beacons just outside are the most extreme of all.
    const std::int64_t day = 1797120000;
    // The range is 86400 + 4321 - 1234 + 1 = 89488 s, so 6 columns are about 14915 s, close to 4
    // hours.
    const std::int64_t from = day + 1234;
    const std::int64_t to = day + 86400 + 4321;
    // One second before from and one after to, with values far past every value inside.
    std::vector<Beacon> beacons{{from - 1, 1000}, {to + 1, -1000}};
    for (std::int64_t time = day; time < day + 2 * 86400; time += 97) {
        beacons.push_back({time, static_cast<double>(time % 1000) / 10});
    }
    Add(beacons, "a.kss");
    const int values[] = {3};
    auto envelope = archive_->QueryEnvelope(from, to, values, 6);
    ASSERT_TRUE(envelope);
    // An interval goes whole to the column holding its middle, so compare over all columns.
    double lowest = 1e9;
    double highest = -1e9;
    for (const EnvelopeColumn& column : envelope->values[0].columns) {
        lowest = std::min(lowest, column.min);
        highest = std::max(highest, column.max);
    }
    const std::vector<EnvelopeColumn> whole = Expected(beacons, from, to, 1, 1);
    EXPECT_EQ(lowest, whole[0].min);
    EXPECT_EQ(highest, whole[0].max);
}

TEST_F(EnvelopeTest, ASpikeAmongManyBeaconsStaysVisibleAndGoesWithItsSource) {
    const std::int64_t start = 1797120000;
    std::vector<Beacon> steady;
    // One beacon every 30 s, all 1.0, so each column's minimum and maximum are 1.0 until the spike
    // arrives.
    for (int n = 0; n < 20000; ++n) steady.push_back({start + 30 * n, 1.0});
    Add(steady, "steady.kss");
    // A lone 50.0 among 20000 steady beacons, written under its own source.
    Add({{start + 30 * 12345 + 7, 50.0}}, "spike.kss");
    const std::int64_t end = start + 30 * 20000;
    const int values[] = {3};
    auto envelope = archive_->QueryEnvelope(start, end, values, 100);
    ASSERT_TRUE(envelope);
    double highest = 0;
    for (const EnvelopeColumn& column : envelope->values[0].columns) {
        highest = std::max(highest, column.max);
    }
    EXPECT_EQ(highest, 50.0);

    // Once its source is removed the envelope must equal one made from the steady beacons alone,
    // so the 50.0 no longer reaches any column.
    EXPECT_EQ(*archive_->RemoveSource("spike.kss"), 1);
    envelope = archive_->QueryEnvelope(start, end, values, 100);
    ExpectColumns(envelope->values[0].columns, Expected(steady, start, end, 100, 1));
}

TEST_F(EnvelopeTest, AnUnknownValueIsAnError) {
    // Index 52 is not a known value, so the query yields an error instead of columns.
    const int values[] = {52};
    EXPECT_FALSE(archive_->QueryEnvelope(0, 100, values, 10));
}

}  // namespace
}  // namespace kestrin::testing_support
