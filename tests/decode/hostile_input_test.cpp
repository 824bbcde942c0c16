// Files a user may feed the decoders by mistake or by bad luck: huge random captures, captures
// cut off or shortened while being read, binary files taken for text logs, giant lines, paths
// that cannot be read. Nothing may crash, an input is never changed, and what was
// decoded before a failure stays in the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "decode/text_log.h"
#include "model/file_io.h"
#include "model/frame_store.h"
#include "support/file_test.h"
#include "support/process_memory.h"
#include "text_log_builder.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Sizes of the big inputs; the environment may raise them for a run by hand.
std::size_t SizeFromEnvironment(const char* name, std::size_t default_mb) {
    const char* text = std::getenv(name);
    const std::size_t mb = text != nullptr ? std::strtoull(text, nullptr, 10) : default_mb;
    return (mb > 0 ? mb : default_mb) << 20;
}

using testing_support::ProcessStatusKb;
using testing_support::ResetPeakResident;

// A file's size, modification time and FNV-1a hash, read in blocks, to show it unchanged.
struct FileFingerprint {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    std::uint64_t hash = 0;
    bool operator==(const FileFingerprint&) const = default;
};
FileFingerprint Fingerprint(const fs::path& path) {
    FileFingerprint print{fs::file_size(path), fs::last_write_time(path), 1469598103934665603ULL};
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            print.hash =
                (print.hash ^ static_cast<unsigned char>(block[static_cast<std::size_t>(i)])) *
                1099511628211ULL;
        }
    }
    return print;
}

// Counts the notifications, as the load command's handlers see them.
class CountingProgress : public LoadProgress {
  public:
    bool BeaconCounted(int frame_count) override {
        last_counted = frame_count;
        return true;
    }
    bool FrameDone(const DecodedBeacon&) override {
        ++done;
        return true;
    }
    int last_counted = 0;
    int done = 0;
};

using HostileInput = testing_support::FileTest;

// ---------------------------------------------------------------------------------------
// Captures

TEST_F(HostileInput, RandomCaptureIsStreamedInBoundedMemory) {
    // Random bytes hold a FEND every 256 bytes on average, so the file is mostly short frames,
    // some message frames (a 9 right after a FEND) and now and then a 145-byte beacon.
    // The full 200 MB by hand: KESTRIN_HOSTILE_CAPTURE_MB=200.
    const std::size_t size = SizeFromEnvironment("KESTRIN_HOSTILE_CAPTURE_MB", 64);
    const std::string path = (folder_ / "random.kss").string();
    std::size_t message_frames = 0;
    {
        std::ofstream out(path, std::ios::binary);
        capture::Rng rng(2024);
        std::string block(1 << 20, '\0');
        std::uint8_t previous = 0;
        for (std::size_t written = 0; written < size; written += block.size()) {
            for (char& c : block) {
                const auto byte = static_cast<std::uint8_t>(rng.Next() >> 24);
                if (previous == kFend && byte == kMessageCommand) ++message_frames;
                previous = byte;
                c = static_cast<char>(byte);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const FileFingerprint before = Fingerprint(path);

    FrameStore session;
    CountingProgress progress;
    const bool peak_reset = ResetPeakResident();
    const auto resident_before = static_cast<std::size_t>(ProcessStatusKb("VmRSS"));
    EXPECT_FALSE(DecodeKissFile(path, session, progress));
    const auto peak = static_cast<std::size_t>(ProcessStatusKb("VmHWM"));

    EXPECT_GT(session.FrameCount(), 0);
    EXPECT_EQ(progress.last_counted, session.FrameCount());
    EXPECT_EQ(progress.done, session.FrameCount());
    // The dump text is the one thing that grows: 437 characters per beacon, and per message
    // frame "#", the count so far (here 1..4 digits), " | ", 19 characters and CR LF.
    const std::size_t beacon_text = 437 * static_cast<std::size_t>(session.FrameCount());
    EXPECT_GE(session.DumpText().size(), beacon_text + 26 * message_frames);
    EXPECT_LE(session.DumpText().size(), beacon_text + 29 * message_frames);
    if (peak_reset) {
        // A reader that held the file would grow by its size at least.
        EXPECT_LT((peak - resident_before) * 1024, size / 2)
            << "peak " << peak << " KiB, before " << resident_before << " KiB";
    }
    EXPECT_EQ(Fingerprint(path), before);
}

TEST_F(HostileInput, CaptureCutOffMidFrameKeepsTheWholeBeacons) {
    const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(3, 11);
    std::string whole;
    for (const capture::BeaconFields& fields : series)
        whole += capture::KissFrame(capture::MakeBeacon(fields));
    const std::size_t third_start =
        whole.size() - capture::KissFrame(capture::MakeBeacon(series[2])).size();

    struct Cut {
        const char* what;
        std::size_t length;
        int beacons;
    };
    const Cut cuts[] = {
        {"inside the third beacon", third_start + 70, 2},
        {"one byte short of the third beacon", whole.size() - 2, 2},
        {"just before the closing FEND (a last frame without it)", whole.size() - 1, 3},
        {"after the opening FEND of the third beacon", third_start + 1, 2},
        {"inside the first beacon", 40, 0},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const std::string path = Write("cut.kss", std::string_view(whole).substr(0, cut.length));
        const FileFingerprint before = Fingerprint(path);
        FrameStore session;
        CountingProgress progress;
        EXPECT_FALSE(DecodeKissFile(path, session, progress));
        ASSERT_EQ(session.FrameCount(), cut.beacons);
        for (int n = 1; n <= cut.beacons; ++n) {
            EXPECT_EQ(session.Record(n),
                      capture::ExpectedRecord(series[static_cast<std::size_t>(n - 1)]));
        }
        EXPECT_EQ(session.Record(cut.beacons + 1), FrameRecord{});
        EXPECT_EQ(session.DumpText().size(), 437u * static_cast<std::size_t>(cut.beacons));
        EXPECT_EQ(Fingerprint(path), before);
    }
}

// Shortens the file it is given from inside the first notification, as another program
// truncating the capture while it is being read would.
class TruncatingProgress final : public CountingProgress {
  public:
    TruncatingProgress(std::string path, off_t length) : path_(std::move(path)), length_(length) {}
    bool BeaconCounted(int frame_count) override {
        CountingProgress::BeaconCounted(frame_count);
        if (!truncated_) truncated_ = ::truncate(path_.c_str(), length_) == 0;
        return true;
    }
    bool truncated() const { return truncated_; }

  private:
    std::string path_;
    off_t length_;
    bool truncated_ = false;
};

TEST_F(HostileInput, CaptureShortenedWhileBeingReadKeepsWhatWasRead) {
    // About 300 KB: the first 64 KB block is being decoded when the file shrinks to 100000 bytes.
    const std::string capture_bytes = capture::MakeCapture(2000, 5);
    const std::string path = Write("shrinking.kss", capture_bytes);
    constexpr std::size_t kShortened = 100000;

    FrameStore session;
    TruncatingProgress progress(path, static_cast<off_t>(kShortened));
    EXPECT_FALSE(DecodeKissFile(path, session, progress));
    ASSERT_TRUE(progress.truncated());

    // The same as reading the first 100000 bytes: the read ends where the file now ends and
    // the beacon cut in two there is not taken.
    FrameStore expected;
    NoLoadProgress quiet;
    KissStreamDecoder decoder(expected, quiet);
    decoder.Feed(capture::ByteSpan(std::string_view(capture_bytes).substr(0, kShortened)));
    decoder.Finish();
    ASSERT_GT(expected.FrameCount(), 100);
    ASSERT_EQ(session.FrameCount(), expected.FrameCount());
    for (int n = 1; n <= session.FrameCount(); ++n)
        ASSERT_EQ(session.Record(n), expected.Record(n)) << n;
    EXPECT_EQ(session.DumpText(), expected.DumpText());
    EXPECT_EQ(progress.done, session.FrameCount());
}

TEST_F(HostileInput, UnreadableCaptureIsAnErrorAndKeepsTheEarlierFiles) {
    const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(4, 3);
    std::string first;
    for (const capture::BeaconFields& fields : series)
        first += capture::KissFrame(capture::MakeBeacon(fields));
    const std::string good = Write("first.kss", first);
    fs::create_directories(folder_ / "folder.kss");

    struct Unreadable {
        const char* what;
        std::string path;
    };
    const Unreadable cases[] = {
        {"a folder", (folder_ / "folder.kss").string()},
        {"a missing file", (folder_ / "missing.kss").string()},
        {"a path through a file", good + "/inner.kss"},
    };
    for (const Unreadable& unreadable : cases) {
        SCOPED_TRACE(unreadable.what);
        FrameStore session;
        CountingProgress progress;
        ASSERT_FALSE(DecodeKissFile(good, session, progress));
        const std::string dump = session.DumpText();
        const std::optional<FileError> error = DecodeKissFile(unreadable.path, session, progress);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->path, unreadable.path);
        EXPECT_FALSE(error->reason.empty());
        EXPECT_EQ(error->Message().rfind(unreadable.path + ": ", 0), 0u);
        // The first file's beacons are all still there, and nothing was added.
        EXPECT_EQ(session.FrameCount(), 4);
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(session.Record(n),
                      capture::ExpectedRecord(series[static_cast<std::size_t>(n - 1)]));
        EXPECT_EQ(session.DumpText(), dump);
    }
}

TEST_F(HostileInput, FileWithoutReadPermissionIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: a mode of 000 does not stop reading";
    const std::string path = Write("locked.kss", capture::MakeCapture(2, 1));
    fs::permissions(path, fs::perms::none);
    FrameStore session;
    CountingProgress progress;
    const std::optional<FileError> kiss_error = DecodeKissFile(path, session, progress);
    const std::optional<FileError> log_error = LoadTextLog(path, session, progress);
    fs::permissions(path, fs::perms::owner_all);
    ASSERT_TRUE(kiss_error);
    ASSERT_TRUE(log_error);
    EXPECT_EQ(session.FrameCount(), 0);
}

TEST_F(HostileInput, TextLogReadAsCaptureGivesNoBeacon) {
    const std::string log = textlog::SampleTextLog(30, 4);
    const std::string path = Write("log.txt", log);
    FrameStore session;
    CountingProgress progress;
    EXPECT_FALSE(DecodeKissFile(path, session, progress));
    // A text log holds no FEND (192 is "À", which no log line prints).
    EXPECT_EQ(session.FrameCount(), 0);
    EXPECT_TRUE(session.DumpText().empty());
    std::string after;
    ASSERT_FALSE(ReadWholeFile(path, after));
    EXPECT_EQ(after, log);
}

// ---------------------------------------------------------------------------------------
// Text logs

TEST_F(HostileInput, BinaryFilesOpenedAsTextLogs) {
    capture::Rng rng(77);
    std::string random(1 << 20, '\0');
    for (char& c : random) c = static_cast<char>(rng.Next() >> 24);

    struct Binary {
        const char* what;
        std::string contents;
    };
    const Binary cases[] = {
        {"a KISS capture", capture::MakeCapture(200, 9)},
        {"random bytes", random},
        {"zero bytes", std::string(100000, '\0')},
        {"a header and nothing else", "Beacon type 1 0:"},
    };
    for (const Binary& binary : cases) {
        SCOPED_TRACE(binary.what);
        const std::string path = Write("binary.txt", binary.contents);
        FrameStore session;
        CountingProgress progress;
        EXPECT_FALSE(LoadTextLog(path, session, progress));
        EXPECT_EQ(session.DumpText(), binary.contents);  // shown as it is, byte for byte
        EXPECT_EQ(progress.last_counted, session.FrameCount());
        std::string after;
        ASSERT_FALSE(ReadWholeFile(path, after));
        EXPECT_EQ(after, binary.contents);
    }
}

TEST_F(HostileInput, TextLogWithAGiantLine) {
    // A log of two blocks whose first block has a timestamp of many megabytes and a battery
    // voltage with as many zeros after "4."; the second block must come out as usual.
    // The full 50 MB by hand: KESTRIN_HOSTILE_LINE_MB=50.
    const std::size_t size = SizeFromEnvironment("KESTRIN_HOSTILE_LINE_MB", 8);
    const std::string log = textlog::SampleTextLog(2, 8);
    std::vector<std::string_view> lines = SplitLines(log);
    std::size_t header = 0;
    while (lines[header].find("Beacon type 1 0:") == std::string_view::npos) ++header;
    const std::string giant_timestamp = "Timestamp: " + std::string(size, 'x');
    const std::string giant_number = "Battery voltage: 4." + std::string(size, '0') + "V";

    std::string giant_log;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (n == header + 2) {
            giant_log += giant_timestamp;
        } else if (n == header + 4) {
            giant_log += giant_number;
        } else {
            giant_log += lines[n];
        }
        giant_log += "\r\n";
    }
    const std::string path = Write("giant.txt", giant_log);

    FrameStore reference;
    NoLoadProgress quiet;
    DecodeTextLog(log, reference, quiet);
    ASSERT_EQ(reference.FrameCount(), 2);

    FrameStore session;
    CountingProgress progress;
    EXPECT_FALSE(LoadTextLog(path, session, progress));
    ASSERT_EQ(session.FrameCount(), 2);
    EXPECT_EQ(session.Record(1).Timestamp, std::string(size, 'x'));
    EXPECT_EQ(session.Record(1).Values[3], 4.0);
    EXPECT_EQ(session.Record(2), reference.Record(2));
    EXPECT_EQ(session.DumpText().size(), giant_log.size());
    std::string after;
    ASSERT_FALSE(ReadWholeFile(path, after));
    EXPECT_TRUE(after == giant_log);
}

TEST_F(HostileInput, UnreadableTextLogIsAnErrorAndChangesNothing) {
    fs::create_directories(folder_ / "folder.txt");
    FrameStore session;
    CountingProgress progress;
    ASSERT_FALSE(LoadTextLog(Write("log.txt", textlog::SampleTextLog(3, 2)), session, progress));
    const std::string dump = session.DumpText();
    const FrameRecord first = session.Record(1);
    for (const std::string& path :
         {(folder_ / "folder.txt").string(), (folder_ / "none.txt").string()}) {
        SCOPED_TRACE(path);
        const std::optional<FileError> error = LoadTextLog(path, session, progress);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->path, path);
        EXPECT_EQ(session.FrameCount(), 3);
        EXPECT_EQ(session.Record(1), first);
        EXPECT_EQ(session.DumpText(), dump);
    }
}

}  // namespace
}  // namespace kestrin
