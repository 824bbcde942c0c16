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
    const CatalogueEntry& entry = kTelemetryCatalogue.at(static_cast<std::size_t>(value_index));
    std::string text(entry.caption);
    if (!entry.unit.empty()) {
        text += " (";
        text += entry.unit;
        text += ')';
    }
    return text;
}

}  // namespace kestrin
