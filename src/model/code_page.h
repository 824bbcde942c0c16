#pragma once

#include <string>
#include <string_view>

// Every text of the core is 8-bit Windows-1252, one character per byte, as the files it reads
// are; texts leave the core as UTF-8 and come back through these two.
namespace kestrin {

// Windows-1252 text to UTF-8, for everything that leaves the core as Unicode.
std::string Cp1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252; characters that have no Windows-1252 byte become "?".
std::string Utf8ToCp1252(std::string_view text);

}  // namespace kestrin
