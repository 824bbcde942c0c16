#include "model/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "model/ascii.h"
#include "model/catalogue.h"

namespace kestrin {

namespace {

bool IsIgnoredInNumber(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Every power of ten a double holds exactly.
constexpr std::array<double, 23> kPowersOfTen = [] {
    std::array<double, 23> powers{};
    double power = 1;
    for (double& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// A number that is exactly the double nearest to a decimal of at most 15 significant digits
// and at most kMostDecimals decimals: digits × 10^-decimals. Such a decimal is the only one
// of 15 digits or fewer that reads back to the number, so both the shortest text and the
// 15-digit text of the number are its digits; only where the point goes and whether the
// exponent form is chosen remain.
struct ShortDecimal {
    bool negative;
    std::uint64_t digits;  // no trailing zero unless decimals is 0
    int decimals;
    int digit_count;  // of `digits`, at least 1
};

constexpr int kMostDecimals = 8;
constexpr double kMostDigitsValue = 1e15;

// Whole powers of ten up to 10^15, for counting digits.
constexpr std::array<std::uint64_t, 16> kWholePowersOfTen = [] {
    std::array<std::uint64_t, 16> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The nearest whole number, a tie to the even one, for 0 <= number < 2^52: adding 2^52 leaves
// no bits for a fraction, so the addition itself rounds (as the default rounding mode does).
double RoundedWhole(double number) {
    constexpr double kNoFraction = 4503599627370496.0;  // 2^52
    return (number + kNoFraction) - kNoFraction;
}

// Whole numbers, tenths and thousandths make up most telemetry; their texts are written here
// without the general conversion.
std::optional<ShortDecimal> AsShortDecimal(double number) {
    const double magnitude = std::abs(number);
    for (int decimals = 0; decimals <= kMostDecimals; ++decimals) {
        const double power = kPowersOfTen[static_cast<std::size_t>(decimals)];
        // Near a decimal whose digits stay below 10^15 the product is off by far less than a
        // half, so the rounding finds those digits; the division, rounded as IEEE rounds,
        // decides whether the number is that decimal's nearest double. NaN and infinities
        // fail the first comparison.
        const double product = magnitude * power;
        if (!(product < kMostDigitsValue)) return std::nullopt;
        const double scaled = RoundedWhole(product);
        if (scaled / power == magnitude) {
            const auto digits = static_cast<std::uint64_t>(scaled);
            int digit_count = 1;
            while (digit_count < 16 &&
                   digits >= kWholePowersOfTen[static_cast<std::size_t>(digit_count)]) {
                ++digit_count;
            }
            return ShortDecimal{std::signbit(number), digits, decimals, digit_count};
        }
    }
    return std::nullopt;
}

// The decimal exponent of the first digit ("12.5" 1, "0.05" -2).
int DecimalExponent(const ShortDecimal& decimal) {
    return decimal.digit_count - 1 - decimal.decimals;
}

// "00" to "99": two digits for one division.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// The `count` digits of a number below 10^15, first digit first, followed by room enough to
// copy 16 characters from any of them: a copy of fixed length is one store, whatever the count.
std::array<char, 32> DigitsOf(std::uint64_t digits, int count) {
    std::array<char, 32> text{};
    char* end = text.data() + count;
    for (; digits >= 100; digits /= 100) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[2 * static_cast<std::size_t>(digits % 100)], 2);
    }
    if (digits >= 10) {
        std::memcpy(end - 2, &kDigitPairs[2 * static_cast<std::size_t>(digits)], 2);
    } else {
        end[-1] = static_cast<char>('0' + digits);
    }
    return text;
}

// Writes the decimal plainly ("-12.5", "0.005", "120") and gives the end; may write over the
// room behind the end, up to kNumberTextCapacity characters from `out`.
char* WritePlain(const ShortDecimal& decimal, char* out) {
    if (decimal.negative) *out++ = '-';
    const std::array<char, 32> digits = DigitsOf(decimal.digits, decimal.digit_count);
    const int whole = decimal.digit_count - decimal.decimals;  // digits before the point
    if (decimal.decimals == 0) {
        std::memcpy(out, digits.data(), 16);
        return out + decimal.digit_count;
    }
    if (whole > 0) {
        std::memcpy(out, digits.data(), 16);
        out[whole] = '.';
        std::memcpy(out + whole + 1, digits.data() + whole, 16);
        return out + decimal.digit_count + 1;
    }
    static_assert(kMostDecimals <= 8);
    std::memcpy(out, "0.00000000", 10);
    std::memcpy(out + 2 - whole, digits.data(), 16);  // after the zeros that lead the decimals
    return out + 2 + decimal.decimals;
}

// Writes the decimal in std::to_chars' exponent form ("1e+05", "-1.25e-07") and gives the end.
// A whole number's trailing zeros go into the exponent.
char* WriteExponentForm(const ShortDecimal& decimal, int significant_count,
                        std::uint64_t significant, char* out) {
    if (decimal.negative) *out++ = '-';
    const std::array<char, 32> digits = DigitsOf(significant, significant_count);
    *out++ = digits[0];
    if (significant_count > 1) {
        *out++ = '.';
        out = std::copy_n(digits.begin() + 1, significant_count - 1, out);
    }
    const int exponent = DecimalExponent(decimal);
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);  // at most 14 here: always two digits
    *out++ = static_cast<char>('0' + magnitude / 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
    return out;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

double ReadRadix(std::string_view digits, int radix) {
    double number = 0;
    for (char c : digits) {
        const int digit = DigitValue(c);
        if (digit >= radix) break;
        number = number * radix + digit;
    }
    return number;
}

// Parses the decimal form; `text` has no blanks left.
double ReadDecimal(std::string_view text) {
    std::string normal;  // a form std::from_chars takes: no "+", "e" for the exponent
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') normal += '-';
        ++i;
    }
    bool any_digit = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        normal += text[i++];
        any_digit = true;
    }
    if (i < text.size() && text[i] == '.') {
        if (!any_digit) normal += '0';  // from_chars wants a digit before the point
        normal += text[i++];
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            any_digit = true;
        }
    }
    if (!any_digit) return 0;
    if (i < text.size() && (UpperAscii(text[i]) == 'E' || UpperAscii(text[i]) == 'D')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            if (text[j] == '-') exponent += '-';
            ++j;
        }
        bool exponent_digit = false;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            exponent += text[j++];
            exponent_digit = true;
        }
        if (exponent_digit) normal += exponent;
    }
    double number = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), number);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the number alone; tell overflow from underflow by the exponent's sign.
        const bool negative = normal.front() == '-';
        const bool tiny = normal.find("e-") != std::string::npos;
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    return number;
}

// LeadingNumber the long way: the text without its blanks, read by the rules.
double ReadPacked(std::string_view text) {
    std::string packed;
    packed.reserve(text.size());
    for (char c : text) {
        if (!IsIgnoredInNumber(c)) packed += c;
    }
    if (packed.size() >= 2 && packed[0] == '&') {
        const char kind = UpperAscii(packed[1]);
        if (kind == 'H') return ReadRadix(std::string_view(packed).substr(2), 16);
        if (kind == 'O') return ReadRadix(std::string_view(packed).substr(2), 8);
    }
    return ReadDecimal(packed);
}

}  // namespace

double LeadingNumber(std::string_view text) {
    // Most texts are a plain decimal of a few digits: read them in place, without the packed
    // copy. A mantissa of at most 2^53 and a power of ten up to 10^22 are both exact, so
    // their quotient is the decimal correctly rounded - the double from_chars gives.
    constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
    constexpr int kMostDigits = 19;  // below 10^19 the mantissa cannot overflow
    const char* at = text.data();
    const char* const end = at + text.size();
    const auto next = [&] {  // the next character that counts, or 0 at the end
        while (at < end && IsIgnoredInNumber(*at)) ++at;
        return at < end ? *at : '\0';
    };
    char c = next();
    if (c == '&') return ReadPacked(text);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++at;
        c = next();
    }
    std::uint64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    for (; IsDigit(c); ++at, c = next()) {
        if (digits++ == kMostDigits) return ReadPacked(text);
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (c == '.') {
        ++at;
        for (c = next(); IsDigit(c); ++at, c = next(), ++decimals) {
            if (digits++ == kMostDigits) return ReadPacked(text);
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    if (digits == 0) return 0;
    if (UpperAscii(c) == 'E' || UpperAscii(c) == 'D' || mantissa > kExactMantissa) {
        return ReadPacked(text);
    }
    const double magnitude =
        static_cast<double>(mantissa) / kPowersOfTen[static_cast<std::size_t>(decimals)];
    return negative ? -magnitude : magnitude;
}

char* WriteNumberText(double number, char* out) {
    if (std::isnan(number)) return std::copy_n("NaN", 3, out);
    if (std::isinf(number)) {
        return number < 0 ? std::copy_n("-Inf", 4, out) : std::copy_n("Inf", 3, out);
    }
    if (number == 0) {  // also -0
        *out++ = '0';
        return out;
    }
    // Plain for the exponents -4..14; a decimal below 10^15 never reaches 15.
    if (const std::optional<ShortDecimal> decimal = AsShortDecimal(number);
        decimal && DecimalExponent(*decimal) >= -4) {
        return WritePlain(*decimal, out);
    }
    const auto result =
        std::to_chars(out, out + kNumberTextCapacity, number, std::chars_format::general, 15);
    std::replace(out, result.ptr, 'e', 'E');
    return result.ptr;
}

std::string NumberText(double number) {
    std::array<char, kNumberTextCapacity> buffer{};
    return std::string(buffer.data(), WriteNumberText(number, buffer.data()));
}

char* WriteShortestNumber(double number, char* out) {
    const std::optional<ShortDecimal> decimal = AsShortDecimal(number);
    if (!decimal) return std::to_chars(out, out + kNumberTextCapacity, number).ptr;
    // The exponent form is taken only when strictly shorter than the plain one, as
    // std::to_chars decides; it needs only the significant digits. Only a whole number has
    // trailing zeros, and below six digits its plain form is never longer.
    std::uint64_t significant = decimal->digits;
    int significant_count = decimal->digit_count;
    if (decimal->decimals == 0 && significant_count > 5) {
        while (significant % 10 == 0) {
            significant /= 10;
            --significant_count;
        }
    }
    const int plain_length = decimal->decimals == 0           ? decimal->digit_count
                             : DecimalExponent(*decimal) >= 0 ? decimal->digit_count + 1
                                                              : decimal->decimals + 2;
    const int exponent_length = significant_count + (significant_count > 1 ? 1 : 0) + 4;
    if (exponent_length < plain_length) {
        return WriteExponentForm(*decimal, significant_count, significant, out);
    }
    return WritePlain(*decimal, out);
}

double FifteenDigitValue(double number) {
    if (!std::isfinite(number) || number == 0) return 0;  // also -0, whose text is "0"
    // The nearest double to a decimal of at most 15 digits is what its text says: no text
    // needs to be written. Most telemetry values are such, and a chart or an archive asks
    // for thousands of them.
    if (AsShortDecimal(number)) return number;
    return LeadingNumber(NumberText(number));
}

std::string FitText(std::string_view text, std::size_t width) {
    std::string fitted(text.substr(0, width));
    fitted.resize(width, ' ');
    return fitted;
}

std::string HexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::optional<std::int64_t> RoundHalfEven(double number) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit) return std::nullopt;
    const double rounded = std::nearbyint(number);  // default rounding mode: halves to even
    if (rounded >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string HexValueText(double number) {
    const std::optional<std::int64_t> whole = RoundHalfEven(number);
    if (!whole || *whole < 0) return NumberText(number);
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                      static_cast<std::uint64_t>(*whole), 16);
    std::string text(buffer.data(), result.ptr);
    for (char& c : text) c = UpperAscii(c);
    return text;
}

std::string ValueText(int value_index, double number) {
    const bool hexadecimal = value_index >= 0 && value_index < kValueCount &&
                             kTelemetryCatalogue[static_cast<std::size_t>(value_index)].hexadecimal;
    return hexadecimal ? HexValueText(number) : NumberText(number);
}

}  // namespace kestrin
