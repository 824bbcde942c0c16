/*
 * Checks the two saved reports and their helpers. ReportFileName derives the output path from the
 * input path. TlmReportText lays out a fixed-width page of one shown frame's values. TwoDecimals
 * formats the numbers of CsvReportText's semicolon-separated table of every stored record.
 * SaveTlmReport and SaveCsvReport write those texts beside the input through WriteReportFile and
 * return a status sentence. LinesOf and CellsOf split the output back into pieces, and each fails
 * the test if the text does not end with its separator.
 */
#include "report/reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/file_io.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

// Splits on CR LF. Text after the last CR LF is not returned, but the expectation below flags it,
// so a missing final line end fails the test.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t end = 0;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

std::string Blanks(std::size_t count) {
    return std::string(count, ' ');
}

// Each case holds the input path, the wanted extension, the expected path and what the case shows;
// the last is printed on failure.
TEST(ReportFileName, ReplacesTheExtensionOfTheInputName) {
    const struct {
        const char* current_file;
        const char* extension;
        const char* expected;
        const char* shows;
    } cases[] = {
        {"/data/pass1.txt", ".tlm", "/data/pass1.tlm", "beside the input"},
        {"/data/pass1.kss", ".csv", "/data/pass1.csv", "either report"},
        {"/data/my.logs/pass1.txt", ".tlm", "/data/my.logs/pass1.tlm", "a dot in a folder"},
        {"/data/my.logs/pass1", ".csv", "/data/my.logs/pass1.csv", "no extension: appended"},
        {"/data/pass1", ".tlm", "/data/pass1.tlm", "no extension: appended"},
        {"/data/.hidden", ".tlm", "/data/.hidden.tlm", "a dot-file has no extension"},
        {"/data/pass1.txt.log", ".tlm", "/data/pass1.txt.tlm", "only the last extension"},
        {"pass1.txt", ".csv", "pass1.csv", "a bare name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportFileName(c.current_file, c.extension), c.expected) << c.shows;
    }
}

TEST(TlmReportText, HasTitleRuleEmptyLineAnd26ValueLinesOf126Characters) {
    FrameRecord shown;
    shown.Values[0] = 3.3;
    shown.Values[1] = 4;
    shown.Values[48] = 0x4B1805;
    shown.Values[50] = 13.25;
    const std::vector<std::string> lines = LinesOf(TlmReportText(&shown));
    // The title, the rule and the empty line come first, then 52 values two to a line: 3 + 26 = 29
    // lines.
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[0], kTlmTitleLine);
    EXPECT_EQ(lines[1], std::string(54, '='));
    EXPECT_EQ(lines[2], "");
    // Each value line adds up as caption 42, value 10, unit 10, " |  " 4, caption 42, value 10,
    // unit 8: 126 characters.
    for (std::size_t n = 3; n < lines.size(); ++n) EXPECT_EQ(lines[n].size(), 126u) << n;
    // Captions and units from the catalogue, the values as the value fields show them.
    EXPECT_EQ(lines[3], "Boost Conv Volt #1" + Blanks(24) + "3.3" + Blanks(7) + "V" + Blanks(9) +
                            " |  " + "Boost Conv Volt #2" + Blanks(24) + "4" + Blanks(9) + "V" +
                            Blanks(7));
    EXPECT_EQ(lines[27], "ICAO #" + Blanks(36) + "4B1805" + Blanks(4) + Blanks(10) + " |  " +
                             "Latitude" + Blanks(34) + "0" + Blanks(9) + "\xB0" + Blanks(7));
    EXPECT_EQ(lines[28], "Longitude" + Blanks(33) + "13.25" + Blanks(5) + "\xB0" + Blanks(9) +
                             " |  " + "Altitude" + Blanks(34) + "0" + Blanks(9) + "ft" + Blanks(6));
}

TEST(TlmReportText, WithoutAShownFrameTheValuesStayBlank) {
    // With a null frame the captions and units are still written, and each value field is ten
    // blanks.
    const std::vector<std::string> lines = LinesOf(TlmReportText(nullptr));
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[3], "Boost Conv Volt #1" + Blanks(24) + Blanks(10) + "V" + Blanks(9) + " |  " +
                            "Boost Conv Volt #2" + Blanks(24) + Blanks(10) + "V" + Blanks(7));
}

TEST(TlmReportText, CutsLongValuesToTheirWidth) {
    FrameRecord shown;
    // Long values are cut, not rounded: 51.4566993713379 keeps its first ten characters, and
    // 12345678901 loses its last digit.
    shown.Values[2] = 51.4566993713379;
    shown.Values[3] = 12345678901;
    const std::vector<std::string> lines = LinesOf(TlmReportText(&shown));
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[4], "Boost Conv Volt #3" + Blanks(24) + "51.4566993" + "V" + Blanks(9) +
                            " |  " + "Battery Voltage" + Blanks(27) + "1234567890" + "V" +
                            Blanks(7));
}

TEST(TwoDecimals, WritesThePattern0Point00) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding follows the number's short decimal text, not its exact binary value, so 2.675 gives
    // 2.68. Halves go away from zero, and a result of zero drops its sign. NaN and the infinities
    // keep the NumberText spellings.
    const struct {
        double number;
        const char* expected;
        const char* shows;
    } cases[] = {
        {3.14159, "3.14", "rounded to two decimals"},
        {2, "2.00", "two decimals always"},
        {-0.5, "-0.50", "a digit before the point, a sign for negatives"},
        {0, "0.00", "zero"},
        {-0.0, "0.00", "negative zero has no sign"},
        {-0.001, "0.00", "a negative that rounds to zero has no sign"},
        {-0.004999, "0.00", "still rounds to zero"},
        {0.005, "0.01", "a half goes away from zero"},
        {-0.005, "-0.01", "a half goes away from zero, negative too"},
        {0.125, "0.13", "an exact binary half"},
        {2.675, "2.68", "rounded as its text 2.675 reads, not as its binary value"},
        {1.005, "1.01", "rounded as its text reads"},
        {9.995, "10.00", "a carry into a new digit"},
        {-99.999, "-100.00", "a carry, negative"},
        {0.994, "0.99", "rounded down"},
        {0.1 + 0.2, "0.30", "15 significant digits"},
        {4921349, "4921349.00", "the address in decimal"},
        {1234567.891, "1234567.89", "no thousands separators"},
        {1e20, "100000000000000000000.00", "no exponent form"},
        {1.5e-7, "0.00", "tiny"},
        {nan, "NaN", "not a number as NumberText"},
        {inf, "Inf", "infinity as NumberText"},
        {-inf, "-Inf", "infinity as NumberText"},
    };
    // The second argument is the decimal separator, here a point.
    for (const auto& c : cases) EXPECT_EQ(TwoDecimals(c.number, "."), c.expected) << c.shows;
}

TEST(TwoDecimals, UsesTheGivenSeparator) {
    EXPECT_EQ(TwoDecimals(3.14159, ","), "3,14");
    EXPECT_EQ(TwoDecimals(-0.5, ","), "-0,50");
    EXPECT_EQ(TwoDecimals(2, ","), "2,00");
}

// Splits on ';'. Every cell, the last one included, must be followed by one, so text after the
// last ';' fails the expectation.
std::vector<std::string> CellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    std::size_t end = 0;
    while ((end = line.find(';', start)) != std::string::npos) {
        cells.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, line.size()) << "every cell is followed by ;";
    return cells;
}

TEST(CsvReportText, ALoadWithoutBeaconsGivesTheHeaderOnly) {
    const FrameStore session;
    const std::vector<std::string> lines = LinesOf(CsvReportText(session, "."));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> header = CellsOf(lines[0]);
    // An empty store still gives the header: Timestamp, then the 52 plain captions (no group or
    // unit as in the record CSV), 53 cells.
    ASSERT_EQ(header.size(), 53u);
    EXPECT_EQ(header[0], "Timestamp");
    EXPECT_EQ(header[1], "Boost Conv Volt #1");
    EXPECT_EQ(header[3], "Boost Conv Volt #3");
    EXPECT_EQ(header[49], "ICAO #");
    EXPECT_EQ(header[52], "Altitude");
}

TEST(CsvReportText, WritesEveryValueOfEveryStoredRecord) {
    FrameStore session;
    // Values left unset stay zero and are written as 0,00.
    FrameRecord& first = session.MutableRecord(*session.NewFrameRecord());
    first.Timestamp = "2023-05-01 10:00:00";
    first.Values[0] = 3.14159;
    first.Values[3] = -0.5;
    first.Values[kIcaoAddressIndex] = 0x4B1805;
    FrameRecord& second = session.MutableRecord(*session.NewFrameRecord());
    second.Timestamp = "2023-05-01 10:00:30";
    second.Values[51] = 2;

    std::string zeros;
    // Values 0 to 3 come before these 44 cells, and 48 to 51 after them, so the row has 1 + 52
    // cells.
    for (int i = 0; i < 44; ++i) zeros += "0,00;";  // values 4 to 47
    const std::vector<std::string> lines = LinesOf(CsvReportText(session, ","));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "2023-05-01 10:00:00;3,14;0,00;0,00;-0,50;" + zeros + "4921349,00;0,00;0,00;0,00;");
    const std::vector<std::string> cells = CellsOf(lines[2]);
    ASSERT_EQ(cells.size(), 53u);
    EXPECT_EQ(cells[0], "2023-05-01 10:00:30");
    EXPECT_EQ(cells[52], "2,00");
}

TEST(CsvReportText, StopsAtTheStoreCapacity) {
    FrameStore session;
    // kMaxFrames + 1 records are requested and FrameCount counts all of them, yet the CSV holds
    // the header and only kMaxFrames rows.
    for (int i = 0; i <= kMaxFrames; ++i) session.NewFrameRecord();
    ASSERT_EQ(session.FrameCount(), kMaxFrames + 1);
    EXPECT_EQ(LinesOf(CsvReportText(session, ".")).size(), 1u + kMaxFrames);
}

using testing_support::TempFolder;

TEST(SaveReports, WithoutAnInputFileNothingIsWritten) {
    // An empty input path gives this status and writes nothing, whatever the store holds.
    EXPECT_EQ(SaveTlmReport("", nullptr), "no input file");
    EXPECT_EQ(SaveCsvReport("", FrameStore{}, "."), "no input file");
}

TEST(SaveReports, WriteBesideTheInputFile) {
    const TempFolder folder;
    const std::string input = folder.path() + "/pass1.txt";
    const FrameStore session;
    FrameRecord shown;
    shown.Values[7] = 42;

    EXPECT_EQ(SaveTlmReport(input, &shown), folder.path() + "/pass1.tlm has been written");
    std::string tlm;
    // The file helpers test false when they succeed, which is why their results are checked with
    // ASSERT_FALSE.
    ASSERT_FALSE(ReadWholeFile(folder.path() + "/pass1.tlm", tlm));
    EXPECT_EQ(tlm, TlmReportText(&shown));

    // An older, longer file is replaced, and the whole file must equal the new text, so no tail of
    // the old report may remain.
    ASSERT_FALSE(WriteWholeFile(folder.path() + "/pass1.csv", "an earlier, longer report"));
    EXPECT_EQ(SaveCsvReport(input, session, "."), folder.path() + "/pass1.csv has been written");
    std::string csv;
    ASSERT_FALSE(ReadWholeFile(folder.path() + "/pass1.csv", csv));
    EXPECT_EQ(csv, CsvReportText(session, "."));
}

TEST(SaveReports, NeverWriteOverTheirOwnInputFile) {
    const TempFolder folder;
    const std::string csv_input = folder.path() + "/pass1.csv";
    const std::string tlm_input = folder.path() + "/pass1.tlm";
    ASSERT_FALSE(WriteWholeFile(csv_input, "input"));
    ASSERT_FALSE(WriteWholeFile(tlm_input, "input"));

    // An input that already has the report's extension would map onto itself, so the save refuses,
    // and the file keeps its bytes.
    EXPECT_EQ(SaveCsvReport(csv_input, FrameStore{}, "."),
              csv_input + " was not written: it is the input file");
    EXPECT_EQ(SaveTlmReport(tlm_input, nullptr),
              tlm_input + " was not written: it is the input file");
    for (const std::string& input : {csv_input, tlm_input}) {
        std::string contents;
        ASSERT_FALSE(ReadWholeFile(input, contents));
        EXPECT_EQ(contents, "input");
    }
}

TEST(SaveReports, IntoAFileInsteadOfAFolderFailAndLoseNothing) {
    // A path under a regular file cannot be created, not even by root.
    const TempFolder folder;
    const std::string input = folder.path() + "/capture.kss";
    // A three-frame capture, so the decoded store holds something a failed save could lose.
    const std::string capture = capture::MakeCapture(3, 2);
    ASSERT_FALSE(WriteWholeFile(input, capture));
    // This path lies under the regular file capture.kss, so it cannot be created; the error
    // carries the path and a non-empty reason.
    const std::string blocked = input + "/out.csv";
    const std::optional<FileError> error = WriteReportFile(blocked, "text");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, blocked);
    EXPECT_FALSE(error->reason.empty());

    FrameStore store;
    NoLoadProgress progress;
    ASSERT_FALSE(DecodeKissFile(input, store, progress));
    // Both derived report paths lie under that same file, and the status names each one as not
    // written.
    EXPECT_EQ(SaveCsvReport(input + "/inner.kss", store, "."),
              input + "/inner.csv could not be written");
    EXPECT_EQ(SaveTlmReport(input + "/inner.kss", &store.Record(1)),
              input + "/inner.tlm could not be written");

    EXPECT_EQ(store.FrameCount(), 3);  // a failed export loses nothing
    std::string after;
    ASSERT_FALSE(ReadWholeFile(input, after));
    // The capture file the reports were aimed beside keeps its bytes.
    EXPECT_EQ(after, capture);
}

TEST(SaveReports, AFailedWriteIsNeverCalledWritten) {
    const TempFolder folder;
    const std::string input = folder.path() + "/no_such_folder/pass1.txt";
    // The missing folder is not created, so both saves report failure, and WriteReportFile returns
    // an error.
    EXPECT_EQ(SaveTlmReport(input, nullptr),
              folder.path() + "/no_such_folder/pass1.tlm could not be written");
    EXPECT_EQ(SaveCsvReport(input, FrameStore{}, ","),
              folder.path() + "/no_such_folder/pass1.csv could not be written");
    EXPECT_TRUE(WriteReportFile(folder.path() + "/no_such_folder/x.tlm", "x").has_value());
}

}  // namespace
}  // namespace kestrin
