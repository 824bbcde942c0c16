// The history window's CSV export: the command line's layout, in pieces, with a stop.
#include "session/beacon_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "report/record_export.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

// Opens an archive file in the test folder and fills it, through ArchiveWriter, with a 200-beacon
// series from one file name; Flush tests false when it succeeds.
class BeaconExport : public testing_support::FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        auto opened = Archive::Open((folder_ / "archive.sqlite").string(), OpenMode::ReadWrite);
        ASSERT_TRUE(opened);
        archive_ = std::move(*opened);
        series_ = capture::MakeBeaconSeries(200, 4);
        ArchiveWriter writer(*archive_);
        for (const auto& fields : series_) {
            writer.Add(capture::ExpectedRecord(fields), capture::MakeBeacon(fields), "a.kss");
        }
        ASSERT_FALSE(writer.Flush());
    }

    // The text kestrin-decode --csv prints for beacons first..last of the series.
    std::string Expected(std::size_t first, std::size_t last) const {
        // The header and each line end with a bare LF, and frame numbers restart at 1 for the
        // first beacon of the range.
        std::string text = RecordCsvHeader() + "\n";
        for (std::size_t n = first; n <= last; ++n) {
            text += RecordCsvLine(static_cast<int>(n - first + 1),
                                  capture::ExpectedRecord(series_[n])) +
                    "\n";
        }
        return text;
    }

    std::unique_ptr<Archive> archive_;
    std::vector<capture::BeaconFields> series_;
};

TEST_F(BeaconExport, WritesTheRangeInPiecesAndTellsTheCountAfterEach) {
    std::string written;
    int pieces = 0;
    std::vector<std::int64_t> told;
    // The timestamps of beacons 10 and 149, both ends included, select 140 beacons.
    const TimeRange range{series_[10].timestamp_s, series_[149].timestamp_s};
    // 4096 is the piece size. The first callback takes each piece of text, and the second takes
    // the running beacon count after it; both return true to go on.
    const CsvExport result = ExportBeaconsCsv(
        *archive_, range, 4096,
        [&](std::string_view piece) {
            ++pieces;
            written += piece;
            return true;
        },
        [&](std::int64_t count) {
            told.push_back(count);
            return true;
        });
    EXPECT_TRUE(result.Complete());
    EXPECT_EQ(result.beacons, 140);
    EXPECT_EQ(written, Expected(10, 149));
    // A line is some 400 bytes: several pieces, the count growing to all of them.
    EXPECT_GT(pieces, 5);
    // The count is told once per piece.
    ASSERT_EQ(told.size(), static_cast<std::size_t>(pieces));
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), 140);
}

TEST_F(BeaconExport, StopsWhenCancelledOrWhenTheWritingFails) {
    int pieces = 0;
    // An empty range takes the whole archive. The count callback answers false after the first
    // piece, so only one piece is written and the export stops short of 200 beacons.
    const CsvExport cancelled = ExportBeaconsCsv(
        *archive_, {}, 4096, [&](std::string_view) { return ++pieces > 0; },
        [](std::int64_t) { return false; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.Complete());
    EXPECT_EQ(pieces, 1);
    EXPECT_LT(cancelled.beacons, 200);

    const CsvExport failed = ExportBeaconsCsv(
        *archive_, {}, 4096, [](std::string_view) { return false; },
        [](std::int64_t) { return true; });
    EXPECT_TRUE(failed.write_failed);
    EXPECT_FALSE(failed.cancelled);
    EXPECT_FALSE(failed.Complete());

    // An empty range is the header alone.
    std::string written;
    const CsvExport empty = ExportBeaconsCsv(
        *archive_, {0, 1}, 4096,
        [&](std::string_view piece) {
            written += piece;
            return true;
        },
        [](std::int64_t) { return true; });
    EXPECT_TRUE(empty.Complete());
    EXPECT_EQ(written, RecordCsvHeader() + "\n");
}

}  // namespace
}  // namespace kestrin
