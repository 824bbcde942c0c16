#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "model/catalogue.h"
#include "model/frame_record.h"

namespace kestrin {

// A number as NumberText shows it, without the text: the value rounded to 15 significant
// digits is digits * 10^exponent, digits without trailing zeros (0 has exponent 0). NaN and the
// two infinities have exponents of their own. -0 is 0.
struct CanonicalNumber {
    std::int64_t digits = 0;
    std::int32_t exponent = 0;

    bool operator==(const CanonicalNumber&) const = default;
};

inline constexpr std::int32_t kNanExponent = 1000;
inline constexpr std::int32_t kInfinityExponent = 1001;
inline constexpr std::int32_t kMinusInfinityExponent = 1002;

CanonicalNumber CanonicalOf(double number);

// What makes a beacon the same beacon, whichever station received it and in which form: its
// satellite time (or, where the Timestamp text is no time, that text) and its 52 values as
// NumberText compares them. The PositionTime and the frame's undecoded bytes do not count.
struct BeaconIdentity {
    std::optional<std::int64_t> satellite_time_s;
    std::string timestamp_text;  // only when there is no satellite time
    std::array<CanonicalNumber, kValueCount> values{};

    bool operator==(const BeaconIdentity&) const = default;
};

BeaconIdentity IdentityOf(const FrameRecord& record);
BeaconIdentity IdentityOf(std::optional<std::int64_t> satellite_time_s,
                          const std::string& timestamp_text,
                          const std::array<double, kValueCount>& values);

// A 64-bit hash of the identity. It is stored in archives, so it must never change.
std::uint64_t IdentityHash(const BeaconIdentity& identity);

// Replaceable for tests that need hashes to meet.
using IdentityHashFunction = std::uint64_t (*)(const BeaconIdentity&);

// Identities that share a key share its group of 16 values (the low 4 bits): where hashes meet,
// the beacons take the group's values from the lowest up.
inline constexpr std::int64_t kIdentityVariants = 16;

// The key an identity is stored under: the satellite time in the high bits and 20 bits of the
// hash below it, so beacons arriving in time order add to the end of the unique index instead
// of all over it (a hash alone made every batch rewrite most of the index). Times span the
// years 0000..9999, within +-2^38 s; an identity without a time takes 58 bits of its hash above
// all of them.
std::int64_t IdentityKey(const BeaconIdentity& identity, std::uint64_t hash);

}  // namespace kestrin
