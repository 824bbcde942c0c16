/*
 * Checks the telemetry catalogue, the FrameStore that keeps decoded beacon frames, the line
 * splitting rules and whole-file reading. FrameStore hands out record numbers from 1 through
 * NewFrameRecord; records are filled through MutableRecord and read back through Record.
 * ResetFrameStore empties the records and counters but keeps the dump text. The file tests work in
 * a temporary folder from FileTest and also read from a named pipe.
 */
#include "model/frame_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <thread>

#include "model/catalogue.h"
#include "model/file_io.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

TEST(Catalogue, HasOneRowPerValueInItsOwnPlace) {
    std::set<std::tuple<Group, int, int>> places;
    for (int i = 0; i < kValueCount; ++i) {
        // Each entry must sit at its own value index and take a group, column and row place that
        // no other entry takes; only the entry at kIcaoAddressIndex is marked hexadecimal.
        const CatalogueEntry& entry = kTelemetryCatalogue[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.value_index, i);
        EXPECT_TRUE(places.insert({entry.group, entry.column, entry.row}).second)
            << "two values share the place of value " << i;
        EXPECT_EQ(entry.hexadecimal, i == kIcaoAddressIndex);
    }
    EXPECT_EQ(kTelemetryCatalogue[22].row, 8);  // "Battery mode" skips row 7
    EXPECT_EQ(kTelemetryCatalogue[49].unit, "\xB0");
    // CaptionWithUnit puts the unit in brackets after the caption and adds nothing when a value
    // has no unit.
    EXPECT_EQ(CaptionWithUnit(3), "Battery Voltage (V)");
    EXPECT_EQ(CaptionWithUnit(22), "Battery mode");
}

TEST(FrameStore, StoresAtMostMaxFramesButCountsEveryBeacon) {
    FrameStore session;
    // One more record is asked for than kMaxFrames. The last request gets no number, yet
    // FrameCount still counts it, while StoredFrameCount stops at kMaxFrames.
    for (int i = 1; i <= kMaxFrames + 1; ++i) {
        const std::optional<int> record = session.NewFrameRecord();
        if (i <= kMaxFrames) {
            ASSERT_EQ(record, i);
            session.MutableRecord(i).Values[0] = i;
        } else {
            EXPECT_FALSE(record);
        }
    }
    EXPECT_EQ(session.FrameCount(), kMaxFrames + 1);
    EXPECT_EQ(session.StoredFrameCount(), kMaxFrames);
    EXPECT_EQ(session.Record(kMaxFrames).Values[0], kMaxFrames);
    // Record gives an empty FrameRecord for 0 or for a number past the stored ones, whereas
    // MutableRecord throws for a number that was never handed out.
    EXPECT_EQ(session.Record(kMaxFrames + 1), FrameRecord{});
    EXPECT_EQ(session.Record(0), FrameRecord{});
}

TEST(FrameStore, AResetEmptiesEveryRecordOfTheEarlierLoad) {
    FrameStore session;
    for (int i = 0; i < 5; ++i) {
        const int n = *session.NewFrameRecord();
        session.MutableRecord(n).Timestamp = "t";
        session.MutableRecord(n).Values[51] = 36000;
    }
    session.ResetFrameStore();
    EXPECT_EQ(session.FrameCount(), 0);
    // The new record gets number 1 again, so finding records 1 to 5 empty shows the reset cleared
    // their contents rather than only lowering the count.
    session.NewFrameRecord();
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(session.Record(n), FrameRecord{}) << n;
}

TEST(FrameStore, CountersStartEmptyExceptFourFive) {
    FrameStore session;
    // Before any counting, the T42 counter reads as empty text while T45 reads as 0, and a reset
    // brings both back to that.
    EXPECT_EQ(session.BeaconTypeCountText(BeaconType::T42), "");
    EXPECT_EQ(session.BeaconTypeCountText(BeaconType::T45), "0");
    session.CountBeaconType(BeaconType::T42);
    session.CountBeaconType(BeaconType::T42);
    session.CountBeaconType(BeaconType::T45);
    EXPECT_EQ(session.BeaconTypeCountText(BeaconType::T42), "2");
    EXPECT_EQ(session.BeaconTypeCountText(BeaconType::T45), "1");
    session.ResetFrameStore();
    EXPECT_EQ(session.BeaconTypeCountText(BeaconType::T42), "");
    EXPECT_EQ(session.BeaconTypeCountText(BeaconType::T45), "0");
}

TEST(FrameStore, DumpTextOutlivesResets) {
    FrameStore session;
    session.SetDumpText("log\r\n");
    session.ResetFrameStore();
    // AppendDumpLine adds the text followed by CR LF to whatever the dump already holds.
    session.AppendDumpLine("C0 ");
    EXPECT_EQ(session.DumpText(), "log\r\nC0 \r\n");
}

TEST(FrameStore, AskingForARecordThatWasNotGivenThrows) {
    FrameStore session;
    EXPECT_THROW(session.MutableRecord(1), std::out_of_range);
}

TEST(SplitLines, FollowsTheLineEndRule) {
    using Lines = std::vector<std::string_view>;
    // Line ends are chosen per text. When any CR LF is present, only CR LF and a lone CR end
    // lines; otherwise LF and CR both do. A final line end yields no extra empty line.
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},        // a last line end adds no empty line
        {"a\rb", {"a", "b"}},              // a lone CR ends a line
        {"a\r\nb\nc\r\n", {"a", "b\nc"}},  // with CR LF present a lone LF is text
        {"a\nb\n", {"a", "b"}},            // without any CR LF, LF ends lines
        {"a\rb\nc", {"a", "b", "c"}},      // ... as does a lone CR
        {"a\r\n\r\nb", {"a", "", "b"}},    // empty lines stay
        {"\r", {""}},                      // one empty line
        {"\n", {""}},
        {"a\r\r\nb", {"a", "", "b"}},                    // a lone CR before a CR LF
        {"a\n\rb", {"a", "", "b"}},                      // LF then CR: two line ends
        {"a\nb\rc\nd\re\n", {"a", "b", "c", "d", "e"}},  // CRs and LFs taking turns
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SplitLines(text), expected) << text;
}

TEST(LineWalker, GivesTheLinesAsViewsIntoTheText) {
    const std::string text = "first\r\nsecond\rthird";
    LineWalker walker(text);
    // first with its CR LF takes 7 bytes and second with its CR 7 more, so the lines must start at
    // offsets 0, 7 and 14 of the same buffer, which shows each line is a view into text and not a
    // copy.
    for (const std::size_t start : {0u, 7u, 14u}) {
        const std::optional<std::string_view> line = walker.Next();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->data(), text.data() + start);
    }
    EXPECT_FALSE(walker.Next());
    EXPECT_FALSE(walker.Next());  // and stays at the end
}

TEST(FileIo, ReportsAFileThatCannotBeOpened) {
    std::string contents = "unchanged";
    // A failed read gives a FileError with the path and a non-empty reason and leaves the output
    // string as it was; WriteWholeFile likewise returns an error for a folder that does not exist.
    const auto error = ReadWholeFile("/nonexistent/dir/file.kss", contents);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, "/nonexistent/dir/file.kss");
    EXPECT_FALSE(error->reason.empty());
    EXPECT_EQ(contents, "unchanged");
    EXPECT_TRUE(WriteWholeFile("/nonexistent/dir/out.csv", "x"));
}

using FileBytesTest = testing_support::FileTest;

// The bytes are read into room of the size the file tells; a file that tells none (a pipe)
// is read into room that grows.
TEST_F(FileBytesTest, HoldsTheWholeFileWhateverSizeItTells) {
    // 300000 bytes cycling through the values 0 to 250, so zero bytes occur and any shifted or
    // dropped run shows. Empty and CR LF files are checked beside it.
    std::string pattern(300000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 % 251);
    for (const std::string_view contents :
         {std::string_view(pattern), std::string_view(""), std::string_view("\r\n")}) {
        FileBytes bytes;
        ASSERT_FALSE(ReadWholeFile(Write("regular.bin", contents), bytes));
        EXPECT_TRUE(bytes.View() == contents) << contents.size() << " bytes";
    }

    const std::string pipe = (folder_ / "pipe").string();
    // A FIFO opened for writing blocks until a reader opens it, so the writer runs on its own
    // thread while ReadWholeFile reads, and join waits for it before the checks.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { WriteWholeFile(pipe, pattern); });
    FileBytes bytes;
    const std::optional<FileError> error = ReadWholeFile(pipe, bytes);
    writer.join();
    ASSERT_FALSE(error);
    EXPECT_TRUE(bytes.View() == pattern) << bytes.View().size() << " bytes";
}

TEST_F(FileBytesTest, AFolderIsAnErrorAndLeavesTheBytesAlone) {
    FileBytes bytes;
    ASSERT_FALSE(ReadWholeFile(Write("first.txt", "first"), bytes));
    // Reading the folder itself must fail with the folder's path, and bytes must still hold the
    // earlier file's contents.
    const std::optional<FileError> error = ReadWholeFile(folder_.string(), bytes);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, folder_.string());
    EXPECT_FALSE(error->reason.empty());
    EXPECT_EQ(bytes.View(), "first");
}

}  // namespace
}  // namespace kestrin
