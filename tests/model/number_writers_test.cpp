// The quick ways of writing and reading numbers must give exactly what the standard
// conversions give: checked over every whole number and every thousandth the telemetry
// produces, and over samples of the other decimals they take.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "model/numbers.h"

namespace kestrin {
namespace {

std::string Shortest(double number) {
    std::array<char, kNumberTextCapacity> buffer{};
    return std::string(buffer.data(), WriteShortestNumber(number, buffer.data()));
}

std::string StandardShortest(double number) {
    std::array<char, 64> buffer{};
    return std::string(buffer.data(),
                       std::to_chars(buffer.data(), buffer.data() + buffer.size(), number).ptr);
}

// NumberText by its definition: 15 significant digits, upper-case exponent, "0" for both zeros.
std::string StandardFifteenDigits(double number) {
    if (number == 0) return "0";
    std::array<char, 64> buffer{};
    char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                              std::chars_format::general, 15)
                    .ptr;
    std::string text(buffer.data(), end);
    std::replace(text.begin(), text.end(), 'e', 'E');
    return text;
}

// Both writers against the standard for one number; counts the mismatches so a loop over
// millions of numbers reports a few, not all.
int Mismatches(double number) {
    const std::string shortest = Shortest(number);
    const std::string fifteen = NumberText(number);
    std::array<char, kNumberTextCapacity> buffer{};
    const std::string written(buffer.data(), WriteNumberText(number, buffer.data()));
    int mismatches = 0;
    if (shortest != StandardShortest(number)) {
        ADD_FAILURE() << "shortest of " << StandardShortest(number) << ": " << shortest;
        ++mismatches;
    }
    if (fifteen != StandardFifteenDigits(number) || written != fifteen) {
        ADD_FAILURE() << "15 digits of " << StandardShortest(number) << ": " << fifteen << " / "
                      << written;
        ++mismatches;
    }
    return mismatches;
}

// Small, fixed pseudo-random numbers, so a failure repeats.
class Sequence {
  public:
    std::uint64_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 11;
    }

  private:
    std::uint64_t state_ = 12345;
};

struct ShortestCase {
    double number;
    const char* expected;
};

TEST(WriteShortestNumber, ChoosesThePlainOrTheExponentFormAsToCharsDoes) {
    const ShortestCase cases[] = {
        {0, "0"},
        {-0.0, "-0"},  // unlike NumberText, the sign of zero is kept
        {7, "7"},
        {-12, "-12"},
        {10000, "10000"},   // "1e+04" is no shorter: the plain form wins a tie
        {100000, "1e+05"},  // the exponent form is shorter
        {-100000, "-1e+05"},
        {120000, "120000"},    // "1.2e+05" is longer
        {1200000, "1200000"},  // a tie again
        {12000000, "1.2e+07"},
        {999999999999999, "999999999999999"},  // the largest the quick way takes
        {1e15, "1e+15"},
        {4.2, "4.2"},
        {-273.15, "-273.15"},
        {65.535, "65.535"},
        {0.001, "0.001"},  // a tie with "1e-03"
        {0.0001, "1e-04"},
        {0.00012, "0.00012"},  // a tie with "1.2e-04"
        {0.000012, "1.2e-05"},
        {12345.678, "12345.678"},
        {0.1 + 0.2, "0.30000000000000004"},  // no short decimal: the general conversion
        {static_cast<double>(51.4567f), "51.45669937133789"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
    };
    for (const ShortestCase& c : cases) EXPECT_EQ(Shortest(c.number), c.expected) << c.expected;
}

TEST(WriteNumberText, GivesNumberTextWithoutAString) {
    const ShortestCase cases[] = {
        {-0.0, "0"},
        {100000, "100000"},  // plain up to the exponent 14
        {1e14, "100000000000000"},
        {1e15, "1E+15"},
        {0.0001, "0.0001"},  // plain down to the exponent -4
        {0.00001, "1E-05"},
        {-0.00012, "-0.00012"},
        {65.535, "65.535"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const ShortestCase& c : cases) {
        std::array<char, kNumberTextCapacity> buffer{};
        EXPECT_EQ(std::string(buffer.data(), WriteNumberText(c.number, buffer.data())), c.expected);
    }
}

TEST(NumberWriters, AgreeWithTheStandardOnEveryWholeNumberAndThousandth) {
    int mismatches = 0;
    for (int n = -200000; n <= 200000 && mismatches < 10; ++n) mismatches += Mismatches(n);
    // Thousandths as the decoders make them: millivolts over 1000, and as a log's text reads.
    for (int n = -1000000; n <= 1000000 && mismatches < 10; ++n) {
        mismatches += Mismatches(n / 1000.0);
        if (n % 10 == 0) mismatches += Mismatches(n / 10 / 10.0);  // tenths of a degree
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberWriters, AgreeWithTheStandardOnOtherNumbers) {
    Sequence sequence;
    int mismatches = 0;
    // Decimals of every count of digits and decimals, up to and past what the quick way takes.
    for (int decimals = 0; decimals <= 10; ++decimals) {
        for (int digits = 1; digits <= 17; ++digits) {
            for (int k = 0; k < 2000 && mismatches < 10; ++k) {
                const auto limit = static_cast<std::uint64_t>(std::pow(10.0, digits));
                const double mantissa = static_cast<double>(sequence.Next() % limit);
                const double number = mantissa / std::pow(10.0, decimals);
                mismatches += Mismatches(k % 2 == 0 ? number : -number);
                // Its neighbours are no short decimal.
                mismatches += Mismatches(std::nextafter(number, 0.0));
                mismatches += Mismatches(std::nextafter(number, 1e300));
            }
        }
    }
    // Whole powers of ten and their neighbours, around where the exponent form starts.
    for (int exponent = -12; exponent <= 22; ++exponent) {
        const double power = std::pow(10.0, exponent);
        for (const double number : {power, 2 * power, 12 * power, 125 * power, power - 1, power + 1,
                                    static_cast<double>(static_cast<float>(power))}) {
            mismatches += Mismatches(number);
        }
    }
    // Any bit pattern: widened singles (the positions), and doubles of every exponent.
    for (int k = 0; k < 200000 && mismatches < 10; ++k) {
        const std::uint64_t bits = sequence.Next();
        const float single = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const double any = std::bit_cast<double>(bits << 11 | bits >> 42);
        if (std::isfinite(single)) mismatches += Mismatches(single);
        if (std::isfinite(any)) mismatches += Mismatches(any);
    }
    EXPECT_EQ(mismatches, 0);
}

// LeadingNumber reads plain decimals itself and hands every other text to the long way; both
// must give the double std::from_chars reads from the text without its blanks.
TEST(LeadingNumber, ReadsDecimalsAsFromCharsDoes) {
    Sequence sequence;
    int mismatches = 0;
    const auto check = [&](std::string_view text) {
        std::string plain;
        for (char c : text) {
            if (c != ' ') plain += c;
        }
        if (!plain.empty() && plain[0] == '+') plain.erase(0, 1);
        double expected = 0;
        std::from_chars(plain.data(), plain.data() + plain.size(), expected);
        const double read = LeadingNumber(text);
        if (std::bit_cast<std::uint64_t>(read) != std::bit_cast<std::uint64_t>(expected)) {
            ADD_FAILURE() << "[" << text << "] read " << read << ", expected " << expected;
            ++mismatches;
        }
    };
    const char* const cases[] = {
        "0",
        "-0",  // negative zero, as from_chars reads it
        "-0.000",
        "9007199254740992",    // 2^53: the largest mantissa divided directly
        "9007199254740993",    // one more: the long way, rounded to even
        "9007199254740993.5",  // 17 digits and a half
        "1234567890123456789",
        "12345678901234567890123",             // past 19 digits: the long way
        "0000000000000000000000000012.5",      // leading zeros count as digits too
        "0.00000000000000000000000000000001",  // past 10^22
        "1.7976931348623157",
        "4.9406564584124654",
        "-84.9303",
        "+7.988",
        "1 2 . 5",
    };
    for (const char* text : cases) check(text);
    for (int k = 0; k < 300000 && mismatches < 10; ++k) {
        const int digits = 1 + static_cast<int>(sequence.Next() % 24);
        const int decimals = static_cast<int>(sequence.Next() % (digits + 1));
        std::string text = sequence.Next() % 2 == 0 ? "-" : "";
        for (int i = 0; i < digits; ++i) {
            if (i == digits - decimals) text += i == 0 ? "0." : ".";
            text += static_cast<char>('0' + sequence.Next() % 10);
        }
        check(text);
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kestrin
