#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// A core text (Windows-1252) as a JSON string, quotes included: UTF-8, with quote, backslash
// and control characters escaped.
void AppendJsonString(std::string& out, std::string_view cp1252);
std::string JsonString(std::string_view cp1252);

}  // namespace kestrin
