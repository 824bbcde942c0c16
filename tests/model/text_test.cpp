#include "model/ascii.h"
#include "model/code_page.h"
#include "model/dates.h"
#include "model/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrin {
namespace {

struct NumberCase {
    const char* text;
    double expected;
};

TEST(LeadingNumber, ReadsTheNumberATextBeginsWith) {
    const NumberCase cases[] = {
        {"", 0},              // no number at all
        {"mA", 0},            // letters only
        {",", 0},             // a separator only
        {"-", 0},             // a sign without digits
        {"1,5", 1},           // only "." is a decimal point
        {"12.5mA", 12.5},     // stops at the unit
        {"3e2", 300},         // exponent with E
        {"3D2", 300},         // exponent with D
        {"2e", 2},            // an exponent without digits is not read
        {"  12.5 mA", 12.5},  // blanks anywhere are dropped
        {"1 5", 15},          // ... also between digits
        {"- 5", -5},          // ... and after the sign
        {"\t7\n", 7},         // tabs and line feeds too
        {"1.2.3", 1.2},       // stops at the second point
        {"+7", 7},            // explicit plus sign
        {".5", 0.5},          // no digit before the point
        {"&H1F", 31},         // hexadecimal
        {"&h4B1805", 0x4B1805},
        {"&HFFFFFFFF", 4294967295.0},  // never negative
        {"&H", 0},                     // prefix alone
        {"&h0", 0},
        {"&HA1B2CX", 0xA1B2C},  // stops at the first non-digit
        {"&O17", 15},           // octal
        {"&o18", 1},            // 8 is no octal digit
        {"51.4566993713379", 51.4566993713379},
        {"1E+16", 1e16},
        {"1.5E-07", 1.5e-7},
        {"-0.25", -0.25},
    };
    for (const NumberCase& c : cases) {
        EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << "[" << c.text << "]";
    }
}

TEST(LeadingNumber, OutOfRangeExponentsSaturate) {
    EXPECT_EQ(LeadingNumber("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber("-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber("1e-999"), 0.0);
}

struct TextCase {
    double number;
    const char* expected;
};

TEST(NumberText, WritesUpTo15SignificantDigits) {
    const TextCase cases[] = {
        {0, "0"},
        {-0.0, "0"},  // negative zero shows no sign
        {4095, "4095"},
        {-12, "-12"},
        {0.5, "0.5"},
        {4.2, "4.2"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.1 + 0.2, "0.3"},
        {-0.25, "-0.25"},
        {3, "3"},
        {65.535, "65.535"},
        {static_cast<double>(51.4567f), "51.4566993713379"},  // a widened single
        {2147483647, "2147483647"},
        {1e14, "100000000000000"},  // exponent 14: still plain
        {1e15, "1E+15"},            // exponent 15: exponent form
        {1e16, "1E+16"},
        {1.5e-7, "1.5E-07"},
        {0.0001, "0.0001"},  // exponent -4: still plain
        {0.00001, "1E-05"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(NumberText(c.number), c.expected) << c.number;
}

TEST(NumberText, ReadsBackThroughLeadingNumber) {
    for (double number : {0.1, -273.15, 51.4566993713379, 1e16, 1.5e-7, 36000.0, 4.2}) {
        const std::string text = NumberText(number);
        EXPECT_EQ(NumberText(LeadingNumber(text)), text);
    }
}

TEST(FitText, CutsOrPadsToTheWidth) {
    EXPECT_EQ(FitText("ABC", 5), "ABC  ");
    EXPECT_EQ(FitText("51.4566993713379", 10), "51.4566993");
    EXPECT_EQ(FitText("", 3), "   ");
    EXPECT_EQ(FitText("4B1805", 6), "4B1805");
    EXPECT_EQ(FitText("abc", 0), "");
}

TEST(HexByte, GivesTwoUpperCaseDigits) {
    const std::pair<std::uint8_t, const char*> cases[] = {{0x00, "00"}, {0x09, "09"}, {0x0A, "0A"},
                                                          {0xAB, "AB"}, {0xC0, "C0"}, {0xFF, "FF"}};
    for (const auto& [byte, expected] : cases) EXPECT_EQ(HexByte(byte), expected);
}

TEST(HexValueText, RoundsHalfToEvenAndDropsLeadingZeros) {
    const TextCase cases[] = {
        {4735191, "4840D7"},
        {0, "0"},
        {11259375, "ABCDEF"},
        {0xABC, "ABC"},
        {2.5, "2"},  // a tie goes to the even neighbour
        {3.5, "4"},
        {16777215.4, "FFFFFF"},
        {-1, "-1"},  // not an address: shown as a number
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {1e300, "1E+300"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(HexValueText(c.number), c.expected) << c.number;
}

TEST(ValueText, OnlyTheIcaoAddressIsHexadecimal) {
    EXPECT_EQ(ValueText(48, 4735191), "4840D7");
    EXPECT_EQ(ValueText(47, 4735191), "4735191");
    EXPECT_EQ(ValueText(3, 3.3), "3.3");
}

TEST(RoundHalfEven, RefusesWhatNoWholeNumberHolds) {
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_FALSE(RoundHalfEven(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(RoundHalfEven(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(RoundHalfEven(9.3e18));
    EXPECT_FALSE(RoundHalfEven(-9.3e18));
}

TEST(DateTimeText, IsYearFirstWithTheTimeInCharacters12To19) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01 00:00:00"},          {-1, "1969-12-31 23:59:59"},
        {0x5685C180, "2016-01-01 00:00:00"},  // midnight keeps its time of day
        {951782400, "2000-02-29 00:00:00"},   // leap day of a century leap year
        {2147483647, "2038-01-19 03:14:07"}, {-2147483648LL, "1901-12-13 20:45:52"},
    };
    for (const auto& [seconds, expected] : cases) {
        const std::string text = DateTimeText(seconds);
        EXPECT_EQ(text, expected) << seconds;
        EXPECT_EQ(text.size(), 19u);
    }
}

// One writer keeps the date of the day it wrote last; every text must still be the one
// DateTimeText gives for that time alone.
TEST(DateTimeTextWriter, KeepsNoStaleDateAcrossDays) {
    const std::int64_t times[] = {
        1451606399,           // 2015-12-31 23:59:59
        1451606400,           // the next second is the next day and year
        1451606401,           // the same day again
        1451606399,           // back to the day before
        -1,                   // before 1970
        0,                    // and the day after it
        1451606399 + 86400,   // same time of day, a day later
        253402300799 + 1,     // year 10000: beyond four digits
        1451606399 + 86400,   // and back to the day before it
        -62135596800 - 86400  // year 0
    };
    DateTimeTextWriter writer;
    std::string text = "an earlier, longer text of a record";
    for (const std::int64_t seconds : times) {
        writer.Assign(seconds, text);
        EXPECT_EQ(text, DateTimeText(seconds)) << seconds;
    }
    EXPECT_EQ(DateTimeText(253402300800), "10000-01-01 00:00:00");
}

TEST(CompareIgnoringAsciiCase, OrdersLikeASortedListBox) {
    EXPECT_EQ(CompareIgnoringAsciiCase("abc", "ABC"), 0);
    EXPECT_LT(CompareIgnoringAsciiCase("abc", "ABD"), 0);
    EXPECT_LT(CompareIgnoringAsciiCase("AB", "abc"), 0);  // a prefix comes first
    EXPECT_GT(CompareIgnoringAsciiCase("b", "A"), 0);
    EXPECT_LT(CompareIgnoringAsciiCase("10", "9"), 0);  // text order, not number order
}

TEST(Cp1252, ConvertsBothWays) {
    EXPECT_EQ(Cp1252ToUtf8("\xB0"), "\u00B0");
    EXPECT_EQ(Cp1252ToUtf8("\xBA"
                           "C"),
              "\u00BA"
              "C");
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\u20AC");
    EXPECT_EQ(Cp1252ToUtf8("ausgew\xE4hlt"), "ausgew\u00E4hlt");
    EXPECT_EQ(Utf8ToCp1252("\u20AC \u00B0 \u00E4"), "\x80 \xB0 \xE4");
    EXPECT_EQ(Utf8ToCp1252("\u4E2D"), "?");  // no Windows-1252 byte for it
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

}  // namespace
}  // namespace kestrin
