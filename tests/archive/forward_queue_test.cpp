#include "archive/forward_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace kestrin::testing_support {
namespace {

constexpr std::int64_t kLeaseMs = 30000;
constexpr std::int64_t kDayMs = 86400000;

class ForwardQueueTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        archive_ = OpenArchive();
        series_ = capture::MakeBeaconSeries(5, 12);
    }

    // Beacon n of the series received live at `received_ms`, to be sent to both servers.
    void Receive(int n, std::int64_t received_ms,
                 const std::string& station = "tnc:localhost:8001") {
        const auto& fields = series_[static_cast<std::size_t>(n)];
        const capture::BeaconBytes frame = capture::MakeBeacon(fields);
        ArchiveWriter writer(*archive_, 100, FixedClock);
        ASSERT_FALSE(
            writer.Add(capture::ExpectedRecord(fields), frame, station, received_ms, servers_));
        ASSERT_FALSE(writer.Flush());
    }

    std::optional<ForwardEntry> Claim(const std::string& server, const std::string& sender,
                                      std::int64_t now_ms) {
        auto claimed = ForwardQueue(*archive_).Claim(server, sender, now_ms, kLeaseMs);
        EXPECT_TRUE(claimed) << claimed.Error().Message();
        return claimed ? *claimed : std::nullopt;
    }

    std::int64_t Waiting(const std::string& server) {
        const auto counts = ForwardQueue(*archive_).WaitingCounts();
        EXPECT_TRUE(counts);
        if (!counts) return -1;
        for (const ServerQueueCount& count : *counts) {
            if (count.server == server) return count.waiting;
        }
        return 0;
    }

    std::unique_ptr<Archive> archive_;
    std::vector<capture::BeaconFields> series_;
    const std::vector<std::string> servers_{"https://a.example/tlm", "https://b.example/tlm"};
};

TEST_F(ForwardQueueTest, EveryReceptionIsQueuedForEveryServerWithItsFrame) {
    Receive(0, kNowMs);
    Receive(0, kNowMs + 40, "tnc:otherhost:8001");  // the same beacon from a second station
    EXPECT_EQ(*archive_->CountBeacons({}), 1);
    EXPECT_EQ(Waiting(servers_[0]), 2);
    EXPECT_EQ(Waiting(servers_[1]), 2);

    const auto entry = Claim(servers_[1], "station-1", kNowMs + 100);
    ASSERT_TRUE(entry);
    const capture::BeaconBytes frame = capture::MakeBeacon(series_[0]);
    EXPECT_EQ(entry->frame, std::vector<std::uint8_t>(frame.begin() + 1, frame.end()));
    EXPECT_EQ(entry->received_ms, kNowMs);
    EXPECT_EQ(entry->server, servers_[1]);
    EXPECT_EQ(entry->attempts, 0);

    // Beacons from files are not forwarded.
    ArchiveWriter writer(*archive_, 100, FixedClock);
    writer.Add(capture::ExpectedRecord(series_[1]), {}, "log.txt", std::nullopt, servers_);
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(Waiting(servers_[0]), 2);
}

TEST_F(ForwardQueueTest, EntriesGoOldestFirstAndALeaseKeepsOtherSendersOff) {
    Receive(2, kNowMs + 2000);
    Receive(1, kNowMs + 1000);
    Receive(3, kNowMs + 3000);
    const std::int64_t now = kNowMs + 5000;
    const auto first = Claim(servers_[0], "window", now);
    const auto second = Claim(servers_[0], "station", now);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->received_ms, kNowMs + 1000);
    EXPECT_EQ(second->received_ms, kNowMs + 2000);
    // The other server's queue is its own.
    EXPECT_EQ(Claim(servers_[1], "window", now)->received_ms, kNowMs + 1000);

    // The window dies; when its lease runs out the station takes its entry over.
    EXPECT_EQ(Claim(servers_[0], "station", now + kLeaseMs - 1)->received_ms, kNowMs + 3000);
    EXPECT_FALSE(Claim(servers_[0], "station", now + kLeaseMs - 1));
    const auto taken_over = Claim(servers_[0], "station", now + kLeaseMs);
    ASSERT_TRUE(taken_over);
    EXPECT_EQ(taken_over->id, first->id);
}

TEST_F(ForwardQueueTest, AServersAnswerSettlesTheEntry) {
    struct Case {
        const char* what;
        std::optional<int> status;
        ForwardAnswer answer;
    };
    const Case cases[] = {
        {"200 accepted", 200, ForwardAnswer::Accepted},
        {"204 accepted", 204, ForwardAnswer::Accepted},
        {"500 server error", 500, ForwardAnswer::RetryLater},
        {"503 unavailable", 503, ForwardAnswer::RetryLater},
        {"408 request timeout", 408, ForwardAnswer::RetryLater},
        {"429 too many requests", 429, ForwardAnswer::RetryLater},
        {"a timeout or no network", std::nullopt, ForwardAnswer::RetryLater},
        {"400 bad request", 400, ForwardAnswer::Refused},
        {"404 not found", 404, ForwardAnswer::Refused},
        {"413 too large", 413, ForwardAnswer::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClassifyAnswer(c.status), c.answer);
    }

    Receive(0, kNowMs);
    Receive(1, kNowMs + 1);
    ForwardQueue queue(*archive_);
    const std::int64_t now = kNowMs + 10;
    const auto accepted = Claim(servers_[0], "station", now);
    ASSERT_FALSE(queue.Settle(*accepted, ForwardAnswer::Accepted, now));
    const auto refused = Claim(servers_[0], "station", now);
    ASSERT_FALSE(queue.Settle(*refused, ForwardAnswer::Refused, now));
    EXPECT_EQ(Waiting(servers_[0]), 0);

    // A retry waits 1 s, then 2 s, ... and is sent again by whoever asks then.
    const auto retried = Claim(servers_[1], "station", now);
    ASSERT_FALSE(queue.Settle(*retried, ForwardAnswer::RetryLater, now));
    EXPECT_EQ(Claim(servers_[1], "station", now + 999)->received_ms, kNowMs + 1);  // the other one
    EXPECT_FALSE(Claim(servers_[1], "window", now + 999));
    const auto again = Claim(servers_[1], "window", now + 1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, retried->id);
    EXPECT_EQ(again->attempts, 1);
    ASSERT_FALSE(queue.Settle(*again, ForwardAnswer::RetryLater, now + 1000));
    EXPECT_FALSE(Claim(servers_[1], "window", now + 2999));
    EXPECT_EQ(Claim(servers_[1], "window", now + 3000)->attempts, 2);
}

TEST_F(ForwardQueueTest, ClaimingTheOldestHoldsTheLineBehindAnEntryThatWaits) {
    Receive(0, kNowMs);
    Receive(1, kNowMs + 1);
    Receive(2, kNowMs + 2);
    ForwardQueue queue(*archive_);
    const std::string& server = servers_[0];
    const std::int64_t now = kNowMs + 10;

    auto first = queue.ClaimOldest(server, "station", now, kLeaseMs);
    ASSERT_TRUE(first && first->entry);
    EXPECT_EQ(first->entry->received_ms, kNowMs);
    ASSERT_FALSE(queue.Settle(*first->entry, ForwardAnswer::RetryLater, now));

    // The failed one waits 1 s, and the newer ones wait behind it, unlike with Claim.
    auto waiting = queue.ClaimOldest(server, "station", now + 999, kLeaseMs);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->entry);
    EXPECT_EQ(waiting->due_ms, now + 1000);
    auto due = queue.ClaimOldest(server, "station", now + 1000, kLeaseMs);
    ASSERT_TRUE(due && due->entry);
    EXPECT_EQ(due->entry->id, first->entry->id);
    EXPECT_EQ(due->entry->attempts, 1);

    // An entry leased to another living sender is passed over, as Claim does.
    auto next = queue.ClaimOldest(server, "window", now + 1000, kLeaseMs);
    ASSERT_TRUE(next && next->entry);
    EXPECT_EQ(next->entry->received_ms, kNowMs + 1);
    ASSERT_FALSE(queue.Settle(*due->entry, ForwardAnswer::Accepted, now + 1000));
    ASSERT_FALSE(queue.Settle(*next->entry, ForwardAnswer::Accepted, now + 1000));
    auto last = queue.ClaimOldest(server, "window", now + 1000, kLeaseMs);
    ASSERT_TRUE(last && last->entry);
    EXPECT_EQ(last->entry->received_ms, kNowMs + 2);

    // Nothing free: neither an entry nor a time.
    auto none = queue.ClaimOldest(server, "station", now + 1000, kLeaseMs);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->entry);
    EXPECT_FALSE(none->due_ms);
}

TEST(RetryDelay, DoublesFromOneSecondToFiveMinutes) {
    const std::pair<int, std::int64_t> cases[] = {{1, 1000},   {2, 2000},    {3, 4000},
                                                  {9, 256000}, {10, 300000}, {40, 300000}};
    for (const auto& [attempts, delay_ms] : cases) {
        EXPECT_EQ(RetryDelayMs(attempts), delay_ms) << attempts << " attempts";
    }
}

TEST_F(ForwardQueueTest, OldEntriesAreDroppedAndTheQueueOutlivesARestart) {
    Receive(0, kNowMs - 8 * kDayMs);
    Receive(1, kNowMs - 7 * kDayMs);  // exactly seven days: kept
    Receive(2, kNowMs - kDayMs);
    archive_.reset();
    archive_ = OpenArchive();

    auto dropped = ForwardQueue(*archive_).DropOlderThan(kNowMs, kDefaultForwardMaxAgeDays);
    ASSERT_TRUE(dropped);
    ASSERT_EQ(dropped->size(), 2U);  // one per server
    EXPECT_EQ((*dropped)[0].received_ms, kNowMs - 8 * kDayMs);
    EXPECT_EQ(Waiting(servers_[0]), 2);
    EXPECT_EQ(Waiting(servers_[1]), 2);
    EXPECT_EQ(Claim(servers_[0], "station", kNowMs)->received_ms, kNowMs - 7 * kDayMs);
}

}  // namespace
}  // namespace kestrin::testing_support
