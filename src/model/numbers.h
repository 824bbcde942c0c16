#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers read from texts and written as texts, the same way wherever the program shows,
// writes or compares them. Texts are 8-bit Windows-1252, one character per byte.
namespace kestrin {

// The number a text begins with: blanks, tabs and line feeds anywhere are ignored,
// "&H"/"&O" start hexadecimal/octal, otherwise sign, digits, "." and an E or D exponent.
// A text without a leading number gives 0.
double LeadingNumber(std::string_view text);

// Up to 15 significant digits with "." as decimal point, plain while the decimal
// exponent is -4..14 and "1E+16" style otherwise; -0 gives "0", NaN "NaN", infinities "Inf"/"-Inf".
std::string NumberText(double number);

// Room for every text the two writers below give. They may write over all of it, whatever the
// length of the text.
inline constexpr std::size_t kNumberTextCapacity = 32;

// Writes NumberText(number) at `out`, which has room for kNumberTextCapacity characters, and
// gives the end of the text: for callers that write many numbers into one buffer.
char* WriteNumberText(double number, char* out);

// Writes exactly what std::to_chars(out, out + kNumberTextCapacity, number) writes - the
// shortest text that reads back to the same double, in exponent form when that is shorter
// ("1e+05") - and gives the end of the text. `number` must be finite.
char* WriteShortestNumber(double number, char* out);

// The number NumberText(number) reads back as through LeadingNumber: the number rounded to 15
// significant digits; NaN and infinities give 0, their texts holding no digits.
double FifteenDigitValue(double number);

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

}  // namespace kestrin
