#include "archive/forward_queue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/sql.h"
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
        auto claimed = Queue().ClaimOldest(server, sender, now_ms, kLeaseMs, standings_[server]);
        EXPECT_TRUE(claimed) << claimed.Error().Message();
        return claimed ? *claimed : ForwardClaim{};
    }

    std::optional<ForwardEntry> Claim(const std::string& server, const std::string& sender,
                                      std::int64_t now_ms) {
        return ClaimOldest(server, sender, now_ms).entry;
    }

    // Settles the answer to `entry` as the sender does, with its standing for the server.
    ForwardSettled Settle(const ForwardEntry& entry, ForwardAnswer answer, std::int64_t now_ms,
                          const std::string& text = "the answer") {
        auto settled = Queue().Settle(standings_[entry.server], entry, answer, text, now_ms);
        EXPECT_TRUE(settled) << settled.Error().Message();
        return settled ? *settled : ForwardSettled{};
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
    std::map<std::string, ServerStanding> standings_;  // the sender's, per server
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
    Settle(*first, ForwardAnswer::Accepted, now + 100);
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
    Settle(*second, ForwardAnswer::Accepted, now);
    const auto third = Claim(servers_[0], "station", now);
    ASSERT_TRUE(third);
    Settle(*third, ForwardAnswer::Accepted, now);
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

TEST(ForwardAnswer, TellsATakenAFailedARefusedFrameAndAWrongServer) {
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
        {"302 a redirect, never followed", 302, ForwardAnswer::RetryLater},
        {"400 bad request", 400, ForwardAnswer::Refused},
        {"413 too large", 413, ForwardAnswer::Refused},
        {"422 unprocessable", 422, ForwardAnswer::Refused},
        {"401 unauthorized", 401, ForwardAnswer::RefusesAll},
        {"403 forbidden", 403, ForwardAnswer::RefusesAll},
        {"404 not found", 404, ForwardAnswer::RefusesAll},
        {"405 method not allowed", 405, ForwardAnswer::RefusesAll},
        {"410 gone", 410, ForwardAnswer::RefusesAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClassifyAnswer(c.status), c.answer);
    }
}

TEST(ForwardAnswer, ItsStartIsQuotedOnOneLineAndCutWhole) {
    const std::pair<std::string, std::string> cases[] = {
        {"Not Found", "Not Found"},
        {"", ""},
        {"  <html>\r\n  <h1>404</h1>\n</html>\n", "<html> <h1>404</h1> </html>"},
        {std::string(70, 'x'), std::string(60, 'x') + "..."},
        // A two-byte character that does not fit whole is left out, not cut in two.
        {std::string(59, 'x') + "\xc3\xa9z", std::string(59, 'x') + "..."},
        {std::string(58, 'x') + "\xc3\xa9z", std::string(58, 'x') + "\xc3\xa9..."},
    };
    for (const auto& [body, start] : cases) {
        EXPECT_EQ(AnswerStart(body), start) << body;
    }
}

TEST_F(ForwardQueueTest, TakenEntriesGoAndAFailingServersRetriesWaitEveryDoublingToTheLimit) {
    Receive(0, kNowMs);
    Receive(1, kNowMs + 1);
    std::int64_t now = kNowMs + 10;
    const auto accepted = Claim(servers_[0], "station", now);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(Settle(*accepted, ForwardAnswer::Accepted, now).removed, 1);
    EXPECT_EQ(Waiting(servers_[0]), 1);

    // Each failed try waits twice as long as the one before, up to five minutes, and the
    // entry is sent again, by whoever asks, only once its wait is over.
    const std::int64_t waits_ms[] = {1000,  2000,   4000,   8000,   16000,  32000,
                                     64000, 128000, 256000, 300000, 300000, 300000};
    std::int64_t id = 0;
    int tries = 0;
    for (const std::int64_t wait_ms : waits_ms) {
        SCOPED_TRACE(tries);
        // Whoever asks once the wait is over sends it.
        const std::string sender = tries % 2 == 0 ? "station" : "window";
        const auto retried = Claim(servers_[1], sender, now);
        ASSERT_TRUE(retried);
        if (tries == 0) id = retried->id;
        EXPECT_EQ(retried->id, id);
        EXPECT_EQ(retried->attempts, tries);
        const ForwardSettled settled = Settle(*retried, ForwardAnswer::RetryLater, now);
        EXPECT_EQ(settled.retry_in_ms, wait_ms);
        EXPECT_EQ(settled.removed, 0);
        // The sender asks on, finds the oldest waiting and leaves the queue free until it is due.
        const ForwardClaim waiting = ClaimOldest(servers_[1], sender, now);
        EXPECT_FALSE(waiting.entry);
        EXPECT_EQ(waiting.due_ms, now + wait_ms);
        EXPECT_FALSE(Claim(servers_[1], "window", now + wait_ms - 1));
        EXPECT_FALSE(Claim(servers_[1], "station", now + wait_ms - 1));
        now += wait_ms;
        ++tries;
    }
    // Taken at last: told as a recovery.
    const auto taken = Claim(servers_[1], "station", now);
    ASSERT_TRUE(taken);
    const ForwardSettled settled = Settle(*taken, ForwardAnswer::Accepted, now);
    EXPECT_TRUE(settled.recovered);
    EXPECT_TRUE(settled.dropped.empty());
    EXPECT_EQ(Waiting(servers_[1]), 1);  // the newer one
}

TEST_F(ForwardQueueTest, ARefusedFrameIsDroppedOnlyWhenTheServerTakesTheNextOne) {
    for (int n = 0; n < 4; ++n) Receive(n, kNowMs + n);
    const std::string& server = servers_[0];
    const std::int64_t now = kNowMs + 10;
    const auto refused = Claim(server, "station", now);
    ASSERT_TRUE(refused);
    ForwardSettled settled = Settle(*refused, ForwardAnswer::Refused, now, "400 Bad Request");
    EXPECT_EQ(settled.removed, 0);
    EXPECT_FALSE(settled.retry_in_ms);
    EXPECT_EQ(Waiting(server), 4);  // kept until the next answer tells

    // The next is sent at once; a failure there keeps the refused one held back meanwhile.
    const auto next = Claim(server, "station", now);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received_ms, kNowMs + 1);
    EXPECT_EQ(Settle(*next, ForwardAnswer::RetryLater, now).retry_in_ms, 1000);
    EXPECT_EQ(ClaimOldest(server, "station", now).due_ms, now + 1000);
    const auto again = Claim(server, "station", now + 1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, next->id);

    // Taken: the server refused the first frame for itself, which goes with its answer.
    settled = Settle(*again, ForwardAnswer::Accepted, now + 1000);
    ASSERT_EQ(settled.dropped.size(), 1U);
    EXPECT_EQ(settled.dropped[0].entry.id, refused->id);
    EXPECT_EQ(settled.dropped[0].answer, "400 Bad Request");
    EXPECT_EQ(settled.removed, 2);
    EXPECT_EQ(Waiting(server), 2);
    EXPECT_EQ(Claim(server, "station", now + 1000)->received_ms, kNowMs + 2);
    // The other server's queue knows nothing of it.
    EXPECT_EQ(Waiting(servers_[1]), 4);
}

// A wrong URL or account: a 404 at once, or refusals of three frames in a row. Every frame
// stays queued and the oldest waits as for a server that is down, told once.
TEST_F(ForwardQueueTest, AServerThatRefusesEveryFrameKeepsThemAllAndWaitsAsWhenDown) {
    struct Case {
        const char* what;
        ForwardAnswer answer;
        int refusals_per_round;  // frames refused before the server is known to refuse all
    };
    const Case cases[] = {
        {"404 Not Found", ForwardAnswer::RefusesAll, 1},
        {"400 Bad Request, three in a row", ForwardAnswer::Refused, kRefusalsOfEveryFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        archive_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        archive_ = OpenArchive();
        standings_.clear();
        for (int n = 0; n < 4; ++n) Receive(n, kNowMs + n);
        const std::string& server = servers_[0];
        std::int64_t now = kNowMs + 10;
        const std::int64_t waits_ms[] = {1000, 2000, 4000};
        for (std::size_t round = 0; round < std::size(waits_ms); ++round) {
            SCOPED_TRACE(round);
            ForwardSettled settled;
            for (int n = 0; n < c.refusals_per_round; ++n) {
                const auto sent = Claim(server, "station", now);
                ASSERT_TRUE(sent);
                EXPECT_EQ(sent->received_ms, kNowMs + n);  // oldest first, every round
                settled = Settle(*sent, c.answer, now, c.what);
            }
            EXPECT_EQ(settled.refuses_all_now, round == 0);  // told once
            EXPECT_EQ(settled.retry_in_ms, waits_ms[round]);
            EXPECT_TRUE(settled.dropped.empty());
            EXPECT_EQ(Waiting(server), 4);
            EXPECT_EQ(ClaimOldest(server, "station", now).due_ms, now + waits_ms[round]);
            now += waits_ms[round];
        }
        // The URL was put right: every frame goes, oldest first, and none was dropped.
        const auto first = Claim(server, "station", now);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->received_ms, kNowMs);
        const ForwardSettled settled = Settle(*first, ForwardAnswer::Accepted, now);
        EXPECT_TRUE(settled.recovered);
        EXPECT_TRUE(settled.dropped.empty());
        EXPECT_EQ(Waiting(server), 3);
        EXPECT_EQ(Claim(server, "station", now)->received_ms, kNowMs + 1);
    }
}

TEST_F(ForwardQueueTest, AnAnswerTheArchiveCouldNotRecordChangesNothingAndIsSettledAgain) {
    ArchiveOptions options;
    options.busy_timeout = std::chrono::milliseconds(0);
    archive_.reset();
    archive_ = OpenArchive(options);
    Receive(0, kNowMs);
    Receive(1, kNowMs + 1);
    const std::string& server = servers_[0];
    const std::int64_t now = kNowMs + 10;
    const auto refused = Claim(server, "station", now);
    ASSERT_TRUE(refused);
    Settle(*refused, ForwardAnswer::Refused, now);
    const auto taken = Claim(server, "station", now);
    ASSERT_TRUE(taken);

    sql::Database other;  // another program holds the archive
    ASSERT_FALSE(other.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
    ASSERT_FALSE(other.Execute("BEGIN IMMEDIATE"));
    const ServerStanding before = standings_[server];
    EXPECT_FALSE(Queue().Settle(standings_[server], *taken, ForwardAnswer::Accepted, "", now));
    EXPECT_EQ(standings_[server].refused.size(), before.refused.size());
    ASSERT_FALSE(other.Execute("ROLLBACK"));

    const ForwardSettled settled = Settle(*taken, ForwardAnswer::Accepted, now);
    ASSERT_EQ(settled.dropped.size(), 1U);
    EXPECT_EQ(settled.dropped[0].entry.id, refused->id);
    EXPECT_EQ(Waiting(server), 0);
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
