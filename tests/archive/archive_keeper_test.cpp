#include "archive/archive_keeper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/forward_queue.h"
#include "archive/sql.h"
#include "archive_fixture.h"
#include "fault_vfs.h"

namespace kestrin::testing_support {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveRetryDelay, DoublesFromOneSecondToOneMinute) {
    const std::pair<int, std::int64_t> cases[] = {
        {1, 1000}, {2, 2000}, {3, 4000}, {6, 32000}, {7, 60000}, {40, 60000},
    };
    for (const auto& [failures, wait_ms] : cases) {
        EXPECT_EQ(ArchiveRetryDelayMs(failures), wait_ms) << failures << " failures";
    }
}

// An archive that fails for a while, and a keeper on a clock the test moves.
class KeeperTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        plan_ = &FaultVfs();
        options_.vfs = kFaultVfsName;
        options_.busy_timeout = std::chrono::milliseconds(50);
        series_ = capture::MakeBeaconSeries(40, 21);
    }
    void TearDown() override {
        plan_->write_error = 0;
        plan_->read_error = 0;
        ArchiveTest::TearDown();
    }

    std::unique_ptr<ArchiveKeeper> MakeKeeper(KeeperPolicy policy = {}) {
        policy.batch_size = 8;
        auto keeper = std::make_unique<ArchiveKeeper>(ArchivePath(), options_, std::move(policy),
                                                      [this] { return now_ms_; });
        keeper->SetTell([this](const KeeperNotice& notice) { notices_.push_back(notice); });
        return keeper;
    }

    // Beacons first..end-1 of the series, received live and queued for one server.
    void Receive(ArchiveKeeper& keeper, int first, int end) {
        for (int n = first; n < end; ++n) {
            const auto& fields = series_[static_cast<std::size_t>(n)];
            keeper.Add(capture::ExpectedRecord(fields), capture::MakeBeacon(fields),
                       "tnc:127.0.0.1:8001", kNowMs + n, servers_);
        }
    }

    std::vector<KeeperNotice::Kind> Kinds() const {
        std::vector<KeeperNotice::Kind> kinds;
        for (const KeeperNotice& notice : notices_) kinds.push_back(notice.kind);
        return kinds;
    }

    // What the archive holds once the faults are gone, read through a fresh connection.
    std::int64_t ArchivedBeacons() {
        auto archive = OpenArchive();
        return archive ? *archive->CountBeacons({}) : -1;
    }
    std::int64_t QueuedReceptions() {
        auto archive = OpenArchive();
        if (!archive) return -1;
        const auto counts = ForwardQueue(*archive).WaitingCounts();
        std::int64_t waiting = 0;
        for (const ServerQueueCount& count : *counts) waiting += count.waiting;
        return waiting;
    }

    FaultPlan* plan_ = nullptr;
    ArchiveOptions options_;
    std::int64_t now_ms_ = kNowMs;
    std::vector<KeeperNotice> notices_;
    std::vector<capture::BeaconFields> series_;
    const std::vector<std::string> servers_{"https://a.example/tlm"};
};

// A busy or full archive costs no beacon: they wait, the archive is tried again after a
// growing wait, and once it works every beacon is written and queued, told once each way.
TEST_F(KeeperTest, BeaconsWaitThroughAFailureAndAreWrittenWhenItEnds) {
    for (const PassingWriteFault& c : kPassingWriteFaults) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        notices_.clear();
        now_ms_ = kNowMs;
        auto keeper = MakeKeeper();
        ASSERT_FALSE(keeper->Open());
        Receive(*keeper, 0, 5);
        keeper->Flush();

        sql::Database other;
        if (c.write_error == 0) {
            ASSERT_FALSE(other.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
            ASSERT_FALSE(other.Execute("BEGIN EXCLUSIVE"));
        }
        plan_->write_error = c.write_error;
        Receive(*keeper, 5, 30);  // past a batch: the first write fails
        ASSERT_TRUE(keeper->Failing());
        ASSERT_EQ(notices_.size(), 1U);
        EXPECT_EQ(notices_[0].kind, KeeperNotice::Kind::Failed);
        EXPECT_TRUE(notices_[0].error);
        EXPECT_NE(notices_[0].text.find(ArchivePath()), std::string::npos) << notices_[0].text;
        EXPECT_EQ(*keeper->RetryDueMs(), now_ms_ + 1000);

        // Before its wait is over the archive is not asked; after it, a failed try waits longer
        // and is not told again.
        keeper->Flush();
        now_ms_ += 1000;
        keeper->Flush();
        EXPECT_EQ(*keeper->RetryDueMs(), now_ms_ + 2000);
        EXPECT_EQ(notices_.size(), 1U);
        Receive(*keeper, 30, 40);
        EXPECT_EQ(keeper->Waiting(), 35U);

        plan_->write_error = 0;
        if (c.write_error == 0) {
            ASSERT_FALSE(other.Execute("ROLLBACK"));
        }
        now_ms_ += 2000;
        keeper->Flush();
        EXPECT_FALSE(keeper->Failing());
        EXPECT_EQ(keeper->Waiting(), 0U);
        ASSERT_EQ(Kinds(), (std::vector{KeeperNotice::Kind::Failed, KeeperNotice::Kind::Works}));
        EXPECT_NE(notices_[1].text.find("35 beacons"), std::string::npos) << notices_[1].text;
        keeper.reset();
        EXPECT_EQ(ArchivedBeacons(), 40);
        EXPECT_EQ(QueuedReceptions(), 40);
    }
}

// At most max_waiting beacons wait; the oldest beyond them are left to the recording, told
// once, and counted when the archive works again.
TEST_F(KeeperTest, TheWaitingBeaconsAreBounded) {
    KeeperPolicy policy;
    policy.max_waiting = 10;
    auto keeper = MakeKeeper(policy);
    ASSERT_FALSE(keeper->Open());
    plan_->write_error = SQLITE_FULL;
    Receive(*keeper, 0, 25);
    EXPECT_EQ(keeper->Waiting(), 10U);
    EXPECT_EQ(keeper->writer().Dropped(), 15);
    ASSERT_EQ(Kinds(), (std::vector{KeeperNotice::Kind::Failed, KeeperNotice::Kind::Dropped}));

    plan_->write_error = 0;
    keeper->Retry();
    ASSERT_EQ(notices_.size(), 3U);
    EXPECT_EQ(notices_[2].kind, KeeperNotice::Kind::Works);
    EXPECT_NE(notices_[2].text.find("15 beacons older are in the recording only"),
              std::string::npos)
        << notices_[2].text;
    keeper.reset();
    // The newest ten: beacons 15..24.
    auto archive = OpenArchive();
    std::vector<FrameRecord> archived;
    ASSERT_FALSE(archive->VisitBeacons({}, [&](const ArchivedBeacon& beacon) {
        archived.push_back(beacon.record);
        return true;
    }));
    ASSERT_EQ(archived.size(), 10U);
    for (int n = 15; n < 25; ++n) {
        EXPECT_EQ(archived[static_cast<std::size_t>(n - 15)],
                  capture::ExpectedRecord(series_[static_cast<std::size_t>(n)]))
            << "beacon " << n;
    }
}

// An archive that fails at start is opened by a later try; one that can never work is given
// back at once.
TEST_F(KeeperTest, OpeningFailsForAWhileOrForGood) {
    plan_->read_error = SQLITE_IOERR_READ;
    {
        // Made first, so that opening it has something to read.
        auto made = OpenArchive();
    }
    auto keeper = MakeKeeper();
    EXPECT_FALSE(keeper->Open());  // a passing failure is no reason not to start
    EXPECT_EQ(keeper->archive(), nullptr);
    EXPECT_TRUE(keeper->Failing());
    Receive(*keeper, 0, 3);
    plan_->read_error = 0;
    now_ms_ += 1000;
    keeper->Flush();
    ASSERT_NE(keeper->archive(), nullptr);
    EXPECT_EQ(Kinds(), (std::vector{KeeperNotice::Kind::Failed, KeeperNotice::Kind::Opened,
                                    KeeperNotice::Kind::Works}));
    keeper.reset();
    EXPECT_EQ(ArchivedBeacons(), 3);

    Write("notes.sqlite", "shopping list: coax, connectors\n");
    ArchiveKeeper never((folder_ / "notes.sqlite").string());
    const std::optional<ArchiveError> error = never.Open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failure, ArchiveFailure::NotAnArchive);
    EXPECT_TRUE(CanNeverWork(*error));
}

}  // namespace
}  // namespace kestrin::testing_support
