#include "archive/identity.h"

#include <array>
#include <charconv>
#include <cmath>

#include "model/dates.h"

namespace kestrin {

namespace {

constexpr std::array<double, 5> kPowersOfTen{1, 10, 100, 1000, 10000};
constexpr double kFifteenDigits = 1e15;

CanonicalNumber Normalized(std::int64_t digits, std::int32_t exponent) {
    if (digits == 0) return {0, 0};
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }
    return {digits, exponent};
}

// The general case: the 15 significant digits as the standard library rounds them.
CanonicalNumber RoundedToFifteenDigits(double number) {
    std::array<char, 40> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::scientific, 14);
    // "-d.ddddddddddddddde+XX"
    const char* at = buffer.data();
    const bool negative = *at == '-';
    if (negative) ++at;
    std::int64_t digits = 0;
    int count = 0;
    for (; at < result.ptr && *at != 'e'; ++at) {
        if (*at == '.') continue;
        digits = digits * 10 + (*at - '0');
        ++count;
    }
    int exponent = 0;
    if (at < result.ptr) {
        ++at;
        if (*at == '+') ++at;
        std::from_chars(at, result.ptr, exponent);
    }
    return Normalized(negative ? -digits : digits, exponent - (count - 1));
}

}  // namespace

CanonicalNumber CanonicalOf(double number) {
    if (std::isnan(number)) return {0, kNanExponent};
    if (std::isinf(number)) return {0, number > 0 ? kInfinityExponent : kMinusInfinityExponent};
    if (number == 0) return {0, 0};
    // Most values are whole or have a few decimals (millivolts, tenths of a degree). When the
    // decimal n / 10^k of at most 15 digits has `number` as its nearest double, `number` is
    // within half an ulp of it, far less than half a unit of the 15th digit: n / 10^k is then
    // exactly what rounding to 15 digits gives, without formatting any text.
    if (std::fabs(number) < kFifteenDigits) {
        for (std::size_t k = 0; k < kPowersOfTen.size(); ++k) {
            const double scaled = std::nearbyint(number * kPowersOfTen[k]);
            if (std::fabs(scaled) < kFifteenDigits && scaled / kPowersOfTen[k] == number) {
                return Normalized(static_cast<std::int64_t>(scaled), -static_cast<std::int32_t>(k));
            }
        }
    }
    return RoundedToFifteenDigits(number);
}

BeaconIdentity IdentityOf(std::optional<std::int64_t> satellite_time_s,
                          const std::string& timestamp_text,
                          const std::array<double, kValueCount>& values) {
    BeaconIdentity identity;
    identity.satellite_time_s = satellite_time_s;
    if (!satellite_time_s) identity.timestamp_text = timestamp_text;
    for (std::size_t i = 0; i < values.size(); ++i) identity.values[i] = CanonicalOf(values[i]);
    return identity;
}

BeaconIdentity IdentityOf(const FrameRecord& record) {
    return IdentityOf(ParseTimestampText(record.Timestamp), record.Timestamp, record.Values);
}

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

// One step per part: a bijection of the state for a given part, so two identities that differ
// in a single part never hash alike. The rotation brings high bits down for later products.
std::uint64_t Step(std::uint64_t state, std::uint64_t part) {
    state = (state ^ part) * 0x9E3779B97F4A7C15ULL;
    return (state << 31) | (state >> 33);
}

// A value as one word: |digits| < 2^50 leaves room for the exponent (-400..1002) below it.
std::uint64_t Word(const CanonicalNumber& number) {
    return static_cast<std::uint64_t>(number.digits) * 2048 +
           static_cast<std::uint64_t>(number.exponent + 512);
}

}  // namespace

std::int64_t IdentityKey(const BeaconIdentity& identity, std::uint64_t hash) {
    constexpr std::int64_t kTimeShift = std::int64_t{1} << 24;
    constexpr std::uint64_t kVariantBits = kIdentityVariants - 1;
    if (identity.satellite_time_s) {
        return *identity.satellite_time_s * kTimeShift +
               static_cast<std::int64_t>(hash & 0xFFFFFF & ~kVariantBits);
    }
    constexpr std::uint64_t kUntimed = std::uint64_t{1} << 62;
    return static_cast<std::int64_t>(kUntimed | (hash & (kUntimed - 1) & ~kVariantBits));
}

std::uint64_t IdentityHash(const BeaconIdentity& identity) {
    std::uint64_t state = 0x4B45535452494E31ULL;
    if (identity.satellite_time_s) {
        state = Step(state, static_cast<std::uint64_t>(*identity.satellite_time_s));
    } else {
        std::uint64_t text = 0xCBF29CE484222325ULL;  // FNV-1a
        for (const char c : identity.timestamp_text) {
            text = (text ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
        }
        state = Step(Step(state, ~text), identity.timestamp_text.size());
    }
    for (const CanonicalNumber& value : identity.values) state = Step(state, Word(value));
    return Mix(state);
}

}  // namespace kestrin
