#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Number and text routines shared by the decoders, the displays and the writers.
// Every text of the core is 8-bit Windows-1252, one character per byte.
namespace kestrin {

// The number a text begins with: blanks, tabs and line feeds anywhere are ignored,
// "&H"/"&O" start hexadecimal/octal, otherwise sign, digits, "." and an E or D exponent.
// A text without a leading number gives 0.
double LeadingNumber(std::string_view text);

// Up to 15 significant digits with "." as decimal point, plain while the decimal
// exponent is -4..14 and "1E+16" style otherwise; -0 gives "0", NaN "NaN", infinities "Inf"/"-Inf".
std::string NumberText(double number);

// Exactly `width` characters: cut, or padded with blanks on the right.
std::string FitText(std::string_view text, std::size_t width);

// Two upper-case hexadecimal digits.
std::string HexByte(std::uint8_t byte);

// Nearest whole number, a tie going to the even one; none for NaN, infinities and
// magnitudes beyond what an int64 holds (so no conversion is ever undefined).
std::optional<std::int64_t> RoundHalfEven(double number);

// A value shown in hexadecimal (the ICAO address): rounded half to even, upper-case digits
// without leading zeros ("4840D7", "0"). A negative or non-whole-range value shows as NumberText.
std::string HexValueText(double number);

// A value as the value fields and report rows show it: hexadecimal for the catalogue's
// hexadecimal value, NumberText for every other.
std::string ValueText(int value_index, double number);

// "YYYY-MM-DD hh:mm:ss", 19 characters, the time of day in characters 12..19,
// for whole seconds since 1970-01-01 00:00:00 without time zone.
std::string DateTimeText(std::int64_t unix_seconds);

// Writes DateTimeText into a string, reusing its buffer. A capture's times run in order,
// so most share their day with the time written before: the date part is worked out once
// per day and kept. A beacon has two times, and a load has thousands of beacons.
class DateTimeTextWriter {
  public:
    void Assign(std::int64_t unix_seconds, std::string& out);

  private:
    bool has_day_ = false;
    std::int64_t day_ = 0;  // days since 1970-01-01 whose "YYYY-MM-DD" date_ holds
    std::array<char, 10> date_{};
};

// Case-insensitive for ASCII letters only, as the sorted lists compare.
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);

// Windows-1252 text to UTF-8, for everything that leaves the core as Unicode.
std::string Cp1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252; characters that have no Windows-1252 byte become "?".
std::string Utf8ToCp1252(std::string_view text);

}  // namespace kestrin
