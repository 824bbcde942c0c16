#pragma once

// Builders of beacons and KISS captures for tests, benchmarks and the capture generator.
// A beacon is built from the values the decoder should give (BeaconFields), encoded by this
// file's own copy of the beacon layout; captures are strings of raw bytes as a file holds
// them.
//
//   BeaconFields fields;                     // all zero, command byte 0
//   fields.values[3] = 4.0;                  // Battery Voltage, V
//   BeaconBytes beacon = MakeBeacon(fields);
//   std::string capture = KissFrame(beacon) + KissMessageFrame("hello from orbit");
//   std::string big = MakeCapture(15000, 1);  // varied beacons and a few message frames

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/beacon.h"
#include "decode/kiss_reader.h"
#include "model/catalogue.h"
#include "model/frame_record.h"
#include "model/dates.h"
#include "model/numbers.h"

namespace kestrin::capture {

using Bytes = std::vector<std::uint8_t>;
using BeaconBytes = std::array<std::uint8_t, kBeaconLength>;

// One beacon's contents in the decoder's terms.
struct BeaconFields {
    std::uint8_t command = 0;          // byte 1; 9 would make a message frame instead
    std::int32_t timestamp_s = 0;      // bytes 7..10, seconds since 1970
    std::int32_t position_time_s = 0;  // bytes 138..141, seconds since 1970
    // Values 0..51 in their units (V, mA, C, dB, degrees, ft), as the decoder gives them:
    // voltages are multiples of 0.001, the tenth-degree temperatures of 0.1, latitude and
    // longitude are held as single-precision numbers, the rest whole numbers.
    std::array<double, kValueCount> values{};
    std::array<std::uint8_t, 5> unread_head{};  // bytes 2..6, never decoded
    std::array<std::uint8_t, 4> unread_tail{};  // bytes 142..145, never decoded
};

// How each value is held in the beacon.
enum class FieldKind { UInt8, UInt16, Int16, UInt24, Float32, Int32 };
struct ValueField {
    int first_byte;  // from 1 at the KISS command byte
    FieldKind kind;
    double scale;  // stored number = value * scale
};

inline constexpr std::array<ValueField, kValueCount> kValueFields = [] {
    std::array<ValueField, kValueCount> fields{};
    for (int i = 0; i <= 3; ++i) fields[i] = {11 + 2 * i, FieldKind::UInt16, 1000};
    for (int i = 4; i <= 15; ++i) fields[i] = {19 + 2 * (i - 4), FieldKind::UInt16, 1};
    for (int i = 16; i <= 21; ++i) fields[i] = {43 + 2 * (i - 16), FieldKind::Int16, 1};
    fields[22] = {55, FieldKind::UInt8, 1};
    fields[23] = {60, FieldKind::Int16, 10};
    fields[24] = {62, FieldKind::Int16, 10};
    for (int i = 25; i <= 27; ++i) fields[i] = {64 + 2 * (i - 25), FieldKind::Int16, 1};
    for (int i = 28; i <= 30; ++i) fields[i] = {74 + 2 * (i - 28), FieldKind::Int16, 1};
    fields[31] = {80, FieldKind::Int16, 10};
    fields[32] = {82, FieldKind::Int16, 10};
    for (int i = 33; i <= 38; ++i) fields[i] = {88 + 2 * (i - 33), FieldKind::Int16, 1};
    fields[39] = {100, FieldKind::Int16, 10};
    fields[40] = {102, FieldKind::Int16, 10};
    for (int i = 41; i <= 47; ++i) fields[i] = {108 + 2 * (i - 41), FieldKind::Int16, 1};
    fields[48] = {123, FieldKind::UInt24, 1};
    fields[49] = {126, FieldKind::Float32, 1};
    fields[50] = {130, FieldKind::Float32, 1};
    fields[51] = {134, FieldKind::Int32, 1};
    return fields;
}();

// Writes `bytes` into a frame from byte number `first_byte` (from 1) on.
inline void PutBytes(std::span<std::uint8_t> frame, int first_byte,
                     std::initializer_list<std::uint8_t> bytes) {
    std::size_t at = static_cast<std::size_t>(first_byte - 1);
    for (const std::uint8_t byte : bytes) frame[at++] = byte;
}

// Writes the low `width` bytes of `number` big-endian from byte number `first_byte` on.
inline void PutBigEndian(std::span<std::uint8_t> frame, int first_byte, int width,
                         std::uint32_t number) {
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (width - 1 - i);
        frame[static_cast<std::size_t>(first_byte - 1 + i)] =
            static_cast<std::uint8_t>((number >> shift) & 0xFF);
    }
}

inline BeaconBytes MakeBeacon(const BeaconFields& fields) {
    BeaconBytes beacon{};
    beacon[0] = fields.command;
    for (std::size_t i = 0; i < fields.unread_head.size(); ++i)
        beacon[1 + i] = fields.unread_head[i];
    for (std::size_t i = 0; i < fields.unread_tail.size(); ++i)
        beacon[141 + i] = fields.unread_tail[i];
    PutBigEndian(beacon, 7, 4, static_cast<std::uint32_t>(fields.timestamp_s));
    PutBigEndian(beacon, 138, 4, static_cast<std::uint32_t>(fields.position_time_s));
    for (std::size_t i = 0; i < kValueFields.size(); ++i) {
        const ValueField& field = kValueFields[i];
        const double value = fields.values[i];
        const auto whole = static_cast<std::uint32_t>(
            static_cast<std::int64_t>(std::llround(value * field.scale)));
        switch (field.kind) {
            case FieldKind::UInt8:
                PutBigEndian(beacon, field.first_byte, 1, whole);
                break;
            case FieldKind::UInt16:
            case FieldKind::Int16:
                PutBigEndian(beacon, field.first_byte, 2, whole);
                break;
            case FieldKind::UInt24:
                PutBigEndian(beacon, field.first_byte, 3, whole);
                break;
            case FieldKind::Int32:
                PutBigEndian(beacon, field.first_byte, 4, whole);
                break;
            case FieldKind::Float32: {
                const auto single = static_cast<float>(value);
                std::uint32_t bits = 0;
                std::memcpy(&bits, &single, sizeof bits);
                PutBigEndian(beacon, field.first_byte, 4, bits);
                break;
            }
        }
    }
    return beacon;
}

// The record a correct decoder makes of MakeBeacon(fields): a latitude of -100 or less (or
// NaN) is not stored.
inline FrameRecord ExpectedRecord(const BeaconFields& fields) {
    FrameRecord record;
    record.Timestamp = DateTimeText(fields.timestamp_s);
    record.PositionTime = DateTimeText(fields.position_time_s);
    record.Values = fields.values;
    const double latitude_deg = static_cast<float>(fields.values[kLatitudeIndex]);
    record.Values[kLatitudeIndex] = latitude_deg > -100 ? latitude_deg : 0;
    record.Values[kLongitudeIndex] = static_cast<float>(fields.values[kLongitudeIndex]);
    return record;
}

// KISS escaping: FEND becomes FESC TFEND and FESC becomes FESC TFESC.
inline std::string KissEscape(std::span<const std::uint8_t> bytes) {
    std::string escaped;
    escaped.reserve(bytes.size() + 8);
    for (const std::uint8_t byte : bytes) {
        if (byte == kFend) {
            escaped += static_cast<char>(kFesc);
            escaped += static_cast<char>(kTfend);
        } else if (byte == kFesc) {
            escaped += static_cast<char>(kFesc);
            escaped += static_cast<char>(kTfesc);
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

// One frame as a capture holds it: FEND, the escaped bytes, FEND.
inline std::string KissFrame(std::span<const std::uint8_t> bytes) {
    const char fend = static_cast<char>(kFend);
    return fend + KissEscape(bytes) + fend;
}

// A message frame's bytes: command byte 9, then the text (Windows-1252).
inline Bytes MessageFrameBytes(std::string_view text) {
    Bytes bytes{kMessageCommand};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

inline std::string KissMessageFrame(std::string_view text) {
    return KissFrame(MessageFrameBytes(text));
}

// A capture's bytes as the decoder is fed them.
inline std::span<const std::uint8_t> ByteSpan(std::string_view capture) {
    return {reinterpret_cast<const std::uint8_t*>(capture.data()), capture.size()};
}

// A small deterministic generator (xorshift), the same on every platform.
class Rng {
  public:
    explicit Rng(std::uint32_t seed) : state_(seed * 2654435761U + 0x9E3779B9U) {
        if (state_ == 0) state_ = 1;  // xorshift would stay at 0
    }
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // A whole number from low to high, both included.
    std::int64_t Between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }

  private:
    std::uint32_t state_;
};

inline constexpr std::int32_t kSeriesStart = 1451606400;  // 2016-01-01 00:00:00

// `count` varied beacons: timestamps increasing from start_s (2016-01-01), positions spread
// over the world, ICAO addresses varied with every tenth 0, every field within its stored
// range, and every seventh beacon with FEND and FESC bytes in its unread head so it needs
// escaping.
inline std::vector<BeaconFields> MakeBeaconSeries(int count, std::uint32_t seed,
                                                  std::int32_t start_s = kSeriesStart) {
    Rng rng(seed);
    std::vector<BeaconFields> series(static_cast<std::size_t>(count));
    std::int32_t timestamp_s = start_s;
    for (int n = 0; n < count; ++n) {
        BeaconFields& fields = series[static_cast<std::size_t>(n)];
        timestamp_s += static_cast<std::int32_t>(rng.Between(1, 60));
        fields.timestamp_s = timestamp_s;
        fields.position_time_s = timestamp_s - static_cast<std::int32_t>(rng.Between(0, 600));
        for (std::size_t i = 0; i < kValueFields.size(); ++i) {
            const ValueField& field = kValueFields[i];
            double stored = 0;
            switch (field.kind) {
                case FieldKind::UInt8:
                    stored = static_cast<double>(rng.Between(0, 255));
                    break;
                case FieldKind::UInt16:
                    stored = static_cast<double>(rng.Between(0, 65535));
                    break;
                case FieldKind::Int16:
                    stored = static_cast<double>(rng.Between(-32768, 32767));
                    break;
                case FieldKind::UInt24:
                    stored = n % 10 == 0 ? 0 : static_cast<double>(rng.Between(1, 0xFFFFFF));
                    break;
                case FieldKind::Int32:
                    stored = static_cast<double>(rng.Between(0, 45000));
                    break;
                case FieldKind::Float32:
                    stored = 0;
                    break;
            }
            fields.values[i] = stored / field.scale;
        }
        fields.values[kLatitudeIndex] =
            static_cast<float>(static_cast<double>(rng.Between(-90000, 90000)) / 1000.0);
        fields.values[kLongitudeIndex] =
            static_cast<float>(static_cast<double>(rng.Between(-180000, 180000)) / 1000.0);
        if (n % 7 == 3) fields.unread_head = {kFend, kFesc, kTfend, kTfesc, kFend};
        fields.unread_tail = {static_cast<std::uint8_t>(n), 0, 0, 0};
    }
    return series;
}

// A capture of the beacons of MakeBeaconSeries(count, seed), each in its own FENDs, with a
// message frame before the first beacon and before every thousandth after it.
inline std::string MakeCapture(int count, std::uint32_t seed, std::int32_t start_s = kSeriesStart) {
    const std::vector<BeaconFields> series = MakeBeaconSeries(count, seed, start_s);
    std::string capture;
    capture.reserve(static_cast<std::size_t>(count) * 160 + 64);
    for (int n = 0; n < count; ++n) {
        if (n % 1000 == 0)
            capture += KissMessageFrame("KESTRIN status before beacon " + NumberText(n + 1));
        capture += KissFrame(MakeBeacon(series[static_cast<std::size_t>(n)]));
    }
    return capture;
}

}  // namespace kestrin::capture
