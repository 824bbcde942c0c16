#include "archive/journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/forward_queue.h"
#include "archive_fixture.h"
#include "decode/beacon.h"
#include "fault_vfs.h"
#include "small_disk.h"

namespace kestrin::testing_support {
namespace {

namespace fs = std::filesystem;

using Frame = std::vector<std::uint8_t>;

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool DecodeFrame(std::span<const std::uint8_t> frame, FrameRecord& record) {
    if (frame.size() != static_cast<std::size_t>(kBeaconLength)) return false;
    DecodeBeacon(frame, &record);
    return true;
}

// The splitter journals exactly the frames the decoder takes as beacons, however the stream
// is cut into reads.
TEST(KissBeaconSplitter, TakesTheBeaconFramesOfAStreamCutAnywhere) {
    const auto series = capture::MakeBeaconSeries(3, 5);
    capture::BeaconBytes escaped = capture::MakeBeacon(series[1]);
    escaped[10] = 0xC0;  // FEND and FESC inside a beacon, escaped on the link
    escaped[11] = 0xDB;
    const capture::BeaconBytes plain = capture::MakeBeacon(series[0]);
    const capture::BeaconBytes last = capture::MakeBeacon(series[2]);
    const std::string fend(1, '\xC0');
    std::string stream = "noise before the first FEND";
    stream += capture::KissFrame(plain);
    Frame message(kBeaconLength, 'm');  // a message of a beacon's length
    message[0] = 9;
    stream += capture::KissFrame(message);
    stream += capture::KissFrame(Frame(100, 1));  // no beacon's length
    stream += capture::KissFrame(escaped);
    stream += fend;  // empty frames between
    stream += fend;
    stream += capture::KissFrame(last);
    stream += fend;
    stream += "an unfinished frame";
    const std::vector<Frame> expected = {Frame(plain.begin(), plain.end()),
                                         Frame(escaped.begin(), escaped.end()),
                                         Frame(last.begin(), last.end())};
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{146}, stream.size()}) {
        SCOPED_TRACE(chunk);
        KissBeaconSplitter splitter(kBeaconLength);
        std::vector<Frame> frames;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            splitter.Feed(Bytes(stream.substr(at, chunk)), [&](std::span<const std::uint8_t> f) {
                frames.emplace_back(f.begin(), f.end());
            });
        }
        EXPECT_EQ(frames, expected);
    }
}

class JournalTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        series_ = capture::MakeBeaconSeries(30, 41);
    }

    Frame FrameOf(int n) const {
        const capture::BeaconBytes beacon =
            capture::MakeBeacon(series_[static_cast<std::size_t>(n)]);
        return Frame(beacon.begin(), beacon.end());
    }
    void AppendBeacons(Journal& journal, int first, int end) {
        for (int n = first; n < end; ++n) {
            journal.Append(kNowMs + n, "tnc:127.0.0.1:8001", servers_, FrameOf(n));
        }
    }
    std::vector<fs::path> JournalFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().filename().string().starts_with("archive.sqlite.journal.")) {
                files.push_back(entry.path());
            }
        }
        return files;
    }
    std::unique_ptr<ArchiveKeeper> MakeKeeper(const ArchiveOptions& options = {}) {
        KeeperPolicy policy;
        policy.decode_frame = DecodeFrame;
        auto keeper =
            std::make_unique<ArchiveKeeper>(ArchivePath(), options, std::move(policy), FixedClock);
        keeper->SetTell([this](const KeeperNotice& notice) { notices_.push_back(notice); });
        return keeper;
    }
    std::int64_t Queued() {
        auto archive = OpenArchive();
        const auto counts = ForwardQueue(*archive).WaitingCounts();
        std::int64_t waiting = 0;
        for (const ServerQueueCount& count : *counts) waiting += count.waiting;
        return waiting;
    }
    bool Told(KeeperNotice::Kind kind, const std::string& text) const {
        for (const KeeperNotice& notice : notices_) {
            if (notice.kind == kind && notice.text.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::vector<capture::BeaconFields> series_;
    std::vector<std::string> servers_ = {"sids-a", "sids-b"};
    std::vector<KeeperNotice> notices_;
};

// A process killed (SIGKILL) right after its appends leaves every beacon it journaled: the
// next run takes them with their arrival, source and servers.
TEST_F(JournalTest, AKilledRunLeavesEveryBeaconItJournaled) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Journal journal(ArchivePath());
        AppendBeacons(journal, 0, 25);
        ::kill(::getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    StoppedJournals stopped = StoppedJournals::Take(ArchivePath());
    ASSERT_EQ(stopped.Entries().size(), 25U);
    for (int n = 0; n < 25; ++n) {
        const JournalEntry& entry = stopped.Entries()[static_cast<std::size_t>(n)];
        EXPECT_EQ(entry.frame, FrameOf(n)) << n;
        EXPECT_EQ(entry.received_ms, kNowMs + n);
        EXPECT_EQ(entry.source, "tnc:127.0.0.1:8001");
        EXPECT_EQ(entry.forward_to, servers_);
    }
    // Taken once: a second program finds them locked, then gone.
    EXPECT_TRUE(StoppedJournals::Take(ArchivePath()).Empty());
    stopped.Remove();
    EXPECT_TRUE(JournalFiles().empty());
}

// A running program's journal is never taken; a damaged end (a power cut in mid-write) ends
// the reading, the entries before it are kept.
TEST_F(JournalTest, ARunningJournalIsNotTakenAndADamagedEndIsLeftOut) {
    auto journal = std::make_unique<Journal>(ArchivePath());
    AppendBeacons(*journal, 0, 5);
    EXPECT_TRUE(StoppedJournals::Take(ArchivePath()).Empty());
    journal.reset();  // stopped without its beacons archived: the file stays
    ASSERT_EQ(JournalFiles().size(), 1U);
    {
        std::ofstream tail(JournalFiles().front(), std::ios::app | std::ios::binary);
        tail << std::string("\x40\x00\x00\x00\x12\x34\x56\x78half an entry", 21);
    }
    EXPECT_EQ(StoppedJournals::Take(ArchivePath()).Entries().size(), 5U);
}

// Cut: the files of archived beacons go, a file being written is emptied once all of it is
// archived; the beacons after the cut stay.
TEST_F(JournalTest, ACutKeepsOnlyWhatIsNotArchived) {
    auto journal = std::make_unique<Journal>(ArchivePath());
    AppendBeacons(*journal, 0, 10);
    journal->Cut(4);  // all in one file, which still holds 5..10
    EXPECT_EQ(journal->Holding(4), 6);
    journal->Cut(10);
    ASSERT_EQ(JournalFiles().size(), 1U);
    EXPECT_EQ(fs::file_size(JournalFiles().front()), 0U);
    AppendBeacons(*journal, 10, 12);
    journal.reset();
    const StoppedJournals stopped = StoppedJournals::Take(ArchivePath());
    ASSERT_EQ(stopped.Entries().size(), 2U);
    EXPECT_EQ(stopped.Entries()[0].frame, FrameOf(10));
}

// A journal whose disk is full (through its write seam): the beacons it could not keep are
// counted, the failure says why, a part entry is taken back and writing goes on once it can.
TEST_F(JournalTest, AFullJournalDiskCountsWhatItCouldNotKeep) {
    int left = 3;  // appends that work before the disk fills
    bool full = false;
    auto journal = std::make_unique<Journal>(
        ArchivePath(), [&](int fd, const void* data, std::size_t size) -> ssize_t {
            if (full) {
                // Half an entry fits, then nothing: as a disk that fills in mid-write.
                if (left-- == 0) return ::write(fd, data, size / 2);
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size);
        });
    AppendBeacons(*journal, 0, 3);
    full = true;
    left = 0;
    AppendBeacons(*journal, 3, 7);
    ASSERT_TRUE(journal->Failure());
    EXPECT_NE(journal->Failure()->find("No space left on device"), std::string::npos)
        << *journal->Failure();
    EXPECT_EQ(journal->NotKept(0), 4);
    EXPECT_EQ(journal->Holding(0), 3);
    EXPECT_EQ(journal->NotKept(5), 2);  // those archived are not lost
    full = false;
    AppendBeacons(*journal, 7, 9);
    EXPECT_FALSE(journal->Failure());
    journal.reset();
    const StoppedJournals stopped = StoppedJournals::Take(ArchivePath());
    std::vector<Frame> frames;
    for (const JournalEntry& entry : stopped.Entries()) frames.push_back(entry.frame);
    EXPECT_EQ(frames,
              (std::vector<Frame>{FrameOf(0), FrameOf(1), FrameOf(2), FrameOf(7), FrameOf(8)}));
}

// Whoever opens the archive next archives and queues a stopped run's beacons, says so and
// removes the journal; beacons the archive already holds are not queued again, so a run
// killed between archiving and cutting sends nothing twice.
TEST_F(JournalTest, OpeningTheArchiveReplaysAStoppedRunWithoutQueueingTwice) {
    {
        // The run archived and queued the first 10 before it was killed.
        auto keeper = MakeKeeper();
        ASSERT_FALSE(keeper->Open());
        for (int n = 0; n < 10; ++n) {
            const Frame frame = FrameOf(n);
            keeper->Add(capture::ExpectedRecord(series_[static_cast<std::size_t>(n)]), frame,
                        "tnc:127.0.0.1:8001", kNowMs + n, servers_);
        }
        keeper->Flush();
        ASSERT_EQ(keeper->Waiting(), 0U);
    }
    ASSERT_EQ(Queued(), 20);
    {
        Journal journal(ArchivePath());
        AppendBeacons(journal, 0, 25);
    }
    notices_.clear();
    auto keeper = MakeKeeper();
    ASSERT_FALSE(keeper->Open());
    EXPECT_TRUE(Told(KeeperNotice::Kind::Replayed,
                     "25 beacons from the journal of a stopped run archived and queued"));
    EXPECT_TRUE(JournalFiles().empty());
    auto archive = OpenArchive();
    EXPECT_EQ(*archive->CountBeacons({}), 25);
    EXPECT_EQ(Queued(), 50);  // 25 receptions for each of the two servers, none twice
    std::int64_t received = 0;
    archive->VisitBeacons({}, [&](const ArchivedBeacon& beacon) {
        if (beacon.record == capture::ExpectedRecord(series_[24])) received = *beacon.received_ms;
        return true;
    });
    EXPECT_EQ(received, kNowMs + 24);  // the arrival, not the replay's time
}

// A replay that meets a failing archive keeps the journal until its beacons are written.
TEST_F(JournalTest, AReplayThatFailsKeepsTheJournalUntilWritten) {
    {
        Journal journal(ArchivePath());
        AppendBeacons(journal, 0, 5);
    }
    ArchiveOptions options;
    options.vfs = kFaultVfsName;
    {
        auto keeper = MakeKeeper(options);
        FaultVfs().write_error = SQLITE_FULL;
        ASSERT_FALSE(keeper->Open());
        EXPECT_TRUE(keeper->Failing());
        EXPECT_EQ(JournalFiles().size(), 1U);
        FaultVfs().write_error = 0;
        keeper->Retry();
        EXPECT_FALSE(keeper->Failing());
    }
    EXPECT_TRUE(JournalFiles().empty());
    EXPECT_EQ(*OpenArchive()->CountBeacons({}), 5);
}

// The write-ahead log stays near SQLite's own size however much is written (it grew to 40 MB
// before), and is emptied after a full disk is over.
TEST_F(JournalTest, TheWriteAheadLogStaysSmall) {
    FaultVfs();  // registered before the archive names it
    ArchiveOptions options;
    options.vfs = kFaultVfsName;
    auto keeper = MakeKeeper(options);
    ASSERT_FALSE(keeper->Open());
    const auto many = capture::MakeBeaconSeries(12000, 3);
    for (const capture::BeaconFields& fields : many) {
        keeper->Add(capture::ExpectedRecord(fields), capture::MakeBeacon(fields), "big", kNowMs,
                    servers_);
    }
    keeper->Flush();
    ASSERT_EQ(keeper->Waiting(), 0U);
    const std::string wal = ArchivePath() + "-wal";
    EXPECT_LE(fs::file_size(wal), static_cast<std::uintmax_t>(2 * kWalSizeLimitBytes));

    FaultVfs().write_error = SQLITE_FULL;
    keeper->Add(capture::ExpectedRecord(series_[0]), FrameOf(0), "late", kNowMs);
    keeper->Flush();
    ASSERT_TRUE(keeper->Failing());
    FaultVfs().write_error = 0;
    keeper->Retry();
    ASSERT_FALSE(keeper->Failing());
    EXPECT_EQ(fs::file_size(wal), 0U);
}

// On a real 8 MB disk filled to the last byte, the archive works again once 2 MB are free,
// and keeps working while more beacons come.
TEST_F(JournalTest, AnArchiveOnAFullSmallDiskRecoversOnceTwoMegabytesAreFree) {
    SmallDisk disk(folder_ / "disk", 8 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string path = (disk.Folder() / "archive.sqlite").string();
    ArchiveKeeper keeper(path, {}, {}, FixedClock);
    ASSERT_FALSE(keeper.Open());
    // The disk filled by others, but for 512 KB; then beacons until the archive fails.
    {
        std::ofstream filler(disk.Folder() / "filler", std::ios::binary);
        const std::string block(1 << 20, 'f');
        for (int n = 0; n < 7 && filler; ++n) filler << block;
        filler.close();
        fs::resize_file(disk.Folder() / "filler", (7 << 20) - (512 << 10));
    }
    const auto many = capture::MakeBeaconSeries(20000, 9);
    std::size_t next = 0;
    while (!keeper.Failing() && next < many.size()) {
        for (int n = 0; n < 500 && next < many.size(); ++n, ++next) {
            keeper.Add(capture::ExpectedRecord(many[next]), capture::MakeBeacon(many[next]),
                       "tnc:x:1", kNowMs, servers_);
        }
        keeper.Flush();
    }
    ASSERT_TRUE(keeper.Failing()) << "the disk never filled";
    fs::resize_file(disk.Folder() / "filler", fs::file_size(disk.Folder() / "filler") - (2 << 20));
    keeper.Retry();
    EXPECT_FALSE(keeper.Failing());
    // Another 1000 beacons (about 1 MB of archive and queue) still fit.
    for (int n = 0; n < 1000 && next < many.size(); ++n, ++next) {
        keeper.Add(capture::ExpectedRecord(many[next]), capture::MakeBeacon(many[next]), "tnc:x:1",
                   kNowMs, servers_);
        if (n % 250 == 249) keeper.Flush();
    }
    keeper.Flush();
    EXPECT_FALSE(keeper.Failing());
    EXPECT_EQ(keeper.Waiting(), 0U);
}

}  // namespace
}  // namespace kestrin::testing_support
