#include "decode/hex_groups.h"

#include <array>
#include <cstddef>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define KESTRIN_HEX_GROUPS_SSSE3 1
#endif

namespace kestrin {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two digits and the blank of every byte, as one 4-byte store each (the fourth byte is
// overwritten by the next group, or left out for the last).
constexpr std::array<std::array<char, 4>, 256> kHexGroups = [] {
    std::array<std::array<char, 4>, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = {kDigits[byte >> 4], kDigits[byte & 0x0F], ' ', ' '};
    }
    return table;
}();

#ifdef KESTRIN_HEX_GROUPS_SSSE3

// Eight bytes at a time: their sixteen digits are looked up in one shuffle, then spread
// over the 24 characters with the blanks between. One store per byte limits the portable
// form to about a cycle per byte; this one needs two stores per eight bytes.
__attribute__((target("ssse3"))) void WriteHexGroupsSsse3(std::span<const std::uint8_t> bytes,
                                                          char* out) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDigits));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // Characters 0..15 and 16..23 of the eight groups, from the digit pairs; -1 gives a 0,
    // which the blanks then fill.
    const __m128i first_places =
        _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i second_places =
        _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i first_blanks =
        _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
    const __m128i second_blanks =
        _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0);

    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes.data() + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(eight, 4), nibble);
        const __m128i low = _mm_and_si128(eight, nibble);
        const __m128i pairs = _mm_shuffle_epi8(digits, _mm_unpacklo_epi8(high, low));
        char* const place = out + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(place),
                         _mm_or_si128(_mm_shuffle_epi8(pairs, first_places), first_blanks));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(place + 16),
                         _mm_or_si128(_mm_shuffle_epi8(pairs, second_places), second_blanks));
    }
    WriteHexGroupsPortable(bytes.subspan(i), out + 3 * i);
}

using HexGroupsWriter = void (*)(std::span<const std::uint8_t>, char*);

HexGroupsWriter ChooseHexGroupsWriter() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? &WriteHexGroupsSsse3 : &WriteHexGroupsPortable;
}

#endif

}  // namespace

void WriteHexGroupsPortable(std::span<const std::uint8_t> bytes, char* out) {
    if (bytes.empty()) return;
    const std::size_t last = bytes.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        std::memcpy(out + 3 * i, kHexGroups[bytes[i]].data(), 4);
    }
    std::memcpy(out + 3 * last, kHexGroups[bytes[last]].data(), 3);
}

void WriteHexGroups(std::span<const std::uint8_t> bytes, char* out) {
#ifdef KESTRIN_HEX_GROUPS_SSSE3
    static const HexGroupsWriter writer = ChooseHexGroupsWriter();
    writer(bytes, out);
#else
    WriteHexGroupsPortable(bytes, out);
#endif
}

}  // namespace kestrin
