/*
 * Tests the TLE reader: ParseTle splits a text into element sets with optional title lines,
 * ReadElementLines decodes one line pair, and ChooseElements and ReadElementsFile pick the set for
 * one satellite. Inputs are built from four fixed lines with Lines, and the tests check decoded
 * fields, the epoch as Unix seconds, the line number and reason of each error, and the rule for
 * choosing a set. Every failing parse is expected to return no sets at all, not the sets read
 * before the error.
 */
#include "orbit/tle.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrin {
namespace {

// kLine1 and kLine2 form the set of catalogue number 99901, and the kOther lines form 99902. The
// last character of each line is its checksum, so editing a digit without changing it makes the
// line fail, as the first error case shows.
constexpr std::string_view kLine1 =
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993";
constexpr std::string_view kLine2 =
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343";
constexpr std::string_view kOtherLine1 =
    "1 99902U 26001B   26346.25000000  .00002000  00000-0  35000-4 0  9990";
constexpr std::string_view kOtherLine2 =
    "2 99902  51.6400 210.0000 0004000 300.0000  60.0000 15.50000000 56780";

// Every line gets the terminator, the last one too, so {"a", "b"} gives "a\nb\n"; passing "\r\n"
// exercises CRLF text.
std::string Lines(std::initializer_list<std::string_view> lines, std::string_view end = "\n") {
    std::string text;
    for (const std::string_view line : lines) {
        text += line;
        text += end;
    }
    return text;
}

TEST(ParseTle, ReadsTwoAndThreeLineSets) {
    // A title with trailing blanks, a blank line, a set with no title, and a title with the
    // catalogues' "0 " prefix must give three sets. The blank line does not become a title,
    // because sets[1].name stays empty.
    const TleParse parse = ParseTle(Lines({"KESTRIN  ", kLine1, kLine2, "", kOtherLine1,
                                           kOtherLine2, "0 ISS (ZARYA)", kOtherLine1, kOtherLine2},
                                          "\r\n"));
    ASSERT_FALSE(parse.error) << parse.error->Message();
    ASSERT_EQ(parse.sets.size(), 3u);
    const Elements& set = parse.sets[0];
    EXPECT_EQ(set.name, "KESTRIN");
    EXPECT_EQ(set.catalogue_number, 99901);
    EXPECT_EQ(set.epoch_year, 2026);
    EXPECT_DOUBLE_EQ(set.epoch_day, 345.5);
    EXPECT_DOUBLE_EQ(set.EpochUnixSeconds(), 1796990400);  // 2026-12-11T12:00:00Z
    EXPECT_DOUBLE_EQ(set.bstar, 9.5e-5);
    EXPECT_DOUBLE_EQ(set.inclination_deg, 97.5);
    EXPECT_DOUBLE_EQ(set.raan_deg, 120);
    EXPECT_DOUBLE_EQ(set.eccentricity, 0.0012);
    EXPECT_DOUBLE_EQ(set.argument_of_perigee_deg, 80);
    EXPECT_DOUBLE_EQ(set.mean_anomaly_deg, 280);
    EXPECT_DOUBLE_EQ(set.mean_motion_rev_per_day, 15.2);
    EXPECT_EQ(parse.sets[1].name, "");
    EXPECT_EQ(parse.sets[1].catalogue_number, 99902);
    // The B* field has an implied leading decimal point and an exponent: "35000-4" is 0.35000e-4,
    // which is 3.5e-5.
    EXPECT_DOUBLE_EQ(parse.sets[1].bstar, 3.5e-5);
    EXPECT_EQ(parse.sets[2].name, "ISS (ZARYA)");  // without the catalogues' "0 "
}

TEST(ParseTle, ReadsEpochsOfBothCenturiesAndNewerCatalogueNumbers) {
    struct Case {
        std::string_view line1;
        double unix_seconds;
    };
    // The year 00 gives 2000 and 57 gives 1957, so two-digit years from 57 to 99 fall in the
    // 1900s. Day 1.0 is midnight on 1 January.
    const Case cases[] = {
        {"1 99901U 26001A   00001.00000000  .00001200  00000-0  95000-4 0  9999", 946684800},
        {"1 99901U 26001A   57001.00000000  .00001200  00000-0  95000-4 0  9991", -410227200},
        // The last day of a leap year, and a leap day.
        {"1 99901U 26001A   56366.50000000  .00001200  00000-0  95000-4 0  9999", 2745489600},
        {"1 99901U 26001A   24060.25000000  .00001200  00000-0  95000-4 0  9997", 1709186400},
    };
    for (const Case& c : cases) {
        const ElementLines read = ReadElementLines(c.line1, kLine2);
        ASSERT_TRUE(read.elements) << read.error->Message();
        EXPECT_DOUBLE_EQ(read.elements->EpochUnixSeconds(), c.unix_seconds) << c.line1;
    }
    // A letter for the two leading digits: A is 10.
    const ElementLines alpha =
        ReadElementLines("1 A0001U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9996",
                         "2 A0001  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12346");
    ASSERT_TRUE(alpha.elements) << alpha.error->Message();
    // 'A' stands for 10 in the two leading digits, so "A0001" gives 10 * 10000 + 1 = 100001.
    EXPECT_EQ(alpha.elements->catalogue_number, 100001);
}

TEST(ParseTle, NamesTheWrongLineAndWhy) {
    struct Case {
        std::string text;
        int line_number;
        const char* reason;  // a part of it
    };
    const Case cases[] = {
        // A digit changed without its checksum.
        {Lines({"KESTRIN", kLine1, std::string(kLine2).replace(10, 1, "8")}), 3,
         "checksum is \"3\" but its digits give 4"},
        {Lines({kLine1, std::string(kLine2.substr(0, 60))}), 2, "has 60 characters"},
        {Lines({kLine1}), 1, "without its line 2"},
        {Lines({kLine2, kLine1}), 1, "line 2 of a set without a line 1"},
        {Lines({kLine1, kOtherLine2}), 2, "catalogue number 99902 is not line 1's 99901"},
        {Lines({kLine1, "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.2x000000 12343"}),
         2, "mean motion \"15.2x000000\" is not a number"},
        {Lines({kLine1, "2 99901 197.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12344"}),
         2, "inclination 197.5000 is out of range"},
        {Lines({kLine1, "2 99901  97.5000 120.0000 0012000  80.0000 280.0000  0.00000000 12345"}),
         2, "the mean motion is zero"},
        // Two fields run together: the blank between them is gone.
        {Lines({kLine1, "2 99901  97.5000 120.000060012000  80.0000 280.0000 15.20000000 12349"}),
         2, "has \"6\" in column 26, which separates two fields"},
        {Lines({kLine1, kLine2, "KESTRIN", "SECOND TITLE", kLine1, kLine2}), 4,
         "follows the title line 3"},
        {Lines({kLine1, kLine2, "KESTRIN"}), 3, "title line without its set"},
        {Lines({kLine1, kLine1}), 2, "does not start with \"2 \""},
        {"", 0, "holds no element set"},
    };
    for (const Case& c : cases) {
        const TleParse parse = ParseTle(c.text);
        ASSERT_TRUE(parse.error) << c.text;
        EXPECT_TRUE(parse.sets.empty());
        EXPECT_EQ(parse.error->line_number, c.line_number) << parse.error->Message();
        EXPECT_NE(parse.error->reason.find(c.reason), std::string::npos) << parse.error->Message();
    }
    // Message() puts "line N: " before the reason.
    EXPECT_EQ(ParseTle(Lines({kLine1})).error->Message(),
              "line 1: is line 1 of a set without its line 2");
}

TEST(ChooseElements, TakesTheSatellitesSetOrTheOnlyOne) {
    const std::vector<Elements> two =
        ParseTle(Lines({kLine1, kLine2, kOtherLine1, kOtherLine2})).sets;
    const std::vector<Elements> one(two.begin(), two.begin() + 1);
    struct Case {
        const std::vector<Elements>* sets;
        std::optional<std::int64_t> norad_id;
        std::optional<std::int64_t> chosen;
        const char* error;
    };
    // A requested NORAD_ID must match a set's catalogue number. Without one, a choice is made only
    // when exactly one set exists. An expected error of "" is found in any string, so those cases
    // check only the chosen set.
    const Case cases[] = {
        {&two, 99902, 99902, ""},
        {&one, std::nullopt, 99901, ""},
        {&one, 99901, 99901, ""},
        // The only set does not stand in for another satellite's.
        {&one, 12345, std::nullopt, "no element set for the satellite 12345 (NORAD_ID)"},
        {&two, std::nullopt, std::nullopt, "holds 2 element sets; NORAD_ID names"},
    };
    for (const Case& c : cases) {
        const ElementsChoice choice = ChooseElements(*c.sets, c.norad_id);
        EXPECT_EQ(choice.elements ? std::optional(choice.elements->catalogue_number) : std::nullopt,
                  c.chosen);
        EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
    }
    const ElementsChoice missing = ReadElementsFile("/nonexistent/kestrin.tle", std::nullopt);
    EXPECT_FALSE(missing.elements);
    // rfind with position 0 checks that the error starts with the path and ": ".
    EXPECT_EQ(missing.error.rfind("/nonexistent/kestrin.tle: ", 0), 0u) << missing.error;
}

}  // namespace
}  // namespace kestrin
