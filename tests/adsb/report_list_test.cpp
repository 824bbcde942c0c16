/*
 * Tests the text side of the ADS-B report list. BuildReportRow formats one record and its register
 * entry as a fixed-width row joined by " | ", or gives no row when the address is out of range;
 * ReportRowFields splits such a row back into fields. AdsbReportList keeps rows ordered without
 * regard to ASCII case, with equal rows in arrival order, and InsertPosition tells in advance
 * where Insert will put a row. The remaining helpers turn counts, the first and last rows, and the
 * beacon type counters into display text.
 */
#include "adsb/report_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "adsb_records.h"
#include "model/ascii.h"

namespace kestrin {
namespace {

// The register from RegisterWithBoeing supplies the text of the last column.
TEST(BuildReportRow, BuildsTheExampleRow) {
    const auto row =
        BuildReportRow(AdsbRecord("T", 0x4840D6, 52.5, 13.25, 35000), RegisterWithBoeing());
    ASSERT_TRUE(row.has_value());
    // The fields are: the timestamp as given, the address in upper-case hex padded to six,
    // latitude and longitude padded to ten, the altitude, then the register text.
    EXPECT_EQ(*row, "T | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737");
}

TEST(BuildReportRow, FitsEveryFieldToItsWidth) {
    // Cutting to ten characters keeps 51.4566993 where rounding would give 51.4566994;
    // -0.333333333333333 becomes -0.3333333, and 123456 becomes 12345.
    const auto row = BuildReportRow(
        AdsbRecord("2023-05-01 10:00:00", 0xABC, 51.4566993713379, -0.333333333333333, 123456),
        RegisterWithBoeing());
    ASSERT_TRUE(row.has_value());
    // Address without leading zeros padded to 6, latitude and longitude cut to 10 (not
    // rounded), altitude cut to 5; an unknown aircraft ends with the separator and one blank.
    EXPECT_EQ(*row, "2023-05-01 10:00:00 | ABC    | 51.4566993 | -0.3333333 | 12345 |  ");
}

// The address arrives as a double and is rounded to the nearest integer, ties going to the even
// one, before it is written in hex. For example 10.4 becomes 10, written A, and 16777215.4 becomes
// 16777215, written FFFFFF.
TEST(BuildReportRow, RoundsTheAddressHalfToEven) {
    const AircraftRegister aircraft_register;
    const struct {
        double address;
        const char* field;
    } cases[] = {
        {2.5, "2     "},         // tie to the even neighbour below
        {3.5, "4     "},         // tie to the even neighbour above
        {10.4, "A     "},        // nearest
        {16777215.4, "FFFFFF"},  // highest key after rounding
    };
    for (const auto& c : cases) {
        // These addresses give rows even with an empty register, so in the next test the address
        // range, not the missing entry, is what drops the row.
        const auto row = BuildReportRow(AdsbRecord("", c.address, 0, 0, 0), aircraft_register);
        ASSERT_TRUE(row.has_value()) << c.address;
        EXPECT_EQ(ReportRowFields(*row)[1], c.field) << c.address;
    }
}

// No row comes from any address that rounds to 0 or below or to 16777216 or above, nor from NaN,
// the infinities or 1e300. For example 16777215.5 ties to the even 16777216.
TEST(BuildReportRow, GivesNoRowWithoutARegisterEntry) {
    const AircraftRegister aircraft_register;
    const double no_row[] = {0,
                             0.4,  // rounds to 0
                             0.5,  // a tie rounds to the even 0
                             -5,
                             16777215.5,  // rounds to 16777216
                             16777216,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300};
    for (const double address : no_row) {
        EXPECT_FALSE(BuildReportRow(AdsbRecord("T", address, 1, 2, 3), aircraft_register))
            << address;
    }
}

TEST(ReportRowFields, SplitsAtEverySeparator) {
    // Only the three-character " | " separates fields. The bare "|" in "x|y" stays inside its
    // field, the empty field between two separators is kept, and the trailing " | " gives a last
    // empty field.
    const std::vector<std::string_view> fields = ReportRowFields("T | 1 | 2 |  | x|y | ");
    const std::vector<std::string_view> expected = {"T", "1", "2", "", "x|y", ""};
    EXPECT_EQ(fields, expected);
}

// Copies the list through operator[] so that the whole order can be compared at once.
std::vector<std::string> Rows(const AdsbReportList& reports) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < reports.size(); ++i) rows.push_back(reports[i]);
    return rows;
}

TEST(AdsbReportList, SortsWithoutRegardToLetterCaseAndKeepsEqualRowsInInsertionOrder) {
    AdsbReportList reports;
    EXPECT_TRUE(reports.empty());
    // Insert returns the index where the row landed. "A" goes before "b"; "a" ties with "A" and
    // goes after it (1); "B" ties with "b" and lands at 3; "ab" falls between "a" and "b" (2). The
    // second "A" follows both earlier A/a rows (2), which pushes "ab" to 3.
    EXPECT_EQ(reports.Insert("b"), 0u);
    EXPECT_EQ(reports.Insert("A"), 0u);
    EXPECT_EQ(reports.Insert("a"), 1u) << "equal to \"A\" ignoring case: goes after it";
    EXPECT_EQ(reports.Insert("B"), 3u);
    EXPECT_EQ(reports.Insert("_"), 4u) << "\"_\" (0x5F) sorts after the upper-case letters";
    EXPECT_EQ(reports.Insert("ab"), 2u);
    EXPECT_EQ(reports.Insert("A"), 2u);
    const std::vector<std::string> expected = {"A", "a", "A", "ab", "b", "B", "_"};
    EXPECT_EQ(Rows(reports), expected);
    EXPECT_EQ(reports.size(), expected.size());
}

TEST(AdsbReportList, RandomInsertionEqualsAStableSort) {
    // Many rows with few distinct texts in mixed case, so equal rows meet across blocks.
    std::mt19937 random(7);
    const std::vector<std::string> words = {"alpha", "ALPHA", "Beta", "beta", "gamma", "Gamma1",
                                            "",      "a",     "zeta", "ZETA", "Alpha "};
    std::vector<std::string> inserted;
    AdsbReportList reports;
    for (int i = 0; i < 5000; ++i) {
        // The " #0" to " #2" suffix keeps the texts few, so rows such as "alpha #1" and "ALPHA #1"
        // tie often.
        std::string row = words[random() % words.size()] + " #" + std::to_string(random() % 3);
        inserted.push_back(row);
        // InsertPosition must not change the list, since the following Insert has to return the
        // same index.
        const std::size_t predicted = reports.InsertPosition(row);
        const std::size_t index = reports.Insert(row);
        ASSERT_EQ(index, predicted);  // a view is told the place before the row arrives
        ASSERT_LT(index, reports.size());
        ASSERT_EQ(reports[index], row);
    }
    std::vector<std::string> expected = inserted;
    // stable_sort with the same comparison keeps tied rows in insertion order, so matching it
    // checks the ordering and the stability together.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return CompareIgnoringAsciiCase(a, b) < 0;
    });
    EXPECT_EQ(Rows(reports), expected);
}

TEST(AdsbReportList, ReadingBeyondTheLastRowThrows) {
    AdsbReportList reports;
    // operator[] checks its index and throws std::out_of_range, both on an empty list and one past
    // the last row; the cast discards the unused result.
    EXPECT_THROW(static_cast<void>(reports[0]), std::out_of_range);
    reports.Insert("x");
    EXPECT_THROW(static_cast<void>(reports[1]), std::out_of_range);
}

TEST(ReportCountText, JoinsFrameCountAndRowCount) {
    EXPECT_EQ(ReportCountText(57, 112), "57 | 112");
    EXPECT_EQ(ReportCountText(0, 0), "0 | 0");
}

TEST(TimeSpanText, TakesTwentyCharactersOfTheFirstAndLastRow) {
    AdsbReportList reports;
    // The text is "time span: " plus the first 20 characters of the first row, " -> ", and the
    // first 20 of the last row; an empty list leaves both parts empty.
    EXPECT_EQ(TimeSpanText(reports), "time span:  -> ");
    reports.Insert("2023-05-02 08:00:00 | 4840D6 | 1");
    // The 20th character is the blank after the time, hence the doubled space before the arrow. A
    // row shorter than 20, like "short", is taken whole, and it sorts last because digits come
    // before letters.
    EXPECT_EQ(TimeSpanText(reports), "time span: 2023-05-02 08:00:00  -> 2023-05-02 08:00:00 ");
    reports.Insert("2023-05-01 23:59:59 | 4840D6 | 2");
    reports.Insert("short");
    EXPECT_EQ(TimeSpanText(reports), "time span: 2023-05-01 23:59:59  -> short");
}

TEST(TypeSummaryText, WritesTheCountersInThreeLines) {
    FrameStore session;
    // The counters appear on three lines joined by CRLF. At the start Beacon 1 0 and Beacon 4 5
    // print 0 while the rest stay blank.
    EXPECT_EQ(TypeSummaryText(session),
              "Beacon 1 0: 0 | Beacon 1 1:  | \r\n"
              "Beacon 4 0:  | Beacon 4 1:  | Beacon 4 2:  | \r\n"
              "Beacon 4 3:  | Beacon 4 4:  | Beacon 4 5: 0");
    for (int i = 0; i < 3; ++i) session.NewFrameRecord();
    session.CountBeaconType(BeaconType::T11);
    session.CountBeaconType(BeaconType::T41);
    session.CountBeaconType(BeaconType::T41);
    session.CountBeaconType(BeaconType::T44);
    session.CountBeaconType(BeaconType::T45);
    // Three NewFrameRecord calls make Beacon 1 0 read 3, so that counter follows the frame records
    // rather than CountBeaconType; every other counter reads as many calls as it got.
    EXPECT_EQ(TypeSummaryText(session),
              "Beacon 1 0: 3 | Beacon 1 1: 1 | \r\n"
              "Beacon 4 0:  | Beacon 4 1: 2 | Beacon 4 2:  | \r\n"
              "Beacon 4 3:  | Beacon 4 4: 1 | Beacon 4 5: 1");
}

}  // namespace
}  // namespace kestrin
