/*
 * Reads and writes the program's number texts, formats Unix seconds as date-time text, compares
 * texts ignoring ASCII case, and converts between Windows-1252 and UTF-8. LeadingNumber drops
 * blanks into a packed copy, then hands it to a radix reader for "&H"/"&O" or to ReadDecimal,
 * which rewrites the text into a form std::from_chars accepts. NumberText and its hexadecimal and
 * catalogue variants all end in std::to_chars. DateTimeTextWriter keeps the date part of its last
 * day, so consecutive calls within one day only rewrite the time. The two encoding converters
 * share one table for bytes 0x80..0x9F, so a byte that goes out and back returns as itself.
 */
#include "model/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "model/catalogue.h"

namespace kestrin {

namespace {

bool IsIgnoredInNumber(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Any non-digit maps to 99, which is at least every radix used, so ReadRadix stops there.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reads digits until the first one not valid in `radix`: "1F" in base 16 gives 31, and "178" in
// base 8 stops at the 8 and gives 15.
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
        // ".5" becomes "0.5".
        if (!any_digit) normal += '0';  // from_chars wants a digit before the point
        normal += text[i++];
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            any_digit = true;
        }
    }
    // With no digit before or after the point ("+", ".", "E5") the text has no leading number and
    // gives 0.
    if (!any_digit) return 0;
    // A D exponent is accepted like E: "1D3" becomes "1e3", 1000.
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
        // An exponent marker without digits is dropped, so "12E" reads as 12.
        if (exponent_digit) normal += exponent;
    }
    double number = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), number);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the number alone; tell overflow from underflow by the exponent's sign.
        const bool negative = normal.front() == '-';
        // A negative exponent means underflow: "1e-400" gives 0, and "-1e-400" gives -0.
        const bool tiny = normal.find("e-") != std::string::npos;
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    return number;
}

}  // namespace

double LeadingNumber(std::string_view text) {
    // Blanks, tabs and line feeds are removed anywhere, so "1 2.5" reads as 12.5.
    std::string packed;
    packed.reserve(text.size());
    for (char c : text) {
        if (!IsIgnoredInNumber(c)) packed += c;
    }
    // A lone "&" or "&" followed by another letter falls through to ReadDecimal, which finds no
    // digit and gives 0.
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
    // General format with 15 significant digits is plain for decimal exponents -4..14 and exponent
    // form otherwise, e.g. "1e+16".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::general, 15);
    std::string text(buffer.data(), result.ptr);
    const std::size_t e = text.find('e');
    // std::to_chars writes at most one 'e', so one replacement gives the "1E+16" form.
    if (e != std::string::npos) text[e] = 'E';
    return text;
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
    // -2^63 itself fits an int64 and is let through, while +2^63 is not.
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit) return std::nullopt;
    const double rounded = std::nearbyint(number);  // default rounding mode: halves to even
    if (rounded >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string HexValueText(double number) {
    const std::optional<std::int64_t> whole = RoundHalfEven(number);
    // A negative value has no hexadecimal form here, so -1 shows as "-1", and 255.5 rounds to 256
    // and shows as "100".
    if (!whole || *whole < 0) return NumberText(number);
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                      static_cast<std::uint64_t>(*whole), 16);
    std::string text(buffer.data(), result.ptr);
    // std::to_chars writes lower-case hexadecimal digits.
    for (char& c : text) c = UpperAscii(c);
    return text;
}

std::string ValueText(int value_index, double number) {
    // An index outside the catalogue falls back to NumberText instead of reading past the table.
    const bool hexadecimal = value_index >= 0 && value_index < kValueCount &&
                             kTelemetryCatalogue[static_cast<std::size_t>(value_index)].hexadecimal;
    return hexadecimal ? HexValueText(number) : NumberText(number);
}

namespace {

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// Civil date from a day count since 1970-01-01 (proleptic Gregorian calendar), exact for
// any day an int64 of seconds reaches.
CivilDate CivilFromDays(std::int64_t days) {
    // Shifts the count so day 0 is 0000-03-01, putting each leap day at the end of its year. Days
    // 0 traces to era 4, day_of_era 135080, year_of_era 369, day_of_year 306, month_index 10,
    // giving 1970-01-01.
    days += 719468;
    // Integer division truncates toward zero; subtracting 146096 first turns it into floor
    // division for negative counts. Each 400-year era has 146097 days.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months counted from March; 153 days span each five months from March to July, and from
    // August to December.
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const auto month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    // January and February belong to the next civil year.
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Two digits of a number below 100.
void PutTwoDigits(char* at, std::uint32_t number) {
    at[0] = static_cast<char>('0' + number / 10);
    at[1] = static_cast<char>('0' + number % 10);
}

}  // namespace

void DateTimeTextWriter::Assign(std::int64_t unix_seconds, std::string& out) {
    // Integer division truncates toward zero, so a negative time is corrected below. For example,
    // -1 becomes day -1 at second 86399, which is 1969-12-31 23:59:59.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t seconds_of_day = unix_seconds % 86400;
    if (seconds_of_day < 0) {
        seconds_of_day += 86400;
        --days;
    }
    // Date text is computed only when the day changes; for a run of times within one day, only the
    // clock part is rewritten.
    if (!has_day_ || days != day_) {
        const CivilDate date = CivilFromDays(days);
        // A year outside 0..9999 is formatted with snprintf and not cached, so has_day_ and day_
        // keep the previous day.
        if (date.year < 0 || date.year > 9999) {
            // Beyond four digits; never from a 32-bit time, so not worth keeping.
            std::array<char, 64> buffer{};
            std::snprintf(buffer.data(), buffer.size(), "%lld-%02d-%02d %02d:%02d:%02d",
                          static_cast<long long>(date.year), date.month, date.day,
                          static_cast<int>(seconds_of_day / 3600),
                          static_cast<int>(seconds_of_day / 60 % 60),
                          static_cast<int>(seconds_of_day % 60));
            out = buffer.data();
            return;
        }
        const auto year = static_cast<std::uint32_t>(date.year);
        // Writing the year as two pairs always gives four digits: 987 becomes "0987".
        PutTwoDigits(&date_[0], year / 100);
        PutTwoDigits(&date_[2], year % 100);
        date_[4] = '-';
        PutTwoDigits(&date_[5], static_cast<std::uint32_t>(date.month));
        date_[7] = '-';
        PutTwoDigits(&date_[8], static_cast<std::uint32_t>(date.day));
        has_day_ = true;
        day_ = days;
    }
    std::array<char, 19> text{};
    std::copy(date_.begin(), date_.end(), text.begin());
    const auto seconds = static_cast<std::uint32_t>(seconds_of_day);
    text[10] = ' ';
    PutTwoDigits(&text[11], seconds / 3600);
    text[13] = ':';
    PutTwoDigits(&text[14], seconds / 60 % 60);
    text[16] = ':';
    PutTwoDigits(&text[17], seconds % 60);
    out.assign(text.data(), text.size());
}

// A fresh writer has no cached day, so each call computes its date.
std::string DateTimeText(std::int64_t unix_seconds) {
    std::string text;
    DateTimeTextWriter().Assign(unix_seconds, text);
    return text;
}

int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned after upper-casing, so bytes 0x80 and above order after every
        // ASCII character; when one text is a prefix of the other, the shorter comes first.
        const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// Unicode code points of Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes,
// which are passed through as the C1 control of the same number.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t Cp1252CodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0) {
        return kCp1252High[byte - 0x80];
    }
    return byte;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    // Every byte becomes one to three bytes, so the input size is a lower bound on the output.
    out.reserve(text.size());
    for (char c : text) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t code = 0;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            length = 4;
        } else {
            out += '?';
            ++i;
            continue;
        }
        // A sequence cut off at the end of the text becomes a single '?' and ends the conversion.
        if (i + length > text.size()) {
            out += '?';
            break;
        }
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        char byte = '?';
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            // Any code point above 0xFFFF matches no table entry and becomes '?'.
            for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
                if (kCp1252High[k] == code) byte = static_cast<char>(0x80 + k);
            }
            // C1 code points return as their own byte only where the table has no character for
            // that byte. This mirrors Cp1252CodePoint, so 0x81 round-trips, while 0x80 (the table
            // holds the euro sign there) becomes '?'.
            if (code >= 0x80 && code <= 0x9F) {
                const std::size_t k = code - 0x80;
                if (kCp1252High[k] == 0) byte = static_cast<char>(code);
            }
        }
        out += byte;
    }
    return out;
}

}  // namespace kestrin
