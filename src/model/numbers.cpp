#include "model/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "model/ascii.h"
#include "model/catalogue.h"

namespace kestrin {

namespace {

bool IsIgnoredInNumber(char c) {
    return c == ' ' || c == '\t' || c == '\n';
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

}  // namespace

double LeadingNumber(std::string_view text) {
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

std::string NumberText(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number < 0 ? "-Inf" : "Inf";
    if (number == 0) return "0";  // also -0
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::general, 15);
    std::string text(buffer.data(), result.ptr);
    const std::size_t e = text.find('e');
    if (e != std::string::npos) text[e] = 'E';
    return text;
}

double FifteenDigitValue(double number) {
    if (!std::isfinite(number) || number == 0) return 0;  // also -0, whose text is "0"
    // A whole number, or one of up to three decimals, is the nearest double to a decimal of
    // at most 15 digits, which is what its text says: no text needs to be written. Most
    // telemetry values are such, and a chart or an archive asks for thousands of them.
    constexpr double kPowers[] = {1, 10, 100, 1000};
    constexpr double kMostDigits = 1e15;
    for (const double power : kPowers) {
        const double scaled = std::nearbyint(number * power);
        if (std::abs(scaled) >= kMostDigits) break;
        if (scaled / power == number) return number;
    }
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
