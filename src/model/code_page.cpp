/*
 * Converts text between 8-bit Windows-1252 and UTF-8 through one table for bytes 0x80..0x9F; every
 * other byte is the code point of the same number. Going out, each byte passes through
 * Cp1252CodePoint and AppendUtf8; coming back, each UTF-8 sequence is decoded and matched against
 * the same table, so an unassigned byte such as 0x81 returns as itself.
 */
#include "model/code_page.h"

#include <array>

namespace kestrin {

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
    // Three forms suffice since Cp1252CodePoint never yields more than 0xFFFF; byte 0xE9 becomes
    // U+00E9, then C3 A9.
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
            // A stray continuation byte or a lead byte from 0xF8 up becomes one "?" and the scan
            // moves on by one byte.
            out += '?';
            ++i;
            continue;
        }
        if (i + length > text.size()) {
            // A sequence cut off by the end of the text gives one "?" and ends the conversion.
            out += '?';
            break;
        }
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        char byte = '?';
        // Code points below 0x80 and from 0xA0 to 0xFF are their own byte; any other must match a
        // table entry or one of its unassigned slots, else it stays "?".
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
                if (kCp1252High[k] == code) byte = static_cast<char>(0x80 + k);
            }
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
