#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "model/frame_record.h"
#include "model/dates.h"

namespace kestrin {

inline constexpr int kBeaconLength = 145;

// Receives the messages a routine would show the user; the core never shows anything.
using Notifier = std::function<void(std::string_view message)>;

// The message BytesToNumber gives for a reversed or negative range.
inline constexpr std::string_view kReversedRangeMessage =
    "Start record can not be greater then End record...!";

// Big-endian field readers over FrameBytes; position counts from 1 at the KISS command byte.
// A field that does not lie wholly inside frame_bytes reads as 0.
int ReadInt16BE(std::span<const std::uint8_t> frame_bytes, int position);
int ReadUInt16BE(std::span<const std::uint8_t> frame_bytes, int position);
double ReadInt32BE(std::span<const std::uint8_t> frame_bytes, int position);
float ReadFloat32BE(std::span<const std::uint8_t> frame_bytes, int position);

// The little-endian whole number in elements first..last of `bytes`, numbered from 1 (element
// n is bytes[n - 1]), the element at `first` the least significant; the
// element at `last` is negative above 127 unless is_unsigned (a single element never is).
// last <= 0 means the highest element. A reversed or negative range is reported through
// `notify` (when set) and gives -1; an element number outside the array gives 0.
double BytesToNumber(std::span<const std::uint8_t> bytes, int first, int last, bool is_unsigned,
                     const Notifier& notify);

// DateTimeText of 1970-01-01 00:00:00 plus `seconds` (negative reaches back before 1970).
// A fraction is dropped towards the earlier second; NaN, infinities and times outside the
// years 0001..9999 (which would not fit 19 characters) give an empty text.
std::string UnixTimeToDate(double seconds);

// Fills `record` from the beacon in frame_bytes[0..144]; nothing when there is no record.
// `dates` writes the two times; a reader keeps one for all its beacons.
void DecodeBeacon(std::span<const std::uint8_t> frame_bytes, FrameRecord* record,
                  DateTimeTextWriter& dates);
inline void DecodeBeacon(std::span<const std::uint8_t> frame_bytes, FrameRecord* record) {
    DateTimeTextWriter dates;
    DecodeBeacon(frame_bytes, record, dates);
}

}  // namespace kestrin
