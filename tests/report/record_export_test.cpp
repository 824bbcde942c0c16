/*
 * Checks the text exports of one frame record. RoundTripNumber must give number text that parses
 * back to the very same double, and empty text for NaN. RecordJsonLine gives a JSON object with
 * the frame number, both times and every value. RecordCsvHeader and RecordCsvLine give a
 * comma-separated header and row. SampleRecord is the shared input: its last four values hold an
 * integer-valued address, a widened float, a NaN and a negative infinity, so the tests can see how
 * each one is written.
 */
#include "report/record_export.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrin {
namespace {

FrameRecord SampleRecord() {
    FrameRecord record;
    record.Timestamp = "2016-01-01 00:00:00";
    record.PositionTime = "12:00 \xB0\"q\",x";  // degree sign, quotes and a comma
    // Values run 0, 0.1, 0.2 … by index, so the start of every line is predictable; indices 48 to
    // 51 are then overwritten with the special cases.
    for (std::size_t i = 0; i < record.Values.size(); ++i) record.Values[i] = 0.1 * i;
    record.Values[48] = 0x4B1805;
    // A widened float keeps the float's binary value, so its round-trip text is 51.45669937133789
    // and not 51.4567.
    record.Values[49] = static_cast<double>(51.4567f);
    record.Values[50] = std::numeric_limits<double>::quiet_NaN();
    record.Values[51] = -std::numeric_limits<double>::infinity();
    return record;
}

TEST(RoundTripNumber, ReadsBackToTheSameDouble) {
    // 0.1 + 0.2 differs from 0.3 only in its last bit, 5e-324 is the smallest subnormal and 1e300
    // is near the top of the range, so text cut even one digit short would read back wrong.
    for (double number : {0.0, 0.1, 0.1 + 0.2, -273.15, 1e300, 5e-324,
                          static_cast<double>(51.4567f), 4.2, 65.535}) {
        const std::string text = RoundTripNumber(number);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, number) << text;
    }
    EXPECT_EQ(RoundTripNumber(0.5), "0.5");
    EXPECT_EQ(RoundTripNumber(std::numeric_limits<double>::quiet_NaN()), "");
}

TEST(RecordJsonLine, HoldsBothTimesAndAllValues) {
    const std::string line = RecordJsonLine(7, SampleRecord());
    // rfind from position 0 matches only at the start, so this checks the line's prefix; the
    // position-time quotes come out backslash-escaped.
    EXPECT_EQ(line.rfind("{\"frame\": 7, \"timestamp\": \"2016-01-01 00:00:00\", "
                         "\"position_time\": \"12:00 \u00B0\\\"q\\\",x\", \"values\": [0, 0.1, ",
                         0),
              0u)
        << line;
    // NaN and infinity have no number text, so both become null.
    EXPECT_NE(line.find(", 4921349, 51.45669937133789, null, null]}"), std::string::npos) << line;
}

TEST(RecordJsonLine, EscapesControlCharacters) {
    FrameRecord record;
    record.Timestamp = std::string("a\tb\x01", 4);
    EXPECT_NE(RecordJsonLine(1, record).find("\"a\\u0009b\\u0001\""), std::string::npos);
}

TEST(RecordCsv, NamesColumnsByGroupAndQuotesWhereNeeded) {
    const std::string header = RecordCsvHeader();
    EXPECT_EQ(header.rfind("frame,timestamp,position_time,EPS Boost Conv Volt #1 (V),", 0), 0u);
    // The two "GSSb1 Curr" columns are told apart by their group.
    EXPECT_NE(header.find(",OBC GSSb1 Curr (mA),"), std::string::npos);
    EXPECT_NE(header.find(",ADCS GSSb1 Curr (mA),"), std::string::npos);
    EXPECT_NE(header.find(",ADSB ICAO #,ADSB Latitude (\u00B0),"), std::string::npos);

    const std::string line = RecordCsvLine(3, SampleRecord());
    // A cell holding a quote or a comma is quoted and its quotes are doubled; the timestamp cell
    // stays bare.
    EXPECT_EQ(line.rfind("3,2016-01-01 00:00:00,\"12:00 \u00B0\"\"q\"\",x\",0,0.1,", 0), 0u)
        << line;
    EXPECT_NE(line.find(",4921349,51.45669937133789,,"), std::string::npos) << line;
    EXPECT_EQ(line.back(), ',');  // the last value (an infinity) is an empty cell
}

}  // namespace
}  // namespace kestrin
