/*
 * Turns the telemetry catalogue into display texts: group captions, captions with their unit, and
 * identifier-style column names built from group caption plus value caption.
 */
#include "model/catalogue.h"

#include <string>

namespace kestrin {

std::string_view GroupCaption(Group group) {
    switch (group) {
        case Group::Eps:
            return "EPS";
        case Group::Com:
            return "COM";
        case Group::Obc:
            return "OBC";
        case Group::Adcs:
            return "ADCS";
        case Group::Adsb:
            return "ADSB";
    }
    return {};
}

std::string CaptionWithUnit(int value_index) {
    // at() throws std::out_of_range for an index outside 0..51 instead of reading past the table.
    const CatalogueEntry& entry = kTelemetryCatalogue.at(static_cast<std::size_t>(value_index));
    std::string text(entry.caption);
    if (!entry.unit.empty()) {
        text += " (";
        text += entry.unit;
        text += ')';
    }
    return text;
}

std::string ValueColumnName(int value_index) {
    const CatalogueEntry& entry = kTelemetryCatalogue.at(static_cast<std::size_t>(value_index));
    std::string words(GroupCaption(entry.group));
    words += ' ';
    words += entry.caption;
    std::string name;
    bool gap = false;  // other characters since the last letter or digit
    for (const char c : words) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (!digit && !lower && !upper) {
            gap = true;
            continue;
        }
        // An underscore goes in only before the next letter or digit and never at the start, so
        // "ADSB ICAO #" gives "adsb_icao" and "3.3V" gives "3_3v"; bytes above 0x7F count as gaps.
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += upper ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name;
}

}  // namespace kestrin
