#include "decode/hex_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/numbers.h"

namespace kestrin {
namespace {

// The groups as HexByte and a blank give them, one byte at a time.
std::string ExpectedGroups(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) text += HexByte(byte) + ' ';
    return text;
}

// Both forms over runs that end inside and on the edge of the eight-byte steps, with every
// byte value passing through every place of a step, and nothing written after the groups.
TEST(WriteHexGroups, GivesTwoDigitsAndABlankPerByteInBothForms) {
    const std::size_t lengths[] = {
        0,    // nothing to write
        1,    // the last group alone
        7,    // less than one step
        8,    // exactly one step
        9,    // one step and one left
        145,  // a beacon
        263,  // every byte value at every place of a step, and a tail
    };
    using Writer = void (*)(std::span<const std::uint8_t>, char*);
    const std::pair<const char*, Writer> writers[] = {{"chosen", &WriteHexGroups},
                                                      {"portable", &WriteHexGroupsPortable}};
    for (const auto& [name, write] : writers) {
        for (const std::size_t length : lengths) {
            std::vector<std::uint8_t> bytes(length);
            for (std::size_t i = 0; i < length; ++i)
                bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
            for (int shift = 0; shift < 256; shift += 51) {
                for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(byte + shift);
                std::string out(3 * length + 16, '#');
                write(bytes, out.data());
                EXPECT_EQ(out.substr(0, 3 * length), ExpectedGroups(bytes))
                    << name << ", " << length << " bytes";
                EXPECT_EQ(out.substr(3 * length), std::string(16, '#'))
                    << name << " wrote past " << length << " groups";
            }
        }
    }
}

}  // namespace
}  // namespace kestrin
