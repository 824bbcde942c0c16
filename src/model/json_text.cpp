#include "model/json_text.h"

#include <algorithm>

#include "model/code_page.h"

namespace kestrin {

void AppendJsonString(std::string& out, std::string_view cp1252) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Printable ASCII without quote or backslash goes out as it is.
    const bool plain = std::all_of(cp1252.begin(), cp1252.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += cp1252;
        out += '"';
        return;
    }
    for (char c : Cp1252ToUtf8(cp1252)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string JsonString(std::string_view cp1252) {
    std::string out;
    AppendJsonString(out, cp1252);
    return out;
}

}  // namespace kestrin
