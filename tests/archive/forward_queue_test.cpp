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

    // The queue as a sender sees it, with "dead" the only sender whose process is gone.
    ForwardQueue Queue() {
        return ForwardQueue(*archive_, [](std::string_view sender) { return sender == "dead"; });
    }

    ForwardClaim ClaimOldest(const std::string& server, const std::string& sender,
                             std::int64_t now_ms) {
        auto claimed = Queue().ClaimOldest(server, sender, now_ms, kLeaseMs);
        EXPECT_TRUE(claimed) << claimed.Error().Message();
        return claimed ? *claimed : ForwardClaim{};
    }

    std::optional<ForwardEntry> Claim(const std::string& server, const std::string& sender,
                                      std::int64_t now_ms) {
        return ClaimOldest(server, sender, now_ms).entry;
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

TEST_F(ForwardQueueTest, OneSenderAtATimeHoldsAServersQueueAndSendsItOldestFirst) {
    Receive(2, kNowMs + 2000);
    Receive(1, kNowMs + 1000);
    Receive(3, kNowMs + 3000);
    const std::int64_t now = kNowMs + 5000;
    const auto first = Claim(servers_[0], "window", now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->received_ms, kNowMs + 1000);
    // While the window's request is on its way the station sends nothing to that server, not
    // even a newer entry, which could arrive first.
    const ForwardClaim busy = ClaimOldest(servers_[0], "station", now + 10);
    EXPECT_FALSE(busy.entry);
    EXPECT_EQ(busy.busy_until_ms, now + kLeaseMs);
    EXPECT_EQ(busy.holder, "window");
    // The other server's queue is its own.
    EXPECT_EQ(Claim(servers_[1], "station", now)->received_ms, kNowMs + 1000);

    // The holder goes on in order, each claim renewing its lease.
    ASSERT_FALSE(Queue().Settle(*first, ForwardAnswer::Accepted, now + 100));
    const auto second = Claim(servers_[0], "window", now + 100);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->received_ms, kNowMs + 2000);
    EXPECT_EQ(ClaimOldest(servers_[0], "station", now + 200).busy_until_ms, now + 100 + kLeaseMs);

    // The window dies elsewhere (it is not known to be gone): when its lease runs out the
    // station takes the queue over and sends the entry that was on its way again first.
    EXPECT_FALSE(Claim(servers_[0], "station", now + 100 + kLeaseMs - 1));
    const auto taken_over = Claim(servers_[0], "station", now + 100 + kLeaseMs);
    ASSERT_TRUE(taken_over);
    EXPECT_EQ(taken_over->id, second->id);
}

TEST_F(ForwardQueueTest, TheQueueIsFreeWhenItsHolderHasNothingToSendOrLetsItGo) {
    Receive(1, kNowMs + 1000);
    Receive(2, kNowMs + 2000);
    const std::int64_t now = kNowMs + 5000;
    const auto first = Claim(servers_[0], "window", now);
    ASSERT_TRUE(first);
    // Released by another name nothing changes; by its holder the station goes on at once.
    ASSERT_FALSE(Queue().Release(servers_[0], "station"));
    EXPECT_TRUE(ClaimOldest(servers_[0], "station", now).busy_until_ms);
    ASSERT_FALSE(Queue().Release(servers_[0], "window"));
    const auto second = Claim(servers_[0], "station", now);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);

    // A holder that finds nothing more leaves the queue free.
    ASSERT_FALSE(Queue().Settle(*second, ForwardAnswer::Accepted, now));
    const auto third = Claim(servers_[0], "station", now);
    ASSERT_TRUE(third);
    ASSERT_FALSE(Queue().Settle(*third, ForwardAnswer::Accepted, now));
    const ForwardClaim none = ClaimOldest(servers_[0], "station", now);
    EXPECT_FALSE(none.entry);
    EXPECT_FALSE(none.busy_until_ms);
    Receive(3, kNowMs + 3000);
    EXPECT_TRUE(Claim(servers_[0], "window", now));
}

TEST_F(ForwardQueueTest, AQueueHeldByASenderThatIsGoneIsTakenBackAtOnce) {
    Receive(1, kNowMs + 1000);
    Receive(2, kNowMs + 2000);
    const std::int64_t now = kNowMs + 5000;
    const auto in_flight = Claim(servers_[0], "dead", now);
    ASSERT_TRUE(in_flight);
    // Killed while sending: the next start takes the queue back without waiting for the lease,
    // and the entry that was on its way goes first, before every newer one.
    const ForwardClaim claim = ClaimOldest(servers_[0], "station", now + 1);
    ASSERT_TRUE(claim.entry);
    EXPECT_EQ(claim.entry->id, in_flight->id);
    EXPECT_EQ(claim.taken_from, "dead");
    EXPECT_EQ(ClaimOldest(servers_[0], "window", now + 2).holder, "station");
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
    ForwardQueue queue = Queue();
    const std::int64_t now = kNowMs + 10;
    const auto accepted = Claim(servers_[0], "station", now);
    ASSERT_FALSE(queue.Settle(*accepted, ForwardAnswer::Accepted, now));
    const auto refused = Claim(servers_[0], "station", now);
    ASSERT_FALSE(queue.Settle(*refused, ForwardAnswer::Refused, now));
    EXPECT_EQ(Waiting(servers_[0]), 0);

    // A retry waits 1 s, then 2 s, ... and is sent again by whoever asks then.
    const auto retried = Claim(servers_[1], "station", now);
    ASSERT_FALSE(queue.Settle(*retried, ForwardAnswer::RetryLater, now));
    // The sender asks on, finds the oldest waiting and leaves the queue free until it is due.
    EXPECT_EQ(ClaimOldest(servers_[1], "station", now).due_ms, now + 1000);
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
    ForwardQueue queue = Queue();
    const std::string& server = servers_[0];
    const std::int64_t now = kNowMs + 10;

    auto first = queue.ClaimOldest(server, "station", now, kLeaseMs);
    ASSERT_TRUE(first && first->entry);
    EXPECT_EQ(first->entry->received_ms, kNowMs);
    ASSERT_FALSE(queue.Settle(*first->entry, ForwardAnswer::RetryLater, now));

    // The failed one waits 1 s, and the newer ones wait behind it.
    auto waiting = queue.ClaimOldest(server, "station", now + 999, kLeaseMs);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->entry);
    EXPECT_EQ(waiting->due_ms, now + 1000);
    auto due = queue.ClaimOldest(server, "station", now + 1000, kLeaseMs);
    ASSERT_TRUE(due && due->entry);
    EXPECT_EQ(due->entry->id, first->entry->id);
    EXPECT_EQ(due->entry->attempts, 1);

    ASSERT_FALSE(queue.Settle(*due->entry, ForwardAnswer::Accepted, now + 1000));
    auto next = queue.ClaimOldest(server, "station", now + 1000, kLeaseMs);
    ASSERT_TRUE(next && next->entry);
    EXPECT_EQ(next->entry->received_ms, kNowMs + 1);
    ASSERT_FALSE(queue.Settle(*next->entry, ForwardAnswer::Accepted, now + 1000));
    auto last = queue.ClaimOldest(server, "station", now + 1000, kLeaseMs);
    ASSERT_TRUE(last && last->entry);
    EXPECT_EQ(last->entry->received_ms, kNowMs + 2);

    ASSERT_FALSE(queue.Settle(*last->entry, ForwardAnswer::Accepted, now + 1000));
    // Nothing waits: neither an entry nor a time.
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
