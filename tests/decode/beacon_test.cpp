/*
 * Checks the beacon decoder and the helpers under it, using beacons that are all zero except for
 * the bytes under test. A field's bytes are written at their offset, counted from 1. The test then
 * reads back the single value slot they fill and the text that ValueText gives for it. Timestamps,
 * unread byte ranges, short or null input and a full round trip through capture_builder's
 * MakeBeacon and ExpectedRecord cover the rest of DecodeBeacon. The big-endian readers are then
 * checked against BytesToNumber, which folds the same bytes reversed as little-endian.
 * BytesToNumber's range rules and UnixTimeToDate's whole-second rounding and year bounds are
 * tested last.
 */
#include "decode/beacon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "model/numbers.h"

namespace kestrin {
namespace {

using capture::BeaconBytes;
using capture::PutBytes;

// Starts from a default FrameRecord, so any slot the decoder does not write keeps its default, and
// tests compare whole records by value.
FrameRecord Decode(const BeaconBytes& beacon) {
    FrameRecord record;
    DecodeBeacon(beacon, &record);
    return record;
}

// ---------------------------------------------------------------------------------------
// Single fields at their bytes, from the format's own examples.

struct FieldCase {
    std::string name;
    // Counted from 1: the loop subtracts 1 before indexing the beacon.
    int first_byte;
    std::vector<std::uint8_t> bytes;
    // The one slot of record.Values expected to change; every other slot must stay 0.
    int value_index;
    double value;
    // Compared with ValueText for the same slot, so formatting that depends on the slot is covered
    // too.
    std::string text;  // the value as the window shows it
};

TEST(DecodeBeacon, FieldExamples) {
    // Worked examples: 0F A0 is 4000 mV, shown as 4; FF 38 is -200, which as tenths gives -20; 80
    // 00 is 32768 unsigned but -32768 signed. The latitude bytes are the float nearest 51.4567, so
    // the double expected is 51.4567F widened, printed as 51.4566993713379. Latitude at or below
    // -100 or NaN leaves the slot at 0, while longitude keeps -100.
    const std::vector<FieldCase> cases = {
        {"battery voltage in mV", 17, {0x0F, 0xA0}, 3, 4, "4"},
        {"boost converter voltage is unsigned", 11, {0xFF, 0xFF}, 0, 65.535, "65.535"},
        {"board temperature in tenths", 60, {0xFF, 0x38}, 23, -20, "-20"},
        {"EPS temperature is signed", 43, {0xFF, 0x38}, 16, -200, "-200"},
        {"output current is unsigned", 19, {0x80, 0x00}, 4, 32768, "32768"},
        {"OBC current is signed", 74, {0x80, 0x00}, 28, -32768, "-32768"},
        {"battery mode is one byte", 55, {0xFF}, 22, 255, "255"},
        {"ICAO address from three bytes", 123, {0x4B, 0x18, 0x05}, 48, 0x4B1805, "4B1805"},
        {"latitude, the single nearest to 51.4567",
         126,
         {0x42, 0x4D, 0xD3, 0xA9},
         49,
         51.4567F,
         "51.4566993713379"},
        {"latitude of -100 is not stored", 126, {0xC2, 0xC8, 0x00, 0x00}, 49, 0, "0"},
        {"latitude below -100 is not stored", 126, {0xC3, 0x48, 0x00, 0x00}, 49, 0, "0"},
        {"latitude NaN is not stored", 126, {0x7F, 0xC0, 0x00, 0x00}, 49, 0, "0"},
        {"latitude just above -100 is stored",
         126,
         {0xC2, 0xC7, 0xFF, 0xFF},
         49,
         -99.99999237060547,
         "-99.9999923706055"},
        {"longitude of -100 is stored", 130, {0xC2, 0xC8, 0x00, 0x00}, 50, -100, "-100"},
        {"altitude in ft", 134, {0x00, 0x00, 0x8C, 0xA0}, 51, 36000, "36000"},
        {"altitude is signed", 134, {0xFF, 0xFF, 0xFF, 0xFE}, 51, -2, "-2"},
        {"ADSB current, last before the address", 120, {0x01, 0x02}, 47, 258, "258"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        BeaconBytes beacon{};
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            // Battery voltage at byte 17, for example, lands in beacon[16] and beacon[17].
            beacon[static_cast<std::size_t>(c.first_byte - 1) + i] = c.bytes[i];
        }
        const FrameRecord record = Decode(beacon);
        EXPECT_EQ(record.Values[static_cast<std::size_t>(c.value_index)], c.value);
        // The address slot prints 0x4B1805 as "4B1805", while other slots print decimals, so the
        // text depends on the index.
        EXPECT_EQ(ValueText(c.value_index, record.Values[static_cast<std::size_t>(c.value_index)]),
                  c.text);
        // No other value moves.
        for (int i = 0; i < kValueCount; ++i) {
            if (i != c.value_index) {
                EXPECT_EQ(record.Values[static_cast<std::size_t>(i)], 0) << "value " << i;
            }
        }
    }
}

struct TimeCase {
    std::string name;
    // A signed 32-bit big-endian count of seconds since 1970.
    std::array<std::uint8_t, 4> bytes;
    std::string text;
};

TEST(DecodeBeacon, TimestampAndPositionTime) {
    const std::vector<TimeCase> cases = {
        {"start of 2016", {0x56, 0x85, 0xC1, 0x80}, "2016-01-01 00:00:00"},
        {"one second before 1970", {0xFF, 0xFF, 0xFF, 0xFF}, "1969-12-31 23:59:59"},
        {"1970 at midnight keeps its time", {0x00, 0x00, 0x00, 0x00}, "1970-01-01 00:00:00"},
        {"largest signed time", {0x7F, 0xFF, 0xFF, 0xFF}, "2038-01-19 03:14:07"},
        {"smallest signed time", {0x80, 0x00, 0x00, 0x00}, "1901-12-13 20:45:52"},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        BeaconBytes at_timestamp{};
        // The timestamp starts at byte 7 and the position time at byte 138. The field left zero
        // must still read as the epoch, not as an empty string.
        PutBytes(at_timestamp, 7, {c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]});
        EXPECT_EQ(Decode(at_timestamp).Timestamp, c.text);
        EXPECT_EQ(Decode(at_timestamp).PositionTime, "1970-01-01 00:00:00");

        BeaconBytes at_position{};
        PutBytes(at_position, 138, {c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]});
        EXPECT_EQ(Decode(at_position).PositionTime, c.text);
        EXPECT_EQ(Decode(at_position).Timestamp, "1970-01-01 00:00:00");
    }
}

TEST(DecodeBeacon, BytesThatAreNotReadChangeNothing) {
    const FrameRecord zero_record = Decode(BeaconBytes{});
    // Byte ranges (from 1) that hold no value: the command byte and the unread gaps.
    const std::vector<std::pair<int, int>> unread = {{1, 6},     {56, 59},   {70, 73},  {84, 87},
                                                     {104, 107}, {122, 122}, {142, 145}};
    for (const auto& [first, last] : unread) {
        SCOPED_TRACE("bytes " + std::to_string(first) + ".." + std::to_string(last));
        BeaconBytes beacon{};
        for (int b = first; b <= last; ++b) beacon[static_cast<std::size_t>(b - 1)] = 0xA5;
        EXPECT_EQ(Decode(beacon), zero_record);
    }
}

TEST(DecodeBeacon, EveryValueComesFromItsOwnBytes) {
    // Distinct values in every field, so a field read from a neighbour's bytes shows.
    capture::BeaconFields fields;
    fields.timestamp_s = 1500000000;
    fields.position_time_s = 1499999000;
    for (int i = 0; i < kValueCount; ++i) {
        // 100 + i gives every slot a different number. Int16 slots get it negated so the sign path
        // runs, and dividing by the field's scale sets the value handed to MakeBeacon.
        const double n = 100 + i;
        switch (capture::kValueFields[static_cast<std::size_t>(i)].kind) {
            case capture::FieldKind::Int16:
                fields.values[static_cast<std::size_t>(i)] = -n;
                break;
            default:
                fields.values[static_cast<std::size_t>(i)] = n;
                break;
        }
        fields.values[static_cast<std::size_t>(i)] /=
            capture::kValueFields[static_cast<std::size_t>(i)].scale;
    }
    // Position values are replaced with numbers a float holds exactly, so the comparison with
    // ExpectedRecord needs no tolerance.
    fields.values[kLatitudeIndex] = 48.25;
    fields.values[kLongitudeIndex] = -122.5;
    fields.values[kAltitudeIndex] = 38125;
    EXPECT_EQ(Decode(capture::MakeBeacon(fields)), capture::ExpectedRecord(fields));
}

TEST(DecodeBeacon, NoRecordIsLeftAlone) {
    // Past the store's capacity there is nothing to fill; decoding must simply return.
    BeaconBytes beacon{};
    beacon.fill(0xFF);
    // A null record must simply be skipped, even with every byte set.
    DecodeBeacon(beacon, nullptr);
    FrameRecord untouched;
    const std::array<std::uint8_t, 10> too_short{};
    // A 10-byte input is too short for a beacon and must leave the record default.
    DecodeBeacon(too_short, &untouched);
    EXPECT_EQ(untouched, FrameRecord{});
}

// ---------------------------------------------------------------------------------------
// The field readers and the byte folder behind them.

TEST(FieldReaders, ReadBigEndianFields) {
    const std::array<std::uint8_t, 8> bytes{0xFF, 0x38, 0x7F, 0xFF, 0xFF, 0xFF, 0x3F, 0x80};
    // Offsets count from 1: FF 38 reads as -200 signed and 65336 unsigned; at offset 3, 7F FF
    // reads as 32767.
    EXPECT_EQ(ReadInt16BE(bytes, 1), -200);
    EXPECT_EQ(ReadUInt16BE(bytes, 1), 65336);
    EXPECT_EQ(ReadInt16BE(bytes, 3), 32767);
    EXPECT_EQ(ReadInt32BE(bytes, 3), 2147483647.0);
    // Bytes 4 to 7 are FF FF FF 3F, which is 0xFFFFFF3F, or -193.
    EXPECT_EQ(ReadInt32BE(bytes, 4), -193.0);  // FF FF FF 3F
    EXPECT_EQ(ReadInt32BE(std::array<std::uint8_t, 4>{0x80, 0, 0, 0}, 1), -2147483648.0);
    EXPECT_EQ(ReadFloat32BE(std::array<std::uint8_t, 4>{0x3F, 0x80, 0, 0}, 1), 1.0F);
    EXPECT_EQ(ReadFloat32BE(std::array<std::uint8_t, 4>{0xC2, 0xC8, 0, 0}, 1), -100.0F);
    // A field reaching past the frame reads as 0.
    EXPECT_EQ(ReadInt16BE(bytes, 8), 0);
    EXPECT_EQ(ReadInt32BE(bytes, 6), 0);
    EXPECT_EQ(ReadFloat32BE(bytes, 0), 0.0F);
}

TEST(FieldReaders, AgreeWithBytesToNumberOverTheReversedField) {
    // Every one of the 65536 byte pairs is compared, in both signed and unsigned forms.
    for (int high = 0; high < 256; ++high) {
        for (int low = 0; low < 256; ++low) {
            const std::array<std::uint8_t, 2> field{static_cast<std::uint8_t>(high),
                                                    static_cast<std::uint8_t>(low)};
            const std::array<std::uint8_t, 2> reversed{field[1], field[0]};
            ASSERT_EQ(ReadInt16BE(field, 1), BytesToNumber(reversed, 1, 2, false, {}));
            ASSERT_EQ(ReadUInt16BE(field, 1), BytesToNumber(reversed, 1, 2, true, {}));
        }
    }
    // A fixed seed keeps the 10000 random 32-bit cases the same from run to run.
    capture::Rng rng(17);
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t bits = rng.Next();
        const std::array<std::uint8_t, 4> field{
            static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
        const std::array<std::uint8_t, 4> reversed{field[3], field[2], field[1], field[0]};
        ASSERT_EQ(ReadInt32BE(field, 1), BytesToNumber(reversed, 1, 4, false, {}));
    }
}

struct FoldCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // Indices count from 1. The message flag means the notifier must receive exactly one fixed
    // message and the result must be -1.
    int first;
    int last;
    bool is_unsigned;
    double number;
    bool message;
};

TEST(BytesToNumber, FoldsLittleEndianRanges) {
    const std::vector<FoldCase> cases = {
        {"two bytes, least significant first", {0x01, 0x02}, 1, 2, false, 513, false},
        {"top bit of the last element makes it negative", {0x00, 0x80}, 1, 2, false, -32768, false},
        {"unless unsigned", {0x00, 0x80}, 1, 2, true, 32768, false},
        {"largest signed 16-bit", {0xFF, 0x7F}, 1, 2, false, 32767, false},
        {"a single element is never negative", {0xFF}, 1, 1, false, 255, false},
        {"four bytes signed", {0xFF, 0xFF, 0xFF, 0xFF}, 1, 4, false, -1, false},
        {"four bytes unsigned", {0xFF, 0xFF, 0xFF, 0xFF}, 1, 4, true, 4294967295.0, false},
        {"smallest signed 32-bit", {0x00, 0x00, 0x00, 0x80}, 1, 4, false, -2147483648.0, false},
        {"an inner range", {0xAA, 0x01, 0x80, 0xBB}, 2, 3, false, -32767, false},
        {"last 0 means the highest element",
         {0x01, 0x02, 0x03, 0x04},
         1,
         0,
         false,
         67305985,
         false},
        {"negative last also means the highest", {0x01, 0x02}, 1, -5, true, 513, false},
        {"reversed range", {0x01, 0x02, 0x03}, 3, 2, false, -1, true},
        {"negative first", {0x01, 0x02}, -1, 2, false, -1, true},
        {"empty array and last 0", {}, 1, 0, false, -1, true},
        {"element 0 lies outside the array", {0x01, 0x02}, 0, 2, false, 0, false},
        {"last beyond the array", {0x01, 0x02}, 1, 3, false, 0, false},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        // Collects every message, so the test sees both whether the notifier was called and how
        // often.
        const Notifier notify = [&messages](std::string_view m) { messages.emplace_back(m); };
        EXPECT_EQ(BytesToNumber(c.bytes, c.first, c.last, c.is_unsigned, notify), c.number);
        if (c.message) {
            EXPECT_EQ(messages, std::vector<std::string>{
                                    "Start record can not be greater then End record...!"});
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST(BytesToNumber, WithoutNotifierStillGivesMinusOne) {
    const std::array<std::uint8_t, 2> bytes{1, 2};
    // An empty notifier is never called, but the reversed range still returns -1.
    EXPECT_EQ(BytesToNumber(bytes, 2, 1, false, {}), -1);
}

struct DateCase {
    std::string name;
    double seconds;
    std::string text;
};

TEST(UnixTimeToDate, WholeSecondsAndGuards) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<DateCase> cases = {
        {"the epoch", 0, "1970-01-01 00:00:00"},
        {"a second before", -1, "1969-12-31 23:59:59"},
        {"start of 2016", 1451606400, "2016-01-01 00:00:00"},
        {"a fraction drops to its second", 86399.75, "1970-01-01 23:59:59"},
        {"a negative fraction drops to the earlier second", -0.5, "1969-12-31 23:59:59"},
        {"last second of year 9999", 253402300799.0, "9999-12-31 23:59:59"},
        {"first second of year 1", -62135596800.0, "0001-01-01 00:00:00"},
        {"past year 9999", 253402300800.0, ""},
        {"before year 1", -62135596801.0, ""},
        {"NaN", nan, ""},
        {"infinity", inf, ""},
        {"minus infinity", -inf, ""},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnixTimeToDate(c.seconds), c.text);
    }
}

}  // namespace
}  // namespace kestrin
