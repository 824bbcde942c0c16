// The one load path: files and a byte stream, per beacon the report rows, the listener's say.
#include "session/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "session/archived_reports.h"
#include "support/dump_lines.h"
#include "support/file_test.h"
#include "text_log_builder.h"

namespace kestrin {
namespace {

// Base time for Beacons: beacon k of a call starting at first is stamped kStart + first + k.
constexpr std::int32_t kStart = 1451606400;  // 2016-01-01 00:00:00
// The address listed in TestRegister's text, so beacons carrying it match a registered aircraft.
constexpr double kKnownAircraft = 0x4840D6;

AircraftRegister TestRegister() {
    AircraftRegister aircraft;
    // Header line plus one aircraft row, each ended with CR LF.
    aircraft.LoadText("icao,reg,model,make,type\r\n4840D6,PH-BXA,B738,Boeing,737\r\n");
    return aircraft;
}

// `count` beacons; beacon k carries Out Curr #1 = first + k and the given aircraft address.
std::string Beacons(int first, int count, double icao = kKnownAircraft) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        capture::BeaconFields fields;
        // Position time equals the timestamp, so report rows keep the order in which the beacons
        // were made; each beacon is wrapped as a KISS frame and the frames are concatenated.
        fields.timestamp_s = kStart + first + k;
        fields.position_time_s = fields.timestamp_s;
        fields.values[4] = first + k;
        fields.values[kIcaoAddressIndex] = icao;
        bytes += capture::KissFrame(capture::MakeBeacon(fields));
    }
    return bytes;
}

// Text-log counterpart of Beacons: each block carries the same Out Curr value and address, but no
// times are set here.
std::string Log(int first, int count) {
    textlog::TextLogBuilder log;
    for (int k = 0; k < count; ++k) {
        textlog::BeaconBlock block;
        block.values[4] = first + k;
        block.values[kIcaoAddressIndex] = kKnownAircraft;
        log.Block(block);
    }
    return log.Text();
}

// Writes every notification down in order; answers false once `stop_at_count` is counted.
class RecordingListener final : public LoadListener {
  public:
    void FileStarting(const LoadInput& input) override { events.push_back("start " + Name(input)); }
    bool BeaconCounted(int frame_count) override {
        events.push_back("counted " + std::to_string(frame_count));
        // Answering false asks the load to stop.
        return frame_count != stop_at_count;
    }
    void ReportRowInserting(std::size_t position) override {
        events.push_back("row at " + std::to_string(position));
    }
    void ReportRowInserted(std::size_t position) override {
        events.push_back("row in " + std::to_string(position));
    }
    bool BeaconDone(const DecodedBeacon& beacon) override {
        // "bytes" marks a beacon that came with its raw frame bytes: the capture's beacons do, the
        // text log's do not, as the expected events show.
        events.push_back(
            "done " +
            (beacon.record_number ? std::to_string(*beacon.record_number) : std::string("none")) +
            (beacon.frame_bytes.empty() ? "" : " bytes"));
        return true;
    }
    void FileDone(const LoadInput& input, const std::optional<FileError>& error) override {
        events.push_back("end " + Name(input) + (error ? " failed" : ""));
    }

    std::vector<std::string> events;
    // -1 never equals a frame count, so by default the load is never stopped.
    int stop_at_count = -1;

  private:
    static std::string Name(const LoadInput& input) {
        // Keeps what follows the last '/'; with no '/' rfind gives npos, npos + 1 wraps to 0, and
        // the whole path is kept.
        return input.path.substr(input.path.rfind('/') + 1);
    }
};

using LoadPath = testing_support::FileTest;

TEST(FormatOfPath, KssInAnyCaseIsACapture) {
    const struct {
        const char* path;
        InputFormat format;
    } cases[] = {
        {"/data/pass.kss", InputFormat::Kiss},        {"/data/PASS.KSS", InputFormat::Kiss},
        {"/data/pass.Kss", InputFormat::Kiss},        {"/data/pass.txt", InputFormat::TextLog},
        {"/data/pass.kss.txt", InputFormat::TextLog}, {"/data/kss", InputFormat::TextLog},
        {"/data/pass", InputFormat::TextLog},
    };
    // Only a final .kss extension, in any letter case, marks a capture; everything else, the bare
    // name kss included, is read as a text log.
    for (const auto& c : cases) EXPECT_EQ(FormatOfPath(c.path), c.format) << c.path;
}

TEST_F(LoadPath, ReadsTheInputsInTheOrderGivenAndAddsTheReportRows) {
    const std::string b = Write("b.kss", Beacons(10, 2));
    const std::string a = Write("a.txt", Log(20, 1));
    Session session(TestRegister(), {});
    RecordingListener listener;
    const LoadInput inputs[] = {{b, InputFormat::Kiss}, {a, InputFormat::TextLog}};

    // Files load in the order given, not by name. For each beacon the listener hears counted, row
    // at, row in and done, and frame numbers carry on across files.
    const LoadOutcome outcome = LoadFiles(session, inputs, listener);

    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(outcome.stopped);
    const std::vector<std::string> expected = {
        "start b.kss", "counted 1", "row at 0", "row in 0", "done 1 bytes", "counted 2", "row at 1",
        "row in 1", "done 2 bytes", "end b.kss",
        // The log's row, of 2019, sorts after the capture's 2016 rows.
        "start a.txt", "counted 3", "row at 2", "row in 2", "done 3", "end a.txt"};
    EXPECT_EQ(listener.events, expected);
    ASSERT_EQ(session.store().FrameCount(), 3);
    EXPECT_EQ(session.store().Record(1).Values[4], 10);
    EXPECT_EQ(session.store().Record(3).Values[4], 20);
    EXPECT_EQ(session.reports().size(), 3U);
}

TEST_F(LoadPath, AFailingInputEndsTheLoadWithItsError) {
    const std::string first = Write("first.kss", Beacons(1, 2));
    const std::string missing = (folder_ / "missing.kss").string();
    const std::string after = Write("after.kss", Beacons(5, 1));
    Session session;
    RecordingListener listener;
    const LoadInput inputs[] = {
        {first, InputFormat::Kiss}, {missing, InputFormat::Kiss}, {after, InputFormat::Kiss}};

    // The missing second file ends the load: the third is never read, the first file's two beacons
    // stay, and the last event is the failed end.
    const LoadOutcome outcome = LoadFiles(session, inputs, listener);

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->path, missing);
    EXPECT_EQ(session.store().FrameCount(), 2);
    EXPECT_EQ(listener.events.back(), "end missing.kss failed");
}

TEST_F(LoadPath, EachLoadResetsTheStoreWhileRowsAndDumpGather) {
    const std::string path = Write("pass.kss", Beacons(1, 3));
    Session session(TestRegister(), {});
    RecordingListener listener;
    const LoadInput inputs[] = {{path, InputFormat::Kiss}};
    LoadFiles(session, inputs, listener);
    const std::size_t dump_after_one = session.store().DumpText().size();
    // A second load of the same input replaces the store's frames but adds to the report rows and
    // the dump text: 3 frames still, 6 rows, twice the dump.
    LoadFiles(session, inputs, listener);

    EXPECT_EQ(session.store().FrameCount(), 3);
    EXPECT_EQ(session.reports().size(), 6U);
    EXPECT_EQ(session.store().DumpText().size(), 2 * dump_after_one);
}

TEST_F(LoadPath, TheListenerCanStopTheLoad) {
    // Runs for both formats; the second input is never reached. Counting 7 answers false, so the
    // load stops with seven frames stored, before that beacon's rows or done, and reports stopped
    // without an error.
    for (const bool capture : {true, false}) {
        const std::string path =
            capture ? Write("long.kss", Beacons(1, 50)) : Write("long.txt", Log(1, 50));
        Session session;
        RecordingListener listener;
        listener.stop_at_count = 7;
        const LoadInput inputs[] = {{path, capture ? InputFormat::Kiss : InputFormat::TextLog},
                                    {path, InputFormat::Kiss}};

        const LoadOutcome outcome = LoadFiles(session, inputs, listener);

        EXPECT_TRUE(outcome.stopped) << capture;
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(session.store().FrameCount(), 7) << capture;
        EXPECT_EQ(listener.events.back(), "counted 7") << capture;
    }
}

TEST_F(LoadPath, BuildsOnlyWhatTheSessionKeeps) {
    const std::string path = Write("pass.kss", Beacons(1, 4));
    Session session(TestRegister(), {});
    // With dump text and report rows turned off, beacons are still decoded and stored.
    session.SetKeepsDumpText(false);
    session.SetCollectsReportRows(false);
    RecordingListener listener;
    const LoadInput inputs[] = {{path, InputFormat::Kiss}};

    LoadFiles(session, inputs, listener);

    EXPECT_EQ(session.store().FrameCount(), 4);
    EXPECT_EQ(session.store().Record(4).Values[4], 4);
    EXPECT_TRUE(session.store().DumpText().empty());
    EXPECT_TRUE(session.reports().empty());
}

TEST_F(LoadPath, AStreamGivesWhatTheSameBytesGiveAsAFile) {
    const std::string bytes = capture::MakeCapture(200, 4);
    const std::string path = Write("pass.kss", bytes);
    Session from_file(TestRegister(), {});
    RecordingListener file_listener;
    const LoadInput inputs[] = {{path, InputFormat::Kiss}};
    LoadFiles(from_file, inputs, file_listener);

    Session from_stream(TestRegister(), {});
    RecordingListener stream_listener;
    StreamLoad stream(from_stream, stream_listener);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The same capture is fed in 1000-byte slices, so frames can be split across calls; Finish
    // ends the stream before anything is compared.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        EXPECT_TRUE(stream.Feed({data + at, std::min<std::size_t>(1000, bytes.size() - at)}));
    }
    stream.Finish();

    ASSERT_EQ(from_stream.store().FrameCount(), from_file.store().FrameCount());
    for (int n = 1; n <= from_file.store().FrameCount(); ++n) {
        EXPECT_EQ(from_stream.store().Record(n), from_file.store().Record(n)) << n;
    }
    ASSERT_EQ(from_stream.reports().size(), from_file.reports().size());
    for (std::size_t i = 0; i < from_file.reports().size(); ++i) {
        EXPECT_EQ(from_stream.reports()[i], from_file.reports()[i]);
    }
    EXPECT_EQ(from_stream.store().DumpText(), from_file.store().DumpText());
}

TEST_F(LoadPath, ArchivesEveryBeaconAlsoPastTheStore) {
    // Beacons past the store are decoded for the archive only, from either format.
    const LoadInput inputs[] = {
        {Write("long.kss", capture::MakeCapture(kMaxFrames + 10, 3)), InputFormat::Kiss},
        {Write("long.txt", textlog::SampleTextLog(kMaxFrames + 10, 3)), InputFormat::TextLog},
    };
    for (const LoadInput& input : inputs) {
        SCOPED_TRACE(input.path);
        // Each input gets its own archive file, named after it.
        auto archive = Archive::Open(input.path + ".sqlite", OpenMode::ReadWrite);
        ASSERT_TRUE(archive);
        ArchiveKeeper keeper(**archive);
        Session session(TestRegister(), {});
        session.SetArchive(&keeper);
        RecordingListener listener;
        LoadFiles(session, std::span(&input, 1), listener);

        // The store stops at kMaxFrames, but the writer counts all kMaxFrames + 10 beacons as new,
        // and CountBeacons over the whole range agrees.
        EXPECT_EQ(session.store().StoredFrameCount(), kMaxFrames);
        EXPECT_EQ(keeper.writer().NewBeacons(), kMaxFrames + 10);
        const ArchiveResult<std::int64_t> count = (*archive)->CountBeacons({});
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, kMaxFrames + 10);
    }
}

TEST_F(LoadPath, TheArchiveGivesTheMapTheReportsTheLoadListed) {
    // Eight beacons: five carry the registered address and three carry another.
    const LoadInput inputs[] = {
        {Write("known.kss", Beacons(0, 5)), InputFormat::Kiss},
        {Write("unknown.kss", Beacons(5, 3, 0x3C6444)), InputFormat::Kiss},
    };
    auto archive = Archive::Open((folder_ / "archive.sqlite").string(), OpenMode::ReadWrite);
    ASSERT_TRUE(archive);
    ArchiveKeeper keeper(**archive);
    Session session(TestRegister(), {});
    session.SetArchive(&keeper);
    RecordingListener listener;
    LoadFiles(session, inputs, listener);

    const auto by_time = [](const AircraftReport& a, const AircraftReport& b) {
        return a.position_time_s < b.position_time_s;
    };
    // The rows the load listed, sorted by position time, must equal what ArchivedReports rebuilds
    // from the archive with the same register.
    std::vector<AircraftReport> listed = session.reports().Reports();
    std::sort(listed.begin(), listed.end(), by_time);
    ASSERT_EQ(listed.size(), 8u);
    std::optional<ArchiveError> error;
    EXPECT_EQ(ArchivedReports(**archive, {}, session.aircraft_register(), error), listed);
    EXPECT_FALSE(error);
    // A range holds the reports of its beacons, both ends included.
    const std::vector<AircraftReport> ranged =
        ArchivedReports(**archive, {kStart + 2, kStart + 5}, session.aircraft_register(), error);
    // The range kStart + 2 to kStart + 5 covers beacons 2 to 5, that is listed[2] to listed[5].
    EXPECT_EQ(ranged, std::vector<AircraftReport>(listed.begin() + 2, listed.begin() + 6));
    EXPECT_FALSE(error);

    // In growing batches, each with how far through the beacons' times (kStart .. kStart + 7)
    // its last report lies; the rest comes last, done.
    std::vector<AircraftReport> batched;
    std::vector<std::size_t> sizes;
    std::vector<double> done;
    // As the sizes show, batches start at 1 and double up to 4: 1, 2, 4, then the 1 left. Each
    // fraction is the offset of the batch's last report over the 7-second span: 0 after beacon 0,
    // 2/7 after beacon 2, 6/7 after beacon 6, then 1.
    EXPECT_FALSE(ReadArchivedReports(**archive, {}, session.aircraft_register(), 1, 4,
                                     [&](std::vector<AircraftReport> batch, double so_far) {
                                         sizes.push_back(batch.size());
                                         done.push_back(so_far);
                                         batched.insert(batched.end(), batch.begin(), batch.end());
                                         return true;
                                     }));
    EXPECT_EQ(batched, listed);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 4, 1}));
    EXPECT_EQ(done, (std::vector<double>{0.0, 2.0 / 7, 6.0 / 7, 1.0}));

    // A taker that has enough stops the reading.
    int calls = 0;
    // Starting with batches of 2 capped at 2, the taker refuses the first batch, so it is called
    // once; the read still returns no error.
    EXPECT_FALSE(ReadArchivedReports(**archive, {}, session.aircraft_register(), 2, 2,
                                     [&](std::vector<AircraftReport>, double) {
                                         ++calls;
                                         return false;
                                     }));
    EXPECT_EQ(calls, 1);
}

TEST_F(LoadPath, ArchivedBeaconsLoadBackAsOneLoadOfTheNewest) {
    const std::string path = Write("long.kss", capture::MakeCapture(kMaxFrames + 10, 3));
    auto archive = Archive::Open((folder_ / "archive.sqlite").string(), OpenMode::ReadWrite);
    ASSERT_TRUE(archive);
    ArchiveKeeper keeper(**archive);
    Session from_file(TestRegister(), {});
    from_file.SetArchive(&keeper);
    RecordingListener file_listener;
    const LoadInput inputs[] = {{path, InputFormat::Kiss}};
    LoadFiles(from_file, inputs, file_listener);

    // The same session loads the archive back: nothing is archived twice.
    Session& session = from_file;
    RecordingListener listener;
    const std::size_t rows_before = session.reports().size();
    // The archive holds kMaxFrames + 10 beacons. Loading its whole range keeps only the newest
    // kMaxFrames, oldest first, so record 1 is series[10].
    const LoadOutcome outcome = LoadArchiveRange(session, **archive, {}, listener);

    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.beacons_in_range, kMaxFrames + 10);
    ASSERT_EQ(session.store().FrameCount(), kMaxFrames);
    // The newest 15000, oldest first: the capture's beacons 11.. in order.
    const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(kMaxFrames + 10, 3);
    EXPECT_EQ(session.store().Record(1), capture::ExpectedRecord(series[10]));
    EXPECT_EQ(session.store().Record(kMaxFrames), capture::ExpectedRecord(series.back()));
    // Loading back adds nothing to the writer's counts: all beacons were new during the file load,
    // and none are seen again as known.
    EXPECT_EQ(keeper.writer().NewBeacons(), kMaxFrames + 10);
    EXPECT_EQ(keeper.writer().KnownBeacons(), 0);
    // The beacons took the usual steps: report rows, and their frames in the dump.
    EXPECT_GT(session.reports().size(), rows_before);
    // Loading back starts with a beacon count and has no file-start event.
    EXPECT_EQ(listener.events.front(), "counted 1");
    // The newest beacon's frame bytes appear in the dump as hex groups.
    EXPECT_NE(session.store().DumpText().find(
                  testing_support::HexGroupsText(capture::MakeBeacon(series.back()))),
              std::string::npos);
}

}  // namespace
}  // namespace kestrin
