#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/numbers.h"

namespace kestrin::testing_support {

// A beacon's dump line as the KISS reader writes it: two digits and a blank for every byte,
// without the line end.
inline std::string HexGroupsText(std::span<const std::uint8_t> bytes) {
    std::string line;
    for (const std::uint8_t byte : bytes) {
        line += HexByte(byte);
        line += ' ';
    }
    return line;
}

}  // namespace kestrin::testing_support
