#include "decode/beacon.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

#include "model/dates.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// Seconds from 1970 to 0001-01-01 00:00:00 and to 9999-12-31 23:59:59: the times whose
// DateTimeText keeps its four-digit year.
constexpr double kEarliestDateSeconds = -62135596800.0;
constexpr double kLatestDateSeconds = 253402300799.0;

// Latitudes of -100 and below mark a position the receiver did not have.
constexpr float kNoLatitudeDeg = -100.0F;

// True when bytes position..position+width-1 (from 1) lie inside the frame.
bool FieldFits(std::span<const std::uint8_t> frame_bytes, int position, int width) {
    return position >= 1 &&
           static_cast<std::size_t>(position) - 1 + static_cast<std::size_t>(width) <=
               frame_bytes.size();
}

// The integer readers give what BytesToNumber gives over their field reversed (first 1, last
// 2 or 4, unsigned for ReadUInt16BE only), computed in whole numbers: that fold runs 52 times
// per beacon, and its range is always valid, so it needs neither the checks nor the message.
template <std::size_t Width>
std::uint32_t BigEndianBits(std::span<const std::uint8_t> frame_bytes, int position) {
    const auto start = static_cast<std::size_t>(position - 1);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < Width; ++i) bits = (bits << 8) | frame_bytes[start + i];
    return bits;
}

}  // namespace

double BytesToNumber(std::span<const std::uint8_t> bytes, int first, int last, bool is_unsigned,
                     const Notifier& notify) {
    // Element n of the array is bytes[n - 1].
    const int highest = static_cast<int>(bytes.size());
    if (last <= 0) last = highest;
    if (last < first || first < 0) {
        if (notify) notify(kReversedRangeMessage);
        return -1;
    }
    if (first < 1 || last > highest) return 0;

    double number = bytes[static_cast<std::size_t>(first - 1)];
    double weight = 1;
    for (int n = first + 1; n <= last; ++n) {
        weight *= 256;
        double element = bytes[static_cast<std::size_t>(n - 1)];
        if (n == last && !is_unsigned && element > 127) element -= 256;
        number += element * weight;
    }
    return number;
}

int ReadInt16BE(std::span<const std::uint8_t> frame_bytes, int position) {
    if (!FieldFits(frame_bytes, position, 2)) return 0;
    return static_cast<std::int16_t>(BigEndianBits<2>(frame_bytes, position));
}

int ReadUInt16BE(std::span<const std::uint8_t> frame_bytes, int position) {
    if (!FieldFits(frame_bytes, position, 2)) return 0;
    return static_cast<int>(BigEndianBits<2>(frame_bytes, position));
}

double ReadInt32BE(std::span<const std::uint8_t> frame_bytes, int position) {
    if (!FieldFits(frame_bytes, position, 4)) return 0;
    return static_cast<std::int32_t>(BigEndianBits<4>(frame_bytes, position));
}

float ReadFloat32BE(std::span<const std::uint8_t> frame_bytes, int position) {
    if (!FieldFits(frame_bytes, position, 4)) return 0;
    return std::bit_cast<float>(BigEndianBits<4>(frame_bytes, position));
}

namespace {

// UnixTimeToDate into a record's text, reusing its buffer.
void AssignUnixTimeToDate(double seconds, std::string& out, DateTimeTextWriter& dates) {
    if (std::isnan(seconds) || seconds < kEarliestDateSeconds || seconds > kLatestDateSeconds) {
        out.clear();
        return;
    }
    dates.Assign(static_cast<std::int64_t>(std::floor(seconds)), out);
}

}  // namespace

std::string UnixTimeToDate(double seconds) {
    std::string text;
    DateTimeTextWriter dates;
    AssignUnixTimeToDate(seconds, text, dates);
    return text;
}

// Beacon layout; byte numbers from 1 at the KISS command byte, every field big-endian.
//
//   bytes     type    scale    into                 bytes     type    scale    into
//   1         KISS command (tested by the reader)   74..79    s16     1        28..30 mA
//   2..6      not read                              80..83    s16     /10      31..32 C
//   7..10     s32     seconds  Timestamp            84..87    not read
//   11..18    u16     /1000    0..3 V               88..99    s16     1        33..38 mA
//   19..42    u16     1        4..15 mA             100..103  s16     /10      39..40 C
//   43..54    s16     1        16..21 C             104..107  not read
//   55        u8      1        22 battery mode      108..121  s16     1        41..47 mA
//   56..59    not read                              122       not read
//   60..63    s16     /10      23..24 C             123..125  u24     1        48 ICAO address
//   64..65    s16     1        25 RSSI dB           126..129  f32     1        49 latitude deg
//   66..67    s16     1        26 rferr             130..133  f32     1        50 longitude deg
//   68..69    s16     1        27 background dB     134..137  s32     1        51 altitude ft
//   70..73    not read                              138..141  s32     seconds  PositionTime
//                                                   142..145  not read
void DecodeBeacon(std::span<const std::uint8_t> frame_bytes, FrameRecord* record,
                  DateTimeTextWriter& dates) {
    if (record == nullptr || frame_bytes.size() < static_cast<std::size_t>(kBeaconLength)) return;
    const auto frame = frame_bytes;
    std::array<double, kValueCount>& value = record->Values;

    const double timestamp_s = ReadInt32BE(frame, 7);
    AssignUnixTimeToDate(timestamp_s, record->Timestamp, dates);

    // EPS: boost converter and battery voltages in mV, currents, temperatures, battery mode.
    for (int i = 0; i <= 3; ++i) {
        const int millivolts = ReadUInt16BE(frame, 11 + 2 * i);
        value[static_cast<std::size_t>(i)] = millivolts / 1000.0;
    }
    for (int i = 4; i <= 15; ++i) {
        const int current_ma = ReadUInt16BE(frame, 19 + 2 * (i - 4));
        value[static_cast<std::size_t>(i)] = current_ma;
    }
    for (int i = 16; i <= 21; ++i) {
        const int temperature_c = ReadInt16BE(frame, 43 + 2 * (i - 16));
        value[static_cast<std::size_t>(i)] = temperature_c;
    }
    value[22] = frame[54];  // battery mode: byte 55

    // COM: temperatures in tenths of a degree, RSSI in dB, frequency error.
    const int board_temp_dc = ReadInt16BE(frame, 60);
    const int pa_temp_dc = ReadInt16BE(frame, 62);
    value[23] = board_temp_dc / 10.0;
    value[24] = pa_temp_dc / 10.0;
    value[25] = ReadInt16BE(frame, 64);  // last RSSI, dB
    value[26] = ReadInt16BE(frame, 66);  // last rferr
    value[27] = ReadInt16BE(frame, 68);  // background RSSI, dB

    // OBC: three currents in mA, two temperatures in tenths of a degree.
    for (int i = 28; i <= 30; ++i) {
        const int current_ma = ReadInt16BE(frame, 74 + 2 * (i - 28));
        value[static_cast<std::size_t>(i)] = current_ma;
    }
    const int obc_temp_a_dc = ReadInt16BE(frame, 80);
    const int obc_temp_b_dc = ReadInt16BE(frame, 82);
    value[31] = obc_temp_a_dc / 10.0;
    value[32] = obc_temp_b_dc / 10.0;

    // ADCS: six currents in mA, two temperatures in tenths of a degree.
    for (int i = 33; i <= 38; ++i) {
        const int current_ma = ReadInt16BE(frame, 88 + 2 * (i - 33));
        value[static_cast<std::size_t>(i)] = current_ma;
    }
    const int adcs_temp_a_dc = ReadInt16BE(frame, 100);
    const int adcs_temp_b_dc = ReadInt16BE(frame, 102);
    value[39] = adcs_temp_a_dc / 10.0;
    value[40] = adcs_temp_b_dc / 10.0;

    // ADSB: seven supply currents in mA, then the last aircraft position heard.
    for (int i = 41; i <= 47; ++i) {
        const int current_ma = ReadInt16BE(frame, 108 + 2 * (i - 41));
        value[static_cast<std::size_t>(i)] = current_ma;
    }
    const int icao_address = 65536 * frame[122] + 256 * frame[123] + frame[124];
    value[kIcaoAddressIndex] = icao_address;

    // NaN compares false, so a missing latitude leaves the record's 0 as well.
    const float latitude_deg = ReadFloat32BE(frame, 126);
    if (latitude_deg > kNoLatitudeDeg) value[kLatitudeIndex] = latitude_deg;
    const float longitude_deg = ReadFloat32BE(frame, 130);
    value[kLongitudeIndex] = longitude_deg;
    const double altitude_ft = ReadInt32BE(frame, 134);
    value[kAltitudeIndex] = altitude_ft;

    const double position_time_s = ReadInt32BE(frame, 138);
    AssignUnixTimeToDate(position_time_s, record->PositionTime, dates);
}

}  // namespace kestrin
