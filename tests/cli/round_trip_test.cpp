// A full capture through kestrin-decode and back: the CSV gives every value of every record
// exactly as the in-process decoder holds it, and the position export has one line per
// report row.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/code_page.h"
#include "model/file_io.h"
#include "model/frame_store.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Every tenth beacon gets address 0, so 1500 of the 15000 give no report row and 13500 do.
constexpr int kBeacons = 15000;

class RoundTrip : public testing_support::FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        // MakeBeaconSeries is called below with the same count and 2718, so its series matches
        // this capture beacon for beacon.
        capture_path_ = Write("full.kss", capture::MakeCapture(kBeacons, 2718));
        // The register has a header and no rows, so no address is found in it.
        register_path_ = Write("aircraft_db.csv", "icao24,registration\r\n");
    }

    // Every run is prefixed with --register and the empty register.
    testing_support::RunResult Run(const std::string& arguments) {
        return testing_support::RunCommand(
            std::string(KESTRIN_DECODE_BIN) + " --register " + register_path_ + " " + arguments,
            folder_);
    }

    std::string capture_path_;
    std::string register_path_;
};

// CSV rows with RFC 4180 quoting (a quoted cell may hold commas, quotes and line ends).
std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            if (!cell.empty() && cell.back() == '\r') cell.pop_back();
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            cell += c;
        }
    }
    // A last row with no line end after it is kept rather than lost.
    if (!cell.empty() || !row.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string_view> Lines(std::string_view text, std::string_view end) {
    std::vector<std::string_view> lines;
    // Each piece excludes its terminator. An empty text gives no lines.
    for (std::size_t at = text.find(end); at != std::string_view::npos; at = text.find(end)) {
        lines.push_back(text.substr(0, at));
        text.remove_prefix(at + end.size());
    }
    // Text left after the last terminator is reported as a failure and is not returned as a line.
    EXPECT_TRUE(text.empty()) << "a last line without its line end";
    return lines;
}

TEST_F(RoundTrip, CsvGivesEveryValueBackExactly) {
    FrameStore session;
    NoLoadProgress quiet;
    // The capture is decoded in process first, so every CSV value can be compared with the record
    // the decoder holds.
    ASSERT_FALSE(DecodeKissFile(capture_path_, session, quiet));
    ASSERT_EQ(session.FrameCount(), kBeacons);
    const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(kBeacons, 2718);

    const auto run = Run("--csv " + capture_path_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::vector<std::string>> rows = ParseCsv(run.out);
    // One header row plus one row per beacon, each with frame, timestamp and position time
    // followed by every value.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBeacons) + 1);
    ASSERT_EQ(rows[0].size(), 3u + kValueCount);
    EXPECT_EQ(rows[0][0], "frame");

    for (int n = 1; n <= kBeacons; ++n) {
        const std::vector<std::string>& row = rows[static_cast<std::size_t>(n)];
        ASSERT_EQ(row.size(), 3u + kValueCount) << "frame " << n;
        const FrameRecord& record = session.Record(n);
        // The in-process decoder agrees with what the builder put into the beacon.
        ASSERT_EQ(record, capture::ExpectedRecord(series[static_cast<std::size_t>(n - 1)])) << n;
        ASSERT_EQ(row[0], std::to_string(n));
        // The decoder keeps the times in code page 1252, while the CSV is UTF-8, so each time is
        // converted before it is compared.
        ASSERT_EQ(row[1], Cp1252ToUtf8(record.Timestamp)) << n;
        ASSERT_EQ(row[2], Cp1252ToUtf8(record.PositionTime)) << n;
        for (std::size_t i = 0; i < kValueCount; ++i) {
            const std::string& cell = row[3 + i];
            double read = 0;
            const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), read);
            // The parse must consume the whole cell; a trailing unit or space would fail here.
            ASSERT_TRUE(result.ec == std::errc() && result.ptr == cell.data() + cell.size())
                << "frame " << n << " value " << i << ": \"" << cell << "\"";
            // Bit for bit, so even the sign of a zero must come back.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(read),
                      std::bit_cast<std::uint64_t>(record.Values[i]))
                << "frame " << n << " value " << i << ": " << cell;
        }
    }
}

TEST_F(RoundTrip, PositionExportHasOneLinePerReportRow) {
    const std::string positions = (folder_ / "adbs.csv").string();
    const auto run = Run("--adsb --positions " + positions + " " + capture_path_);
    ASSERT_EQ(run.status, 0) << run.err;

    // Every beacon whose address lies in 1..16777215 has a report row; the builder gives
    // every tenth beacon address 0.
    const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(kBeacons, 2718);
    std::size_t addressed = 0;
    for (const capture::BeaconFields& fields : series) {
        // Counts addresses of 1 and above, so address-0 beacons are left out.
        if (fields.values[kIcaoAddressIndex] >= 1) ++addressed;
    }
    const std::vector<std::string_view> rows = Lines(run.out, "\n");
    ASSERT_EQ(rows.size(), addressed);

    std::string export_text;
    ASSERT_FALSE(ReadWholeFile(positions, export_text));
    const std::vector<std::string_view> lines = Lines(export_text, "\r\n");
    // The export has one line per report row plus its header.
    ASSERT_EQ(lines.size(), rows.size() + 1);
    EXPECT_EQ(lines[0], "n;lat;long");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Line i + 1 is row i, numbered from 0.
        ASSERT_EQ(lines[i + 1].substr(0, lines[i + 1].find(';')), std::to_string(i))
            << lines[i + 1];
    }
}

TEST_F(RoundTrip, PositionExportIntoAFileFailsButPrintsTheRows) {
    // A path under a regular file cannot be created, not even by root.
    const std::string blocked = capture_path_ + "/adbs.csv";
    // Creating the file under capture_path_, which is a regular file, must fail.
    const auto run = Run("--adsb --positions " + blocked + " " + capture_path_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(blocked + " could not be written"), std::string::npos) << run.err;
    // The rows are still printed: 15000 - 1500 = 13500 despite the failed export.
    EXPECT_EQ(Lines(run.out, "\n").size(), static_cast<std::size_t>(kBeacons - kBeacons / 10));
    // A failed export leaves nothing at the blocked path.
    EXPECT_FALSE(fs::exists(blocked));
}

}  // namespace
}  // namespace kestrin
