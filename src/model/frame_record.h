#pragma once

#include <array>
#include <string>

#include "model/catalogue.h"

namespace kestrin {

// One decoded beacon. An empty record has empty texts and 52 zeros.
struct FrameRecord {
    std::string Timestamp;  // Windows-1252; a DateTimeText from a capture, the log's text otherwise
    std::string PositionTime;  // time of the ADS-B position, same forms as Timestamp
    std::array<double, kValueCount> Values{};

    bool operator==(const FrameRecord&) const = default;
};

}  // namespace kestrin
