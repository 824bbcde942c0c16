/*
 * Checks when the archive counts two records as one beacon and stores it once. Values count as
 * alike when NumberText shows them alike, a readable time counts in either written form, and the
 * position time is ignored. Loading a capture twice, or a capture with a text log of it in either
 * order, adds no beacons. Forced hash collisions are still told apart. CanonicalOf is held to
 * agree with NumberText. Each test writes through an ArchiveWriter or ArchiveKeeper into an
 * archive in the fixture's folder and counts what was stored.
 */
#include "archive/identity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "model/dates.h"
#include "model/numbers.h"

namespace kestrin::testing_support {
namespace {

// Used as a value that must match itself, and skipped in the round-trip check because
// LeadingNumber does not read it back.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The one beacon of a one-beacon series, the base that every identity case copies and alters.
FrameRecord SampleRecord() {
    capture::BeaconFields fields = capture::MakeBeaconSeries(1, 7)[0];
    return capture::ExpectedRecord(fields);
}

// Two records added in turn from different sources, and whether the archive should end with one
// beacon or two.
struct IdentityCase {
    const char* what;
    FrameRecord first;
    FrameRecord second;
    bool same;  // stored once
};

// Every case starts from copies of the same base record, so only the field it names differs; the
// expected outcome tells which differences the identity ignores.
std::vector<IdentityCase> IdentityCases() {
    const FrameRecord base = SampleRecord();
    std::vector<IdentityCase> cases;
    cases.push_back({"the same record twice", base, base, true});
    {
        FrameRecord other = base;
        // Any value raised by one makes a different beacon, even with the time unchanged.
        other.Values[17] += 1;
        cases.push_back({"one value differs", base, other, false});
    }
    {
        FrameRecord other = base;
        other.Timestamp = DateTimeText(capture::kSeriesStart + 1);
        // Both times are set from the series start, one second apart, so the base's own text
        // cannot decide the case.
        FrameRecord first = base;
        first.Timestamp = DateTimeText(capture::kSeriesStart);
        cases.push_back({"only the time differs", first, other, false});
    }
    {
        FrameRecord other = base;
        // The same moment written in the day-first form; identity goes by the time read, not its
        // text, so this is one beacon.
        other.Timestamp = DayFirst(base.Timestamp);
        cases.push_back({"the time in the day-first form", base, other, true});
    }
    {
        FrameRecord other = base;
        other.PositionTime = "later";
        cases.push_back({"the position time does not count", base, other, true});
    }
    {
        FrameRecord first = base;
        FrameRecord other = base;
        // The latitude is narrowed to float, and the other copy is read back from its NumberText;
        // the two doubles differ in low bits yet must be one beacon.
        first.Values[kLatitudeIndex] = static_cast<float>(51.4567);  // as a frame carries it
        other.Values[kLatitudeIndex] = LeadingNumber(NumberText(first.Values[kLatitudeIndex]));
        cases.push_back({"15 significant digits of a single-precision value", first, other, true});
    }
    {
        FrameRecord first = base;
        FrameRecord other = base;
        // As doubles these differ (0.1 + 0.2 is 0.30000000000000004), but the case expects one
        // beacon because NumberText shows both alike.
        first.Values[3] = 0.1 + 0.2;
        other.Values[3] = 0.3;
        cases.push_back({"values that NumberText shows alike", first, other, true});
    }
    {
        FrameRecord first = base;
        FrameRecord other = base;
        first.Values[5] = kNaN;
        other.Values[5] = kNaN;
        cases.push_back({"NaN matches NaN", first, other, true});
    }
    {
        FrameRecord first = base;
        FrameRecord other = base;
        first.Values[5] = kNaN;
        other.Values[5] = 0;
        cases.push_back({"NaN does not match 0", first, other, false});
    }
    {
        FrameRecord first = base;
        FrameRecord other = base;
        first.Values[26] = -0.0;
        other.Values[26] = 0.0;
        cases.push_back({"-0 matches 0", first, other, true});
    }
    {
        FrameRecord first = base;
        // A time text that reads as no time is compared as plain text: the same text matches, and
        // a different or empty text does not.
        first.Timestamp = "no time here";
        cases.push_back({"an unreadable time text, the same", first, first, true});
        FrameRecord other = first;
        other.Timestamp = "no time there";
        cases.push_back({"unreadable time texts that differ", first, other, false});
        FrameRecord blank = first;
        blank.Timestamp.clear();
        cases.push_back({"an empty time text and an unreadable one", first, blank, false});
    }
    {
        FrameRecord first = base;
        FrameRecord other = base;
        // February 2019 has 28 days, so rolling the 30th over would give March 2; the check
        // expects the text kept as it is, with no match.
        first.Timestamp = "2019-02-30 10:00:00";  // no such day: kept as text
        other.Timestamp = "2019-03-02 10:00:00";
        cases.push_back({"a date that does not exist is no time", first, other, false});
    }
    return cases;
}

class IdentityTest : public ArchiveTest {};

// Each case gets an emptied folder and a new archive. KnownBeacons counts the second add found
// already stored, so it is 1 exactly when the pair is one beacon.
TEST_F(IdentityTest, EachBeaconIsStoredOnce) {
    for (const IdentityCase& c : IdentityCases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        auto archive = OpenArchive();
        ASSERT_TRUE(archive);
        ArchiveWriter writer(*archive, 100, FixedClock);
        EXPECT_FALSE(writer.Add(c.first, {}, "a.txt"));
        EXPECT_FALSE(writer.Add(c.second, {}, "b.txt"));
        EXPECT_FALSE(writer.Flush());
        EXPECT_EQ(*archive->CountBeacons({}), c.same ? 1 : 2);
        EXPECT_EQ(writer.KnownBeacons(), c.same ? 1 : 0);
    }
}

// The same beacons in several files, as two stations or two forms of one reception bring them.
class SameBeaconsTest : public ArchiveTest {
  protected:
    static constexpr int kCount = 300;
    // Built with the same count and argument that WriteCapture is given, so the beacons read back
    // can be matched to frames by position.
    const std::vector<capture::BeaconFields> series_ = capture::MakeBeaconSeries(kCount, 3);
};

// The batch size of 64 does not divide 300, so each load ends with a partial batch of 44 that must
// still be flushed.
TEST_F(SameBeaconsTest, ACaptureLoadedTwiceIsStoredOnce) {
    const std::string path = WriteCapture("pass.kss", kCount, 3);
    auto archive = OpenArchive();
    ArchiveKeeper keeper(*archive, {.batch_size = 64}, FixedClock);
    const ArchiveWriter& writer = keeper.writer();
    Load(path, &keeper);
    Load(path, &keeper);
    EXPECT_EQ(*archive->CountBeacons({}), kCount);
    // The first load finds all 300 new and the second finds all 300 known.
    EXPECT_EQ(writer.NewBeacons(), kCount);
    EXPECT_EQ(writer.KnownBeacons(), kCount);
}

TEST_F(SameBeaconsTest, ACaptureAndATextLogOfItAreStoredOnceInEitherOrder) {
    // All four pairings of time form and load order, each in a fresh folder and archive.
    for (const bool day_first : {false, true}) {
        for (const bool log_first : {false, true}) {
            SCOPED_TRACE(std::string(day_first ? "day-first" : "own") + " time form, " +
                         (log_first ? "log first" : "capture first"));
            std::filesystem::remove_all(folder_);
            std::filesystem::create_directories(folder_);
            const std::string capture = WriteCapture("pass.kss", kCount, 3);
            const std::string log = WriteTextLog("pass.txt", series_, day_first);
            auto archive = OpenArchive();
            ArchiveKeeper keeper(*archive, {.batch_size = 64}, FixedClock);
            Load(log_first ? log : capture, &keeper);
            Load(log_first ? capture : log, &keeper);
            EXPECT_EQ(*archive->CountBeacons({}), kCount);
            // Every beacon has its frame: a later copy with bytes fills a stored one without.
            std::int64_t n = 0;
            // The visit is assumed to follow series order; returning false stops it after the
            // first failed expectation.
            archive->VisitBeacons({}, [&](const ArchivedBeacon& beacon) {
                const capture::BeaconFields& fields = series_[static_cast<std::size_t>(n++)];
                const capture::BeaconBytes bytes = capture::MakeBeacon(fields);
                EXPECT_EQ(beacon.frame, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                // The source stays the file loaded first; the second copy only supplies the frame.
                EXPECT_EQ(beacon.source, log_first ? log : capture);
                return !HasFailure();
            });
            EXPECT_EQ(n, kCount);
        }
    }
}

// Hashes are made to meet: the full identity tells the beacons apart.
std::uint64_t OneHash(const BeaconIdentity&) {
    // Every identity hashes to this one constant, so telling beacons apart rests entirely on the
    // full identity.
    return 0x5A5A5A5A5A5A5A50ULL;
}

TEST_F(SameBeaconsTest, BeaconsWhoseHashesMeetAreToldApartAndStillFoundAgain) {
    ArchiveOptions options;
    options.identity_hash = OneHash;
    auto archive = OpenArchive(options);
    // A batch size of 4 means the three b.txt copies meet the a.txt copies still in the writer's
    // batch or just stored.
    ArchiveWriter writer(*archive, 4, FixedClock);
    // Three beacons of one second: the same identity key but for their values.
    std::vector<FrameRecord> records;
    for (int n = 0; n < 3; ++n) {
        FrameRecord record = capture::ExpectedRecord(series_[0]);
        // Only value 4 differs, so all three share time and hash.
        record.Values[4] = n;
        records.push_back(record);
    }
    // The b.txt copies are all recognised despite the shared hash: three stored, three known.
    for (const FrameRecord& record : records) writer.Add(record, {}, "a.txt");
    for (const FrameRecord& record : records) writer.Add(record, {}, "b.txt");
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(*archive->CountBeacons({}), 3);
    EXPECT_EQ(writer.KnownBeacons(), 3);

    // Removing the first leaves no gap that would let its neighbours in twice.
    std::vector<FrameRecord> one_more{records[0]};
    one_more[0].Values[4] = 99;
    writer.Add(one_more[0], {}, "c.txt");
    ASSERT_FALSE(writer.Flush());
    // a.txt holds the first copies of all three records, so removing it leaves only one_more,
    // added from c.txt. The adds from d.txt then check that one_more is still found and that the
    // removed records are stored anew rather than matched.
    ASSERT_EQ(*archive->RemoveSource("a.txt"), 3);
    writer.Add(one_more[0], {}, "d.txt");
    writer.Add(records[1], {}, "d.txt");
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(*archive->CountBeacons({}), 2);  // one_more known, records[1] stored anew
    writer.Add(records[2], {}, "d.txt");
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(*archive->CountBeacons({}), 3);
}

TEST(CanonicalNumber, MatchesWhatNumberTextShows) {
    // Whole numbers, a few decimals (the fast path) and everything else (the general one):
    // two numbers are alike exactly when NumberText shows them alike, and a number read back
    // from its NumberText is alike to it.
    std::vector<double> numbers{0.0,
                                -0.0,
                                1,
                                -1,
                                4095,
                                4.023,
                                7.5,
                                -12.3,
                                0.1 + 0.2,
                                0.3,
                                1e15,
                                1e16,
                                1e16 + 2,
                                123456789012345,
                                1234567890123456,
                                1234567890123457,
                                1e-7,
                                1.5e-7,
                                2.5e-300,
                                1.7976931348623157e308,
                                static_cast<float>(51.4567),
                                static_cast<float>(-0.1),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                kNaN};
    // The fixed seed makes the 4000 extra numbers the same on every run. They cover plain doubles
    // across ten decades and float-narrowed values in a degree range.
    capture::Rng rng(11);
    for (int n = 0; n < 2000; ++n) {
        const double scale = std::pow(10.0, static_cast<double>(rng.Between(-5, 5)));
        numbers.push_back(static_cast<double>(rng.Between(-100000000, 100000000)) / scale);
        numbers.push_back(
            static_cast<float>(static_cast<double>(rng.Between(-180000, 180000)) / 1000));
    }
    for (const double a : numbers) {
        // LeadingNumber reads no "NaN" or "Inf", and the largest double's 15 digits overflow.
        if (!std::isfinite(a) || std::fabs(a) > 1e308) continue;
        // The round trip: a number and the number read back from its own NumberText must have the
        // same canonical form.
        EXPECT_EQ(CanonicalOf(a), CanonicalOf(LeadingNumber(NumberText(a)))) << NumberText(a);
    }
    // Only neighbours are compared, so the fixed list places near-alike numbers side by side, such
    // as 0 and -0, or 0.1 + 0.2 and 0.3.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        const double a = numbers[i];
        const double b = numbers[i + 1];
        EXPECT_EQ(CanonicalOf(a) == CanonicalOf(b), NumberText(a) == NumberText(b))
            << NumberText(a) << " " << NumberText(b);
    }
}

TEST(CanonicalNumber, SpecialValuesHaveFormsOfTheirOwn) {
    EXPECT_EQ(CanonicalOf(-0.0), CanonicalOf(0.0));
    EXPECT_NE(CanonicalOf(kNaN), CanonicalOf(0.0));
    EXPECT_NE(CanonicalOf(std::numeric_limits<double>::infinity()),
              CanonicalOf(-std::numeric_limits<double>::infinity()));
    // A canonical number is whole digits and a power of ten, with trailing zeros folded into the
    // power: 4.023 is 4023 × 10^-3 and 4200 is 42 × 10^2.
    EXPECT_EQ(CanonicalOf(4.023), (CanonicalNumber{4023, -3}));
    EXPECT_EQ(CanonicalOf(4200), (CanonicalNumber{42, 2}));
}

}  // namespace
}  // namespace kestrin::testing_support
