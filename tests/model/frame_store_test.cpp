#include "model/frame_store.h"

#include <gtest/gtest.h>

#include <set>

#include "model/catalogue.h"
#include "model/file_io.h"

namespace kestrin {
namespace {

TEST(Catalogue, HasOneRowPerValueInItsOwnPlace) {
    std::set<std::tuple<Group, int, int>> places;
    for (int i = 0; i < kValueCount; ++i) {
        const CatalogueEntry& entry = kTelemetryCatalogue[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.value_index, i);
        EXPECT_TRUE(places.insert({entry.group, entry.column, entry.row}).second)
            << "two values share the place of value " << i;
        EXPECT_EQ(entry.hexadecimal, i == kIcaoAddressIndex);
    }
    EXPECT_EQ(kTelemetryCatalogue[22].row, 8);  // "Battery mode" skips row 7
    EXPECT_EQ(kTelemetryCatalogue[49].unit, "\xB0");
    EXPECT_EQ(CaptionWithUnit(3), "Battery Voltage (V)");
    EXPECT_EQ(CaptionWithUnit(22), "Battery mode");
}

TEST(FrameStore, StoresAtMostMaxFramesButCountsEveryBeacon) {
    FrameStore session;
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
    session.NewFrameRecord();
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(session.Record(n), FrameRecord{}) << n;
}

TEST(FrameStore, CountersStartEmptyExceptFourFive) {
    FrameStore session;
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
    session.AppendDumpLine("C0 ");
    EXPECT_EQ(session.DumpText(), "log\r\nC0 \r\n");
}

TEST(FrameStore, AskingForARecordThatWasNotGivenThrows) {
    FrameStore session;
    EXPECT_THROW(session.MutableRecord(1), std::out_of_range);
}

TEST(SplitLines, FollowsTheLineEndRule) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},        // a last line end adds no empty line
        {"a\rb", {"a", "b"}},              // a lone CR ends a line
        {"a\r\nb\nc\r\n", {"a", "b\nc"}},  // with CR LF present a lone LF is text
        {"a\nb\n", {"a", "b"}},            // without any CR LF, LF ends lines
        {"a\rb\nc", {"a", "b", "c"}},      // ... as does a lone CR
        {"a\r\n\r\nb", {"a", "", "b"}},    // empty lines stay
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SplitLines(text), expected) << text;
}

TEST(FileIo, ReportsAFileThatCannotBeOpened) {
    std::string contents = "unchanged";
    const auto error = ReadWholeFile("/nonexistent/dir/file.kss", contents);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, "/nonexistent/dir/file.kss");
    EXPECT_FALSE(error->reason.empty());
    EXPECT_EQ(contents, "unchanged");
    EXPECT_TRUE(WriteWholeFile("/nonexistent/dir/out.csv", "x"));
}

}  // namespace
}  // namespace kestrin
