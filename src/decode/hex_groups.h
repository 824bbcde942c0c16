#pragma once

#include <cstdint>
#include <span>

namespace kestrin {

// Writes HexByte's two digits and a blank for every byte: 3 × bytes.size() characters from
// `out`, and nothing after them.
// A beacon's dump line is 145 of these groups, 15000 times a load, so the fastest form the
// processor has is chosen once.
void WriteHexGroups(std::span<const std::uint8_t> bytes, char* out);

// The form for any processor; WriteHexGroups must give exactly what it gives.
void WriteHexGroupsPortable(std::span<const std::uint8_t> bytes, char* out);

}  // namespace kestrin
