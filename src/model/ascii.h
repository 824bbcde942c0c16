#pragma once

#include <string>
#include <string_view>

// Letter case and blanks of ASCII texts: the register, the settings and the sorted lists treat
// only A..Z and a..z as letters, whatever the code page of the rest.
namespace kestrin {

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string_view text);

// Case-insensitive for ASCII letters only, as the sorted lists compare.
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

// Without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// "%XX" becomes its byte; a "%" without two hexadecimal digits stays as it is.
std::string PercentDecoded(std::string_view text);

}  // namespace kestrin
