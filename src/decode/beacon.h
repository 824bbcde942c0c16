#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "model/frame_record.h"

namespace kestrin {

inline constexpr int kBeaconLength = 145;

// Receives the messages a routine would show the user; the core never shows anything.
using Notifier = std::function<void(std::string_view message)>;

// Big-endian field readers over FrameBytes; position counts from 1 at the KISS command byte.
int ReadInt16BE(std::span<const std::uint8_t> frame_bytes, int position);
int ReadUInt16BE(std::span<const std::uint8_t> frame_bytes, int position);
double ReadInt32BE(std::span<const std::uint8_t> frame_bytes, int position);
float ReadFloat32BE(std::span<const std::uint8_t> frame_bytes, int position);

// The little-endian whole number in elements first..last (numbered from 1) of `bytes`.
// A reversed or negative range is reported through `notify` and gives -1.
double BytesToNumber(std::span<const std::uint8_t> bytes, int first, int last, bool is_unsigned,
                     const Notifier& notify);

// DateTimeText of 1970-01-01 00:00:00 plus whole seconds.
std::string UnixTimeToDate(double seconds);

// Fills `record` from the beacon in frame_bytes[0..144]; nothing when there is no record.
void DecodeBeacon(std::span<const std::uint8_t> frame_bytes, FrameRecord* record);

}  // namespace kestrin
