#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

// The queue of receptions waiting to be forwarded to telemetry servers. It lives in the archive,
// so it survives restarts, and programs sharing the archive share it: a sender leases a server's
// queue before it sends, so that one sender at a time sends to each server and every server gets
// its frames oldest first, whichever programs run. A lease whose sender died is taken back at
// once when the sender was a process of this machine, else when the lease runs out. Entries are
// added by ArchiveWriter, in the transaction that archives the beacon. Every time is a
// parameter, in Unix milliseconds.
namespace kestrin {

inline constexpr int kDefaultForwardMaxAgeDays = 7;

struct ForwardEntry {
    std::int64_t id = 0;
    std::string server;
    std::int64_t beacon_id = 0;
    std::vector<std::uint8_t> frame;  // bytes 2..145 of the beacon, as received
    std::int64_t received_ms = 0;
    int attempts = 0;  // failed sends so far
};

struct ServerQueueCount {
    std::string server;
    std::int64_t waiting = 0;
};

// What ClaimOldest found.
struct ForwardClaim {
    std::optional<ForwardEntry> entry;  // claimed: the server's queue is leased to the sender
    // Nothing claimed as the oldest entry waits after a failed send: when it is due. Neither
    // this nor `busy_until_ms`: nothing waits.
    std::optional<std::int64_t> due_ms;
    // Nothing claimed as another living sender holds the server's queue: until when, and who.
    std::optional<std::int64_t> busy_until_ms;
    std::string holder;
    // The sender whose lease was taken back because its process is gone; empty for none.
    std::string taken_from;
};

// Whether the sender a lease names is gone; SenderGone asks the system.
using SenderCheck = std::function<bool(std::string_view sender)>;

// What a server's answer means for the entry sent.
enum class ForwardAnswer {
    Accepted,    // 2xx: done, removed
    RetryLater,  // 5xx, 408, 429, a timeout or no network: waits and is sent again
    // Another 4xx: the server refuses this frame, or every frame; the next frames tell which.
    Refused,
    // 401, 403, 404, 405, 410: the URL or the account is wrong, whatever the frame.
    RefusesAll,
};

// `http_status` none for a timeout or no network.
ForwardAnswer ClassifyAnswer(std::optional<int> http_status);

// Refusals in a row that tell a server refusing every frame rather than some frames.
inline constexpr int kRefusalsOfEveryFrame = 3;

// `first_ms` after the first failed try, doubling with each further one, at most `longest_ms`.
std::int64_t DoublingDelayMs(int tries, std::int64_t first_ms, std::int64_t longest_ms);

// The wait before the next try after `attempts` failed sends: 1 s, doubling, at most 5 min.
std::int64_t RetryDelayMs(int attempts);
using RetryDelay = std::function<std::int64_t(int attempts)>;

// The start of a server's answer for a log line: blanks and control characters made single
// spaces, cut to about `most` bytes (never inside a UTF-8 character), "..." marking a cut.
std::string AnswerStart(std::string_view body, std::size_t most = 60);

// What a sender keeps of one server between answers. A refused frame stays queued until the
// server takes a later one (then it is dropped) or refuses enough in a row to show it refuses
// every frame (then they all wait, as for a server that is down).
struct ServerStanding {
    struct Refusal {
        ForwardEntry entry;
        std::string answer;  // as the log tells it
    };
    std::vector<Refusal> refused;  // in a row, oldest first; never sent again meanwhile
    bool failing = false;          // the last answer failed or refused every frame
    bool refuses_all = false;      // told as refusing every frame, until it takes one
};

// What settling an answer did, for the sender's log.
struct ForwardSettled {
    std::vector<ServerStanding::Refusal> dropped;  // refused, and the server took a later one
    std::int64_t removed = 0;                      // entries gone from the queue
    // The server's oldest entry is sent again this long from now (a failure, or every frame
    // refused).
    std::optional<std::int64_t> retry_in_ms;
    bool refuses_all_now = false;  // the server has just shown it refuses every frame
    bool recovered = false;        // it takes frames again after failing or refusing all
};

class ForwardQueue {
  public:
    explicit ForwardQueue(Archive& archive, SenderCheck gone = DefaultSenderCheck(),
                          RetryDelay retry_delay = RetryDelayMs)
        : archive_(archive), gone_(std::move(gone)), retry_delay_(std::move(retry_delay)) {}

    static SenderCheck DefaultSenderCheck();

    // For `sender`, which keeps a server's entries in the order received: the oldest entry for
    // `server` when it is due and no other living sender holds the server's queue; the queue is
    // then leased to `sender` until now_ms + lease_ms (a claim renews the lease). When the
    // oldest entry waits after a failed send nothing is claimed, so no newer one overtakes it,
    // and the time it is due is given. The queue is left free whenever nothing is claimed.
    // The entries the standing holds as refused are passed over: the sender waits for the
    // answer to a later one.
    ArchiveResult<ForwardClaim> ClaimOldest(std::string_view server, std::string_view sender,
                                            std::int64_t now_ms, std::int64_t lease_ms,
                                            const ServerStanding& standing = {});
    // Frees the server's queue when `sender` holds it, for the next sender to go on at once.
    std::optional<ArchiveError> Release(std::string_view server, std::string_view sender);
    // Applies the server's answer to the claimed entry and to the server's standing, the one
    // way every sender settles: a taken entry is removed with the refused ones before it; a
    // failed one waits the retry delay of its attempts; a refused one is held back for the
    // next frame to tell, until kRefusalsOfEveryFrame in a row or a RefusesAll answer show a
    // server that refuses every frame: then the oldest refused waits the retry delay of its
    // attempts, and the others behind it. The standing changes only when the archive took it
    // all, so a failed settle is simply done again. `answer_text` is what the log shows.
    ArchiveResult<ForwardSettled> Settle(ServerStanding& standing, const ForwardEntry& entry,
                                         ForwardAnswer answer, std::string_view answer_text,
                                         std::int64_t now_ms);
    // Sets the entry to be sent again at `next_try_ms`, counting a failed try.
    std::optional<ArchiveError> Reschedule(std::int64_t entry_id, std::int64_t next_try_ms);

    // Drops the entries received more than max_age_days before now; gives them, for the log.
    ArchiveResult<std::vector<ForwardEntry>> DropOlderThan(std::int64_t now_ms, int max_age_days);
    // Entries waiting per server, servers by name, those with none left out.
    ArchiveResult<std::vector<ServerQueueCount>> WaitingCounts();

  private:
    std::optional<ArchiveError> Remove(std::int64_t entry_id);

    Archive& archive_;
    SenderCheck gone_;
    RetryDelay retry_delay_;
};

}  // namespace kestrin
