// Runs the kestrin-decode program on files made in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture_builder.h"
#include "model/file_io.h"
#include "support/file_test.h"
#include "text_log_builder.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Run joins the built program's path and the argument string with one space, and runs the command
// in the test's folder_. Each test therefore builds its arguments as one space-separated string.
class DecodeCli : public testing_support::FileTest {
  protected:
    testing_support::RunResult Run(const std::string& arguments) {
        return testing_support::RunCommand(std::string(KESTRIN_DECODE_BIN) + " " + arguments,
                                           folder_);
    }
};

// Beacon puts the position time two seconds before the timestamp and the battery voltage at value
// index 3. Latitude, longitude and altitude are fixed, so every report row shows 52.5, 13.25 and
// 35000; only the address varies between rows.
capture::BeaconFields Beacon(int timestamp_s, double battery_v, double icao) {
    capture::BeaconFields fields;
    fields.timestamp_s = timestamp_s;
    fields.position_time_s = timestamp_s - 2;
    fields.values[3] = battery_v;
    fields.values[kIcaoAddressIndex] = icao;
    fields.values[kLatitudeIndex] = 52.5;
    fields.values[kLongitudeIndex] = 13.25;
    fields.values[kAltitudeIndex] = 35000;
    return fields;
}

// The KISS frames are concatenated in list order, so the decoder numbers the records in that same
// order.
std::string Capture(std::initializer_list<capture::BeaconFields> beacons) {
    std::string bytes;
    for (const auto& fields : beacons) bytes += capture::KissFrame(capture::MakeBeacon(fields));
    return bytes;
}

// 0x5685C180 is 1451606400 s, which prints as 2016-01-01 00:00:00; the position time two seconds
// earlier prints as 23:59:58. The address 0x4840D6 prints as the decimal 4735190.
TEST_F(DecodeCli, PrintsOneJsonLinePerRecord) {
    const std::string path = Write("pass.kss", Capture({Beacon(0x5685C180, 4, 0x4840D6)}));
    const auto result = Run(path);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected =
        "{\"frame\": 1, \"timestamp\": \"2016-01-01 00:00:00\", \"position_time\": "
        "\"2015-12-31 23:59:58\", \"values\": [0, 0, 0, 4";
    // Beacon left zero every value from index 4 up to just before the address index.
    for (int i = 4; i < kIcaoAddressIndex; ++i) expected += ", 0";
    expected += ", 4735190, 52.5, 13.25, 35000]}\n";
    EXPECT_EQ(result.out, expected);
}

TEST_F(DecodeCli, OneLoadRunsOverFilesOfBothFormatsInTheGivenOrder) {
    textlog::BeaconBlock block;
    block.values[3] = 3.5;
    const std::string log = Write("a.txt", textlog::TextLogBuilder().Block(block).Text());
    const std::string kiss = Write("b.kss", Capture({Beacon(0, 4, 1), Beacon(60, 4.5, 2)}));
    const std::string forced = Write("c.dat", Capture({Beacon(120, 5, 3)}));

    // --kiss stands after two of the files yet applies to all three. Under it the capture gives
    // frames 1 and 2, the log gives nothing, and c.dat's beacon at 120 s becomes frame 3.
    const auto result = Run(kiss + " " + log + " --kiss " + forced);
    // --kiss applies to every file, so the log is read as a capture and yields nothing.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("{\"frame\": 3, \"timestamp\": \"1970-01-01 00:02:00\""),
              std::string::npos)
        << result.out;

    const auto by_name = Run(kiss + " " + log);
    EXPECT_EQ(by_name.status, 0);
    // Without --kiss each file gets its own format, so the log's block is read and becomes frame
    // 3, after the capture's two.
    EXPECT_NE(by_name.out.find("{\"frame\": 3, \"timestamp\": \"2019-03-14 10:15:00\", "
                               "\"position_time\": \"2019-03-14 10:14:58\", \"values\": [0, 0, "
                               "0, 3.5,"),
              std::string::npos)
        << by_name.out;
}

TEST_F(DecodeCli, AFileThatCannotBeOpenedEndsTheLoadButKeepsWhatWasDecoded) {
    const std::string good = Write("a.kss", Capture({Beacon(0, 4, 1)}));
    const std::string missing = (folder_ / "missing.kss").string();
    const std::string after = Write("z.kss", Capture({Beacon(60, 4, 2)}));
    // The files are read in the given order: a.kss decodes, missing.kss fails, and z.kss is never
    // reached.
    const auto result = Run(good + " " + missing + " " + after);
    // Status 1 for a file that fails, with the path and the system's message on standard error.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No such file"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\"frame\": 1,"), std::string::npos);
    EXPECT_EQ(result.out.find("\"frame\": 2,"), std::string::npos);  // the load ended
}

TEST_F(DecodeCli, MixedLineEndsAreToldOnStandardErrorAlone) {
    textlog::TextLogBuilder builder;
    for (int i = 0; i < 3; ++i) builder.Block(textlog::BeaconBlock{});
    const std::string crlf = builder.Text();
    // Line 60 of the second block (lines 51..100) ends in LF alone: the second block takes
    // the third's header as its last line.
    std::string mixed = crlf;
    std::size_t at = 0;
    for (int line = 1; line < 60; ++line) at = mixed.find('\n', at) + 1;
    mixed.erase(mixed.find("\r\n", at), 1);
    const std::string path = Write("mixed.txt", mixed);
    const std::string clean = Write("clean.txt", crlf);

    const auto result = Run(path);
    // The warning does not change the status, which stays 0.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "kestrin-decode: " + path +
                              ", line 60: a line ends in LF alone among CR LF lines; 2 records "
                              "may be wrong\n");
    // The records are those the parse always gave: two, the third beacon lost.
    EXPECT_NE(result.out.find("\"frame\": 2,"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\"frame\": 3,"), std::string::npos) << result.out;
    // The same three blocks with CR LF throughout give no warning, so the message comes only from
    // the mix.
    EXPECT_TRUE(Run(clean).err.empty());
}

TEST_F(DecodeCli, UsageHelpAndVersion) {
    struct Case {
        const char* arguments;
        int status;
        const char* in_output;  // expected in stdout (status 0) or stderr
    };
    const Case cases[] = {
        {"--help", 0, "Usage: kestrin-decode"},
        {"--version", 0, "kestrin-decode 1.5.1"},
        {"", 2, "no input file"},
        {"--bogus x.kss", 2, "unknown option --bogus"},
        {"--kiss --text x.kss", 2, "exclude each other"},
        {"--csv --adsb x.kss", 2, "exclude each other"},
        {"x.kss --register", 2, "--register needs a file name"},
    };
    for (const Case& c : cases) {
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments;
        // A status of 0 means the text is looked for on standard output, and any other status on
        // standard error. Usage errors give 2, unlike the 1 given for a file that fails.
        const std::string& text = c.status == 0 ? result.out : result.err;
        EXPECT_NE(text.find(c.in_output), std::string::npos) << c.arguments << ": " << text;
    }
}

TEST_F(DecodeCli, ReportRowsSummaryAndPositionExport) {
    const std::string register_path =
        Write("register.csv", "icao,reg,type,maker,model\n4840D6,PH-ABC,B738,Boeing,737\n");
    const std::string kiss =
        Write("p.kss", Capture({Beacon(60, 4, 0x4840D6), Beacon(0, 4, 0), Beacon(30, 4, 0xABC)}));
    const std::string positions = (folder_ / "out.csv").string();
    const auto result = Run("--adsb --summary --register " + register_path + " --positions " +
                            positions + " " + kiss);
    EXPECT_EQ(result.status, 0) << result.err;
    // Address 0 gives no row; rows are sorted by their text, so the earlier position comes first.
    EXPECT_EQ(result.out,
              "1970-01-01 00:00:28 | ABC    | 52.5       | 13.25      | 35000 |  \n"
              "1970-01-01 00:00:58 | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737\n"
              "Beacon 1 0: 3 | Beacon 1 1:  | \n"
              "Beacon 4 0:  | Beacon 4 1:  | Beacon 4 2:  | \n"
              "Beacon 4 3:  | Beacon 4 4:  | Beacon 4 5: 0\n");
    std::string exported;
    // ReadWholeFile gives a false value on success, which is why both reads in this file use
    // ASSERT_FALSE.
    ASSERT_FALSE(ReadWholeFile(positions, exported));
    // The export has the header n;lat;long and CR LF line ends. Its rows are numbered from 0 in
    // report-row order, with the latitude suffixed N and the longitude padded before E.
    EXPECT_EQ(exported, "n;lat;long\r\n0;52.5N;13.25     E\r\n1;52.5N;13.25     E\r\n");
}

TEST_F(DecodeCli, AnExplicitRegisterThatCannotBeReadIsAnError) {
    const std::string kiss = Write("p.kss", Capture({Beacon(0, 4, 1)}));
    // The register is named on the command line but does not exist, so the run exits 1 and names
    // the file.
    const auto result = Run("--register " + (folder_ / "none.csv").string() + " " + kiss);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("none.csv"), std::string::npos);
}

TEST_F(DecodeCli, CsvHasAHeaderAndOneLinePerRecord) {
    const std::string kiss = Write("p.kss", Capture({Beacon(0, 4, 1), Beacon(60, 4.25, 2)}));
    const auto result = Run("--csv " + kiss);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = SplitLines(result.out);
    // One header line plus one line per beacon: 1 + 2 = 3.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("frame,timestamp,position_time,EPS Boost Conv Volt #1 (V),"))
        << lines[0];
    // The second beacon's timestamp of 60 s prints as 00:01:00, its position time as 00:00:58, and
    // 4.25 stands at value index 3.
    EXPECT_TRUE(lines[2].starts_with("2,1970-01-01 00:01:00,1970-01-01 00:00:58,0,0,0,4.25,"))
        << lines[2];
}

TEST_F(DecodeCli, NeverModifiesAnInputFile) {
    textlog::BeaconBlock block;
    // LF line ends, so the file differs from the CR LF logs used elsewhere; the byte comparison at
    // the end proves it was left unchanged.
    const std::string text = textlog::TextLogBuilder(textlog::LineEnd::Lf).Block(block).Text();
    const std::string log = Write("lf.txt", text);
    // --positions sends the export to a separate file in folder_, so the run writes something
    // while the log must stay untouched.
    const auto result = Run("--positions " + (folder_ / "pos.csv").string() + " " + log);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\"frame\": 1,"), std::string::npos);
    std::string after;
    ASSERT_FALSE(ReadWholeFile(log, after));
    EXPECT_EQ(after, text);
}

}  // namespace
}  // namespace kestrin
