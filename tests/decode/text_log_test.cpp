/*
 * Checks the text-log decoder. DecodeTextLog reads a receiving station's printed log into a
 * FrameStore: each block begins at a line containing "Beacon type 1 0:" and fills one record from
 * the 49 lines that follow, taken by position, while "Beacon type" lines outside blocks raise
 * per-type counters. TextLogBuilder writes logs from BeaconBlock values, and a hand-written block
 * ties that builder to the printed format so that builder-made logs stand for real ones. The tests
 * vary line ends, labels, units, numbers, cut blocks and the store limit. They also compare
 * DecodeTextLog bit for bit with DecodeTextLogStepByStep, load files through LoadTextLog, and
 * check FindMixedLineEnds and its message.
 */
#include "decode/text_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/file_io.h"
#include "text_log_builder.h"

namespace kestrin {
namespace {

using textlog::BeaconBlock;
using textlog::BlockLines;
using textlog::BlockStyle;
using textlog::LineEnd;
using textlog::TextLogBuilder;

// Notes both notifications and what the record held at each of them.
class RecordingProgress final : public LoadProgress {
  public:
    explicit RecordingProgress(const FrameStore& session) : session_(session) {}

    bool BeaconCounted(int frame_count) override {
        events.push_back("counted " + std::to_string(frame_count));
        // True when the record for the count just announced still equals an empty FrameRecord,
        // which means the block's lines are read after the count.
        empty_when_counted.push_back(session_.Record(frame_count) == FrameRecord{});
        return true;
    }
    bool FrameDone(const DecodedBeacon& beacon) override {
        const std::optional<int> record = beacon.record_number;
        events.push_back(record ? "done " + std::to_string(*record) : std::string("done none"));
        // Notes the record's timestamp at the moment it is done. A beacon past the store limit has
        // no number and adds nothing here.
        if (record) timestamp_when_done.push_back(session_.Record(*record).Timestamp);
        return true;
    }

    std::vector<std::string> events;
    std::vector<bool> empty_when_counted;
    std::vector<std::string> timestamp_when_done;

  private:
    const FrameStore& session_;
};

// A block whose 52 values are all different, so a value read from the wrong place shows.
BeaconBlock DistinctBlock(double offset = 0) {
    BeaconBlock block;
    // Value i is offset + 1 + 1.5i, so with offset 0 the values run 1, 2.5, 4 up to 77.5. Offset
    // 1000 gives a second block that shares no value with the first. The address slot is then set
    // to 0x4B1805 plus the offset.
    for (int i = 0; i < kValueCount; ++i) {
        block.values[static_cast<std::size_t>(i)] = offset + 1 + i * 1.5;
    }
    block.values[kIcaoAddressIndex] = 0x4B1805 + offset;
    return block;
}

// Field by field, so a failure names the value that differs.
void ExpectSameRecord(const FrameRecord& actual, const FrameRecord& expected) {
    EXPECT_EQ(actual.Timestamp, expected.Timestamp);
    EXPECT_EQ(actual.PositionTime, expected.PositionTime);
    // Walks every value slot, so a value left at 0 or read into the wrong index is reported with
    // its index.
    for (std::size_t i = 0; i < actual.Values.size(); ++i) {
        EXPECT_EQ(actual.Values[i], expected.Values[i]) << "value " << i;
    }
}

// The record a block should decode to: its two time strings and its values, unchanged.
FrameRecord RecordOf(const BeaconBlock& block) {
    return {block.timestamp, block.position_time, block.values};
}

std::string Joined(const std::vector<std::string>& lines, LineEnd end = LineEnd::CrLf) {
    // Ends every line with the given line end, CR LF unless asked otherwise.
    return TextLogBuilder(end).Lines(lines).Text();
}

class TextLogTest : public ::testing::Test {
  protected:
    // Adds to the same session and progress on every call. Tests that need a fresh start call
    // ResetFrameStore first.
    void Decode(std::string_view text) { DecodeTextLog(text, session_, progress_); }

    std::array<std::optional<int>, kBeaconTypeCount> Counters() const {
        // One entry per BeaconType index. An empty optional means that type has no count yet,
        // which differs from a count of 0.
        std::array<std::optional<int>, kBeaconTypeCount> counters;
        for (int t = 0; t < kBeaconTypeCount; ++t) {
            counters[static_cast<std::size_t>(t)] =
                session_.BeaconTypeCount(static_cast<BeaconType>(t));
        }
        return counters;
    }

    FrameStore session_;
    // Declared after session_, so the session exists when progress_ takes its reference.
    RecordingProgress progress_{session_};
};

// One block as a receiving station's log prints it, written out by hand (CR LF, Windows-1252
// degree signs 0xBA and 0xB0); every value lands where the block layout puts it.
const char kHandWrittenBlock[] =
    "Beacon type 1 0:\r\n"
    "EPS\r\n"
    "Timestamp: 2019-03-14 10:15:00\r\n"
    "Boost converter voltage: 4.101V, 4.102V, 4.103V\r\n"
    "Battery voltage: 7.9V\r\n"
    "Out current: 11mA, 12mA, 13mA, 14mA, 15mA, 16mA, 17mA\r\n"
    "In current: 21mA, 22mA, 23mA\r\n"
    "Sun current: 140mA\r\n"
    "System current: 150mA\r\n"
    "Temperature: 16.5\xBA"
    "C, -17\xBA"
    "C, 18\xBA"
    "C, 19\xBA"
    "C, 20\xBA"
    "C, 21\xBA"
    "C\r\n"
    "Battery mode: 3\r\n"
    "\r\n"
    "COM\r\n"
    "Board temperature: 23\xBA"
    "C\r\n"
    "PA temperature: 24\xBA"
    "C\r\n"
    "Last RSSI: -110dB\r\n"
    "Last rferr: -260\r\n"
    "Background RSSI: -120dB\r\n"
    "\r\n"
    "OBC\r\n"
    "GSSb1 current: 28mA\r\n"
    "GSSb2 current: 29mA\r\n"
    "Flash current: 30mA\r\n"
    "Temperature A: 31\xB0"
    "C\r\n"
    "Temperature B: 32\xB0"
    "C\r\n"
    "\r\n"
    "ADCS\r\n"
    "GSSb1 current: 33mA\r\n"
    "GSSb2 current: 34mA\r\n"
    "Flash current: 35mA\r\n"
    "PWM current: 36mA\r\n"
    "GPS current: 37mA\r\n"
    "WDE current: 38mA\r\n"
    "Temperature A: 39\xB0"
    "C\r\n"
    "Temperature B: 40\xB0"
    "C\r\n"
    "\r\n"
    "ADSB\r\n"
    "5V board current: 41mA\r\n"
    "3.3V board current: 42mA\r\n"
    "3.3V SD current: 43mA\r\n"
    "1.2V current:: 44mA\r\n"
    "2.5V current: 45mA\r\n"
    "3.3V FPGA current: 46mA\r\n"
    "3.3V ADC current: 47mA\r\n"
    "Last ADS-B message\r\n"
    "ICAO 24 bit address: 0x4B1805\r\n"
    "Latitude: 51.4567\r\n"
    "Longitude: -0.4614\r\n"
    "Altitude: 35000ft\r\n"
    "Time: 2019-03-14 10:14:58\r\n";

FrameRecord HandWrittenRecord() {
    // Values follow the block layout. The boost voltages sit at 0..2 and the currents and
    // temperatures follow in line order. The address 0x4B1805 is read as 4921349 at index 48, and
    // latitude, longitude and altitude sit at 49..51. The signed values -17, -110, -260 and -120
    // show that minus signs survive.
    return {"2019-03-14 10:15:00",
            "2019-03-14 10:14:58",
            {4.101, 4.102, 4.103, 7.9,  11,  12, 13, 14, 15, 16,      17,      21,      22,
             23,    140,   150,   16.5, -17, 18, 19, 20, 21, 3,       23,      24,      -110,
             -260,  -120,  28,    29,   30,  31, 32, 33, 34, 35,      36,      37,      38,
             39,    40,    41,    42,   43,  44, 45, 46, 47, 4921349, 51.4567, -0.4614, 35000}};
}

TEST_F(TextLogTest, ReadsEveryValueOfAHandWrittenBlock) {
    Decode(kHandWrittenBlock);
    EXPECT_EQ(session_.FrameCount(), 1);
    ExpectSameRecord(session_.Record(1), HandWrittenRecord());
    // Record 2 was never written, so it still compares equal to an empty record.
    ExpectSameRecord(session_.Record(2), FrameRecord{});
}

TEST(TextLogBuilder, WritesABlockAsTheLogPrintsIt) {
    BeaconBlock block;
    const FrameRecord record = HandWrittenRecord();
    // Only the values are set, so the builder's default header and time strings must match the
    // hand-written ones for the texts to agree byte for byte.
    block.values = record.Values;
    EXPECT_EQ(Joined(BlockLines(block)), kHandWrittenBlock);
}

// The same beacon written in the forms the parser meets: every form gives the same record.
struct StyleCase {
    const char* name;
    LineEnd end;
    BlockStyle style;
};

class TextLogStyleTest : public TextLogTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(TextLogStyleTest, GivesTheSameRecord) {
    const BeaconBlock first = DistinctBlock();
    const BeaconBlock second = DistinctBlock(1000);
    // The "log start" line and the "4 1" type line lie outside blocks. Only the type line changes
    // a counter, and neither disturbs the two records.
    Decode(TextLogBuilder(GetParam().end, GetParam().style)
               .Line("log start")
               .Block(first)
               .BeaconType("4 1")
               .Block(second)
               .Text());
    EXPECT_EQ(session_.FrameCount(), 2);
    ExpectSameRecord(session_.Record(1), RecordOf(first));
    ExpectSameRecord(session_.Record(2), RecordOf(second));
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T41), 1);
}

INSTANTIATE_TEST_SUITE_P(
    TextLogForms, TextLogStyleTest,
    ::testing::Values(
        StyleCase{"CrLf", LineEnd::CrLf, {}},
        // no CR LF anywhere: every LF ends a line
        StyleCase{"LfOnly", LineEnd::Lf, {}},
        // a lone CR ends a line
        StyleCase{"CrOnly", LineEnd::Cr, {}},
        // tabs around the labels are removed before anything else
        StyleCase{"Tabs", LineEnd::CrLf, {.tabs = true}},
        // numbers without units read the same
        StyleCase{"NoUnits", LineEnd::CrLf, {.units = false}},
        // an address in decimal digits reads as it stands
        StyleCase{"DecimalAddress", LineEnd::Lf, {.address = textlog::AddressForm::Decimal}}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return info.param.name; });

// One line of an otherwise ordinary block changed; only the values named change.
struct LineCase {
    const char* what;
    int line;  // line number after the header
    std::string text;
    // Pairs of value index and expected value; every other value keeps what DistinctBlock gave it.
    std::vector<std::pair<int, double>> values;
    std::optional<std::string> timestamp = std::nullopt;
    std::optional<std::string> position_time = std::nullopt;
};

// gtest calls this overload to print a failing parameter, so a failure shows the case's
// description instead of its bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.what;
}

const std::vector<LineCase>& LineCases() {
    static const std::vector<LineCase> cases = {
        {"label with one colon keeps its label: the 1.2 of the label is read",
         40,
         "1.2V current: 5mA",
         {{44, 1.2}}},
        {"Temperature: with the other degree sign keeps its unit, numbers still read",
         9,
         "Temperature: 21.5\xB0"
         "C, -3\xB0"
         "C, 0\xB0"
         "C, 4\xB0"
         "C, 5\xB0"
         "C, 6.25\xB0"
         "C",
         {{16, 21.5}, {17, -3}, {18, 0}, {19, 4}, {20, 5}, {21, 6.25}}},
        {"Temperature A: with 0xBA keeps it, the number still reads",
         23,
         "Temperature A: 31\xBA"
         "C",
         {{31, 31}}},
        {"0x address is hexadecimal", 45, "ICAO 24 bit address: 0x4B1805", {{48, 4921349}}},
        {"0x address without blank after the label", 45, "ICAO 24 bit address:0x00ff", {{48, 255}}},
        {"hex address without 0x: only the leading decimal digits",
         45,
         "ICAO 24 bit address: 4B1805",
         {{48, 4}}},
        {"plain digits read as decimal", 45, "ICAO 24 bit address: 4921349", {{48, 4921349}}},
        {"0X is not 0x: matching is exact", 45, "ICAO 24 bit address: 0X4B1805", {{48, 0}}},
        {"tabs anywhere are removed first", 4, "\tBattery voltage:\t\t7.4\tV", {{3, 7.4}}},
        {"label matching is exact, case included", 4, "battery voltage: 7.4V", {{3, 0}}},
        {"a label cut by its unit text is not found: the label goes before the unit",
         3,
         "Boost converter voltVage: 4.1V, 4.2V, 4.3V",
         {{0, 0}, {1, 4.2}, {2, 4.3}}},
        {"a unit before the label is removed first", 15, "Last RSdBSI: -100dB", {{25, -100}}},
        {"missing fields leave 0",
         5,
         "Out current: 1mA, 2mA",
         {{4, 1}, {5, 2}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
        {"fields beyond the count are ignored",
         6,
         "In current: 1mA, 2mA, 3mA, 4mA",
         {{11, 1}, {12, 2}, {13, 3}}},
        {"a one-field line reads up to the comma", 4, "Battery voltage: 1,5V", {{3, 1}}},
        {"blanks inside the number are ignored", 48, "Altitude: 35 000 ft", {{51, 35000}}},
        {"a number that does not start the rest gives 0", 46, "Latitude: N 51.2", {{49, 0}}},
        {"lines are taken by position, not by label", 46, "Longitude: 7.5", {{49, 0}}},
        {"an ignored line is not read", 44, "ICAO 24 bit address: 0x1", {}},
        {"blanks around the timestamp are trimmed, tabs removed",
         2,
         "  Timestamp:\t  2019-03-14 10:15:00  ",
         {},
         "2019-03-14 10:15:00"},
        {"the timestamp keeps Windows-1252 bytes as they are",
         2,
         "Timestamp: 14.03.2019 10:15:00 \xE9t\xE9",
         {},
         "14.03.2019 10:15:00 \xE9t\xE9"},
        {"only blanks are trimmed: an LF inside a CR LF log stays",
         2,
         "Timestamp: 2019\n ",
         {},
         "2019\n"},
        {"a timestamp label in other case stays in the text",
         2,
         "timestamp: 2019",
         {},
         "timestamp: 2019"},
        {"position time trimmed", 49, "Time:   10:14:58 ", {}, std::nullopt, "10:14:58"},
    };
    return cases;
}

class TextLogLineTest : public TextLogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TextLogLineTest, ChangesOnlyTheNamedValues) {
    const LineCase& c = GetParam();
    const BeaconBlock block = DistinctBlock();
    std::vector<std::string> lines = BlockLines(block);
    // Replaces one line of an otherwise ordinary block. The expected record starts from the
    // unchanged one and takes only the case's listed values and strings.
    lines[static_cast<std::size_t>(c.line)] = c.text;
    Decode(Joined(lines));

    FrameRecord expected = RecordOf(block);
    for (const auto& [index, value] : c.values)
        expected.Values[static_cast<std::size_t>(index)] = value;
    if (c.timestamp) expected.Timestamp = *c.timestamp;
    if (c.position_time) expected.PositionTime = *c.position_time;
    ASSERT_EQ(session_.FrameCount(), 1);
    ExpectSameRecord(session_.Record(1), expected);
}

INSTANTIATE_TEST_SUITE_P(TextLogLines, TextLogLineTest, ::testing::ValuesIn(LineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             // gtest names allow only letters, digits and underscores, so the
                             // descriptions, with their blanks and symbols, cannot serve as names;
                             // the index is used instead.
                             return "Case" + std::to_string(info.index);
                         });

// Which lines begin a block.
struct HeaderCase {
    const char* header;
    int frames;
};

TEST_F(TextLogTest, AHeaderIsAnyLineContainingTheHeaderText) {
    const HeaderCase cases[] = {
        {"Beacon type 1 0:", 1},
        {"12:00:01 [DK0XY] Beacon type 1 0: 145 bytes", 1},  // text around it
        {"beacon type 1 0:", 0},                             // case matters
        {"Beacon type 1 0", 0},                              // the colon belongs to it
        {"Beacon type 1 0 :", 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.header);
        // Reset for each case, so each one checks a fresh frame count of 0 or 1.
        session_.ResetFrameStore();
        BeaconBlock block = DistinctBlock();
        // Replacing only the header keeps the 49 lines, so each case either reads one block or
        // reads none.
        block.header = c.header;
        Decode(TextLogBuilder().Block(block).Text());
        EXPECT_EQ(session_.FrameCount(), c.frames);
    }
}

// Beacon type announcements outside blocks; every counter but "4 5" starts without a value.
struct TypeCase {
    const char* what;
    std::string text;
    std::array<std::optional<int>, kBeaconTypeCount> counters;  // 1 1, 4 0 .. 4 5
};

TEST_F(TextLogTest, CountsBeaconTypeLinesOncePerLineAndType) {
    using O = std::optional<int>;
    const O n = std::nullopt;
    // Lines are split by a rule chosen over the whole text. Once any CR LF appears, a lone LF no
    // longer ends a line, which is why the mixed case counts one "4 1" line, not two. The last
    // entry is "4 5", which reads 0 even when untouched.
    const TypeCase cases[] = {
        {"an empty log counts nothing", "", {n, n, n, n, n, n, 0}},
        {"one line per type", "Beacon type 1 1\r\nBeacon type 4 2: x\r\n", {1, n, n, 1, n, n, 0}},
        {"a type twice on a line counts once",
         "Beacon type 4 1 Beacon type 4 1\r\n",
         {n, n, 1, n, n, n, 0}},
        {"two types on one line count each",
         "Beacon type 1 1 / Beacon type 4 5\r\n",
         {1, n, n, n, n, n, 1}},
        {"every line counts",
         "Beacon type 4 3\r\nBeacon type 4 3\r\nBeacon type 4 4",
         {n, n, n, n, 2, 1, 0}},
        {"case matters", "beacon type 4 0\r\nBeacon Type 4 0\r\n", {n, n, n, n, n, n, 0}},
        {"without CR LF in the text every LF ends a line",
         "Beacon type 4 1\nBeacon type 4 1\n",
         {n, n, 2, n, n, n, 0}},
        {"with a CR LF in the text a lone LF is part of the line",
         "Beacon type 4 1\nBeacon type 4 1\r\n",
         {n, n, 1, n, n, n, 0}},
        {"a lone CR ends a line", "Beacon type 4 0\rBeacon type 4 0\r", {n, 2, n, n, n, n, 0}},
    };
    // No case holds a header, so the frame count stays 0, no notification is sent and record 1
    // stays empty.
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        session_.ResetFrameStore();
        progress_.events.clear();
        Decode(c.text);
        EXPECT_EQ(Counters(), c.counters);
        EXPECT_EQ(session_.FrameCount(), 0);
        EXPECT_TRUE(progress_.events.empty());
        ExpectSameRecord(session_.Record(1), FrameRecord{});
    }
}

TEST_F(TextLogTest, TheHeaderLineIsSearchedForTypesButBlockLinesAreNot) {
    BeaconBlock block = DistinctBlock();
    block.header = "Beacon type 1 0: Beacon type 4 4";
    std::vector<std::string> lines = BlockLines(block);
    lines[44] = "Beacon type 4 3";  // an ignored line of the block
    Decode(TextLogBuilder().Lines(lines).BeaconType("4 2").Text());
    EXPECT_EQ(session_.FrameCount(), 1);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T44), 1);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T43), std::nullopt);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T42), 1);
}

TEST_F(TextLogTest, AShortBlockConsumesTheNextHeaderAndThatBeaconIsLost) {
    const BeaconBlock first = DistinctBlock();
    const BeaconBlock second = DistinctBlock(1000);
    std::vector<std::string> lines = BlockLines(first);
    lines.resize(31);  // header and lines 1..30
    Decode(TextLogBuilder().Lines(lines).Block(second).Text());

    EXPECT_EQ(session_.FrameCount(), 1);
    EXPECT_EQ(progress_.events, (std::vector<std::string>{"counted 1", "done 1"}));
    const FrameRecord& record = session_.Record(1);
    EXPECT_EQ(record.Timestamp, first.timestamp);
    EXPECT_EQ(record.Values[36], first.values[36]);  // line 30, the last of its own
    // Lines 31..49 are the second's header and its lines 1..18, whose labels are not the
    // ones these positions remove, so no number starts them.
    for (int i = 37; i < kValueCount; ++i)
        EXPECT_EQ(record.Values[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_EQ(record.PositionTime, "");  // the second's empty line 18
}

// A block cut short by the end of the file: the lines it lacks are worked on its last line,
// as that line stands after its own working.
TEST_F(TextLogTest, ABlockCutShortByTheEndTakesTheRestFromItsLastLine) {
    const BeaconBlock first = DistinctBlock();
    const BeaconBlock second = DistinctBlock(1000);
    std::vector<std::string> cut = BlockLines(second);
    cut.resize(11);  // header and lines 1..10
    cut[10] = "Battery mode: 3";
    Decode(TextLogBuilder().Block(first).Lines(cut).Text());

    ASSERT_EQ(session_.FrameCount(), 2);
    ExpectSameRecord(session_.Record(1), RecordOf(first));
    FrameRecord expected = RecordOf(second);
    for (int i = 22; i < kValueCount; ++i) expected.Values[static_cast<std::size_t>(i)] = 3;
    expected.PositionTime = "3";
    ExpectSameRecord(session_.Record(2), expected);
    EXPECT_EQ(progress_.events,
              (std::vector<std::string>{"counted 1", "done 1", "counted 2", "done 2"}));
}

TEST_F(TextLogTest, ABlockCutAfterAFieldLineKeepsThatLineWithoutLabelAndUnits) {
    const BeaconBlock block = DistinctBlock();
    std::vector<std::string> cut = BlockLines(block);
    cut.resize(6);  // header and lines 1..5
    cut[5] = "Out current: 1mA, 2mA, 3mA, 4mA, 5mA, 6mA, 7mA";
    Decode(Joined(cut));

    FrameRecord expected = RecordOf(block);
    for (int i = 4; i <= 10; ++i) expected.Values[static_cast<std::size_t>(i)] = i - 3;
    // The field lines still to come split "1, 2, 3, 4, 5, 6, 7" into as many as they take;
    // every one-field line reads its first number.
    for (int i = 11; i < kValueCount; ++i) expected.Values[static_cast<std::size_t>(i)] = 1;
    for (int k = 0; k < 3; ++k) expected.Values[static_cast<std::size_t>(11 + k)] = 1 + k;
    for (int k = 0; k < 6; ++k) expected.Values[static_cast<std::size_t>(16 + k)] = 1 + k;
    // The position time keeps the whole text left once the label and units are removed.
    expected.PositionTime = "1, 2, 3, 4, 5, 6, 7";
    ASSERT_EQ(session_.FrameCount(), 1);
    ExpectSameRecord(session_.Record(1), expected);
}

TEST_F(TextLogTest, AFileEndingAtItsFirstHeaderGivesOneFrameOfHeaderText) {
    // With the header as the only line, every line the block lacks is worked on the header. The
    // time fields take its whole text, and since no number starts it, every value stays 0.
    Decode("Beacon type 1 0: last");
    ASSERT_EQ(session_.FrameCount(), 1);
    FrameRecord expected;
    expected.Timestamp = "Beacon type 1 0: last";
    expected.PositionTime = "Beacon type 1 0: last";
    ExpectSameRecord(session_.Record(1), expected);
    EXPECT_EQ(progress_.events, (std::vector<std::string>{"counted 1", "done 1"}));
}

TEST_F(TextLogTest, ReportsEachBeaconCountedBeforeItsLinesAndDoneAfter) {
    const BeaconBlock first = DistinctBlock();
    BeaconBlock second = DistinctBlock(1000);
    // A second timestamp distinct from the first, so the two done notes can be told apart.
    second.timestamp = "2019-03-14 10:16:00";
    Decode(TextLogBuilder().Block(first).BeaconType("4 0").Block(second).Text());
    EXPECT_EQ(progress_.events,
              (std::vector<std::string>{"counted 1", "done 1", "counted 2", "done 2"}));
    // Both records are empty when counted and hold their own timestamps when done, so each block
    // is read between its two notifications.
    EXPECT_EQ(progress_.empty_when_counted, (std::vector<bool>{true, true}));
    EXPECT_EQ(progress_.timestamp_when_done,
              (std::vector<std::string>{first.timestamp, second.timestamp}));
}

TEST_F(TextLogTest, PastTheStoreLimitBlocksAreCountedAndConsumedButNotStored) {
    // NewFrameRecord fills records 1 to kMaxFrames - 1 in order. The decode therefore starts at
    // the last free slot without decoding that many blocks first.
    for (int i = 1; i < kMaxFrames; ++i) ASSERT_EQ(session_.NewFrameRecord(), i);
    const BeaconBlock last_stored = DistinctBlock();
    std::vector<std::string> beyond = BlockLines(DistinctBlock(1000));
    beyond[44] = "Beacon type 4 0";  // inside the unstored block: still not searched
    Decode(TextLogBuilder().Block(last_stored).Lines(beyond).BeaconType("4 2").Text());

    EXPECT_EQ(session_.FrameCount(), kMaxFrames + 1);
    EXPECT_EQ(progress_.events, (std::vector<std::string>{"counted 15000", "done 15000",
                                                          "counted 15001", "done none"}));
    ExpectSameRecord(session_.Record(kMaxFrames), RecordOf(last_stored));
    // The unstored block's lines are still consumed as a block, so its "4 0" line is not counted,
    // while the type line after it is.
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T40), std::nullopt);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T42), 1);
}

TEST_F(TextLogTest, ASecondLogContinuesTheFrameCountAndTheCounters) {
    const BeaconBlock a1 = DistinctBlock();
    const BeaconBlock a2 = DistinctBlock(100);
    const BeaconBlock b1 = DistinctBlock(200);
    // There is no reset between the two decodes. The frame number and the "4 1" counter carry
    // over, and the second log's LF-only ends do not change that.
    Decode(TextLogBuilder().Block(a1).BeaconType("4 1").Block(a2).Text());
    Decode(TextLogBuilder(LineEnd::Lf).BeaconType("4 1").Block(b1).Text());
    EXPECT_EQ(session_.FrameCount(), 3);
    ExpectSameRecord(session_.Record(3), RecordOf(b1));
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T41), 2);
    EXPECT_EQ(progress_.events.back(), "done 3");
}

TEST_F(TextLogTest, CountersStartFreshAfterResetFrameStore) {
    Decode(TextLogBuilder().BeaconType("1 1").BeaconType("4 5").BeaconType("4 2").Text());
    // ResetFrameStore clears the counters: "1 1" goes back to no value and "4 5" to 0, so "4 2"
    // counts only its line from the second load.
    session_.ResetFrameStore();
    Decode(TextLogBuilder().BeaconType("4 2").Block(DistinctBlock()).Text());
    EXPECT_EQ(session_.FrameCount(), 1);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T11), std::nullopt);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T42), 1);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T45), 0);
}

// Lines read quickly must give what working them step by step gives, whatever is done to
// them. Every edit below is made to every line of the middle one of three blocks.
struct LineEdit {
    const char* what;
    std::string (*edit)(const std::string& line);
};

// Inserts `part` after the first character that is `after`, or at the end.
std::string InsertAfter(const std::string& line, char after, std::string_view part) {
    std::string edited = line;
    const std::size_t at = edited.find(after);
    edited.insert(at == std::string::npos ? edited.size() : at + 1, part);
    return edited;
}

// Inserts after the first digit at or after the first colon. For "Battery voltage: 7.9V" and "mA1"
// the result is "Battery voltage: 7mA1.9V". With no colon the search starts at npos, finds
// nothing, and the part goes at the end.
std::string InsertAfterFirstDigit(const std::string& line, std::string_view part) {
    std::string edited = line;
    const std::size_t at = edited.find_first_of("0123456789", edited.find(':'));
    edited.insert(at == std::string::npos ? edited.size() : at + 1, part);
    return edited;
}

// Each edit is a captureless lambda, which converts to the plain function pointer LineEdit holds.
// "The label alone" keeps the text up to the first colon; with no colon, npos + 1 wraps to 0 and
// the line becomes empty.
const LineEdit kLineEdits[] = {
    {"unchanged", [](const std::string& line) { return line; }},
    {"the label alone", [](const std::string& line) { return line.substr(0, line.find(':') + 1); }},
    {"a tab after the label", [](const std::string& line) { return InsertAfter(line, ':', "\t"); }},
    {"blanks around", [](const std::string& line) { return "  " + line + "  "; }},
    {"the label again", [](const std::string& line) { return line + " " + line; }},
    {"a colon at the end", [](const std::string& line) { return line + ":"; }},
    {"a unit between digits",
     [](const std::string& line) { return InsertAfterFirstDigit(line, "mA1"); }},
    {"another unit between digits",
     [](const std::string& line) { return InsertAfterFirstDigit(line, "V2"); }},
    {"a degree unit between digits",
     [](const std::string& line) {
         return InsertAfterFirstDigit(line,
                                      "\xB0"
                                      "C3");
     }},
    {"a unit that is not removed",
     [](const std::string& line) { return InsertAfterFirstDigit(line, "ft"); }},
    {"half a unit", [](const std::string& line) { return InsertAfterFirstDigit(line, "m"); }},
    {"an exponent", [](const std::string& line) { return InsertAfterFirstDigit(line, "e2"); }},
    {"a D exponent", [](const std::string& line) { return InsertAfterFirstDigit(line, "d1B"); }},
    {"forty more digits",
     [](const std::string& line) { return InsertAfterFirstDigit(line, std::string(40, '7')); }},
    {"more decimals than a double holds",
     [](const std::string& line) {
         return InsertAfterFirstDigit(line, ".00000000000000000000000001");
     }},
    {"signs after the label",
     [](const std::string& line) { return InsertAfter(line, ':', " +-"); }},
    {"a second point", [](const std::string& line) { return InsertAfterFirstDigit(line, ".5.5"); }},
    {"commas", [](const std::string& line) { return InsertAfter(line, ':', ",, ,") + ",,"; }},
    {"a line feed inside", [](const std::string& line) { return InsertAfter(line, ':', "\n"); }},
    {"a hexadecimal value",
     [](const std::string& line) { return line.substr(0, line.find(':') + 1) + " 0x1fA"; }},
    {"a bare 0x",
     [](const std::string& line) { return line.substr(0, line.find(':') + 1) + " 0x"; }},
    {"0x twice",
     [](const std::string& line) { return line.substr(0, line.find(':') + 1) + " 0x0x1"; }},
    {"a marked hexadecimal value",
     [](const std::string& line) { return line.substr(0, line.find(':') + 1) + " &H1F"; }},
    {"a zero and a minus zero",
     [](const std::string& line) { return line.substr(0, line.find(':') + 1) + " -0, 0, -0.0"; }},
    {"the label in lower case",
     [](const std::string& line) {
         // Lowers only the first character, which on a labelled line breaks the exact label match.
         std::string edited = line;
         if (!edited.empty()) edited[0] = static_cast<char>(std::tolower(edited[0]));
         return edited;
     }},
};

// Equal to the bit, so a -0 for a 0 shows too.
void ExpectSameBits(const FrameRecord& actual, const FrameRecord& expected) {
    EXPECT_EQ(actual.Timestamp, expected.Timestamp);
    EXPECT_EQ(actual.PositionTime, expected.PositionTime);
    for (std::size_t i = 0; i < actual.Values.size(); ++i) {
        // bit_cast compares the stored bits, so -0.0 against 0.0 fails here even though the two
        // compare equal with ==.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.Values[i]),
                  std::bit_cast<std::uint64_t>(expected.Values[i]))
            << "value " << i << ": " << actual.Values[i] << ", step by step " << expected.Values[i];
    }
}

class TextLogQuickReading : public ::testing::Test {
  protected:
    // Resets both stores, decodes the same text both ways and compares record by record. The frame
    // counts must match first, then only stored records are compared.
    void ExpectBothFormsAgree(std::string_view text) {
        quick_.ResetFrameStore();
        step_by_step_.ResetFrameStore();
        NoLoadProgress quiet;
        DecodeTextLog(text, quick_, quiet);
        DecodeTextLogStepByStep(text, step_by_step_, quiet);
        ASSERT_EQ(quick_.FrameCount(), step_by_step_.FrameCount());
        for (int n = 1; n <= quick_.StoredFrameCount(); ++n) {
            SCOPED_TRACE("record " + std::to_string(n));
            ExpectSameBits(quick_.Record(n), step_by_step_.Record(n));
        }
    }

    // Made once: a store is 15000 records.
    FrameStore quick_;
    FrameStore step_by_step_;
};

TEST_F(TextLogQuickReading, GivesWhatWorkingEveryLineGives) {
    const std::vector<std::string> first = BlockLines(DistinctBlock());
    const std::vector<std::string> last = BlockLines(DistinctBlock(2000));
    for (const LineEdit& edit : kLineEdits) {
        // Starts at 1, so the header at index 0 is never edited and the block is always found.
        for (int line = 1; line <= textlog::kBlockLineCount; ++line) {
            SCOPED_TRACE(std::string(edit.what) + " on line " + std::to_string(line));
            std::vector<std::string> middle = BlockLines(DistinctBlock(1000));
            middle[static_cast<std::size_t>(line)] =
                edit.edit(middle[static_cast<std::size_t>(line)]);
            // The edited block sits between two untouched blocks in one CR LF log.
            ExpectBothFormsAgree(TextLogBuilder().Lines(first).Lines(middle).Lines(last).Text());
            // Cut after the edited line: the block's remaining lines are worked on it.
            middle.resize(static_cast<std::size_t>(line) + 1);
            ExpectBothFormsAgree(TextLogBuilder().Lines(first).Lines(middle).Text());
            // The same cut block alone with LF line ends, where the "line feed inside" edit splits
            // its line in two instead of staying part of it.
            ExpectBothFormsAgree(TextLogBuilder(LineEnd::Lf).Lines(middle).Text());
        }
    }
}

// LoadTextLog works on real files in a folder of its own.
class LoadTextLogTest : public TextLogTest {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test and the process id, so different tests and concurrent runs use
        // separate folders. TearDown removes the folder and everything in it.
        folder_ =
            std::filesystem::temp_directory_path() /
            (std::string("kestrin_text_log_") + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string WriteLog(const std::string& name, std::string_view contents) {
        const std::string path = (folder_ / name).string();
        // A false result means the write succeeded, as with the other file calls here. The path is
        // returned either way.
        EXPECT_FALSE(WriteWholeFile(path, contents));
        return path;
    }

    static std::string FileBytes(const std::string& path) {
        std::string contents;
        EXPECT_FALSE(ReadWholeFile(path, contents));
        return contents;
    }

    std::filesystem::path folder_;
};

TEST_F(LoadTextLogTest, LeavesAnLfOnlyLogUnchangedAndReadsItAsTheCrLfLog) {
    const BeaconBlock first = DistinctBlock();
    const BeaconBlock second = DistinctBlock(1000);
    auto log = [&](LineEnd end) {
        return TextLogBuilder(end).BeaconType("4 1").Block(first).Block(second).Text();
    };
    const std::string lf_log = log(LineEnd::Lf);
    const std::string path = WriteLog("lf.txt", lf_log);

    // Loading must leave the file's bytes as they were, and the dump is the text with its LF ends
    // untouched.
    ASSERT_FALSE(LoadTextLog(path, session_, progress_));
    EXPECT_EQ(FileBytes(path), lf_log);
    EXPECT_EQ(session_.DumpText(), lf_log);  // the text as read, not with CR LF

    FrameStore crlf_session;
    NoLoadProgress quiet;
    // The CR LF form of the same log, decoded directly, gives the records the LF file must match.
    DecodeTextLog(log(LineEnd::CrLf), crlf_session, quiet);
    ASSERT_EQ(session_.FrameCount(), 2);
    EXPECT_EQ(session_.FrameCount(), crlf_session.FrameCount());
    ExpectSameRecord(session_.Record(1), crlf_session.Record(1));
    ExpectSameRecord(session_.Record(2), crlf_session.Record(2));
    ExpectSameRecord(session_.Record(2), RecordOf(second));
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T41), 1);
}

TEST_F(LoadTextLogTest, MakesEachLogTheDumpTextAsRead) {
    const std::string first = TextLogBuilder().Block(DistinctBlock()).Text();
    const std::string second = TextLogBuilder(LineEnd::Cr).BeaconType("4 4").Raw("\xB0 end").Text();
    // An earlier dump line shows that each load replaces the dump with its file's text instead of
    // appending to it.
    session_.AppendDumpLine("earlier capture");
    ASSERT_FALSE(LoadTextLog(WriteLog("a.txt", first), session_, progress_));
    EXPECT_EQ(session_.DumpText(), first);
    ASSERT_FALSE(LoadTextLog(WriteLog("b.txt", second), session_, progress_));
    EXPECT_EQ(session_.DumpText(), second);
    // The second log holds no block, so the frame count stays at 1 from the first, while its "4 4"
    // line is counted.
    EXPECT_EQ(session_.FrameCount(), 1);
    EXPECT_EQ(session_.BeaconTypeCount(BeaconType::T44), 1);
}

TEST_F(LoadTextLogTest, AFileThatCannotBeReadIsAnErrorAndChangesNothing) {
    session_.AppendDumpLine("before");
    // The dump's generation number must not move either, so the failed load left the dump
    // untouched.
    const std::uint64_t generation = session_.DumpGeneration();
    const std::string path = (folder_ / "missing" / "log.txt").string();

    const std::optional<FileError> error = LoadTextLog(path, session_, progress_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, path);
    EXPECT_FALSE(error->reason.empty());
    // AppendDumpLine ends the line with CR LF.
    EXPECT_EQ(session_.DumpText(), "before\r\n");
    EXPECT_EQ(session_.DumpGeneration(), generation);
    EXPECT_EQ(session_.FrameCount(), 0);
    EXPECT_TRUE(progress_.events.empty());
}

TEST_F(LoadTextLogTest, AnEmptyFileCountsNothing) {
    ASSERT_FALSE(LoadTextLog(WriteLog("empty.txt", ""), session_, progress_));
    EXPECT_EQ(session_.FrameCount(), 0);
    EXPECT_EQ(session_.DumpText(), "");
    // After an empty file only "4 5" holds a value, 0.
    EXPECT_EQ(Counters(), (std::array<std::optional<int>, kBeaconTypeCount>{
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, 0}));
    EXPECT_TRUE(progress_.events.empty());
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// Three blocks back to back, CR LF throughout; a case then makes some line ends lone LFs.
std::string ThreeBlocks() {
    textlog::TextLogBuilder log;
    log.Line("KESTRIN beacon log");
    for (int i = 0; i < 3; ++i) log.Block(textlog::BeaconBlock{});
    return log.Text();
}

// The text with its CR LF ending editor line `line` (from 1) made a lone LF.
std::string LoneLfAt(std::string text, std::size_t line) {
    // Skips line - 1 LFs to reach the line's start, then drops the CR of the first CR LF from
    // there. Lines are counted by LF alone, so an earlier edit does not shift a later one and two
    // calls can be chained.
    std::size_t at = 0;
    for (std::size_t n = 1; n < line; ++n) at = text.find('\n', at) + 1;
    const std::size_t end = text.find("\r\n", at);
    text.erase(end, 1);
    return text;
}

struct MixedCase {
    const char* name;
    std::string text;
    std::optional<MixedLineEnds> expected;
};

TEST(MixedLineEnds, AreFoundWithTheirFirstLineAndTheRecordsAtRisk) {
    const std::string log = ThreeBlocks();
    std::string unix_log = log;
    std::erase(unix_log, '\r');
    // Line 1 is the title; the blocks' headers are lines 2, 52 and 102.
    const MixedCase cases[] = {
        {"CR LF only", log, std::nullopt},
        {"LF only", unix_log, std::nullopt},
        {"empty", "", std::nullopt},
        {"outside any block", LoneLfAt(log, 1), MixedLineEnds{1, 1}},
        // The first block takes one line more: the second's header, so that beacon is lost.
        {"in the first block", LoneLfAt(log, 10), MixedLineEnds{10, 2}},
        {"in the last block", LoneLfAt(log, 120), MixedLineEnds{120, 1}},
        {"two in one block", LoneLfAt(LoneLfAt(log, 60), 70), MixedLineEnds{60, 2}},
    };
    // A lone LF inside a block makes it take the next block's header, putting two records at risk.
    // In the last block no header follows, so one record is at risk. With two lone LFs, the first
    // one's line, 60, is reported.
    for (const MixedCase& c : cases) {
        const std::optional<MixedLineEnds> found = FindMixedLineEnds(c.text);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->line, c.expected->line) << c.name;
        EXPECT_EQ(found->records, c.expected->records) << c.name;
    }
    // One record takes the singular in the message, two take the plural.
    EXPECT_EQ(MixedLineEndsText("a.txt", {7, 1}),
              "a.txt, line 7: a line ends in LF alone among CR LF lines; 1 record may be wrong");
    EXPECT_EQ(MixedLineEndsText("a.txt", {7, 2}),
              "a.txt, line 7: a line ends in LF alone among CR LF lines; 2 records may be wrong");
}

}  // namespace
}  // namespace kestrin
