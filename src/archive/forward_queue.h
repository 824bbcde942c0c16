#pragma once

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
    Refused,     // any other 4xx: the server will never take it, dropped
};

// `http_status` none for a timeout or no network.
ForwardAnswer ClassifyAnswer(std::optional<int> http_status);

// `first_ms` after the first failed try, doubling with each further one, at most `longest_ms`.
std::int64_t DoublingDelayMs(int tries, std::int64_t first_ms, std::int64_t longest_ms);

// The wait before the next try after `attempts` failed sends: 1 s, doubling, at most 5 min.
std::int64_t RetryDelayMs(int attempts);

class ForwardQueue {
  public:
    explicit ForwardQueue(Archive& archive, SenderCheck gone = DefaultSenderCheck())
        : archive_(archive), gone_(std::move(gone)) {}

    // For `sender`, which keeps a server's entries in the order received: the oldest entry for
    // `server` when it is due and no other living sender holds the server's queue; the queue is
    // then leased to `sender` until now_ms + lease_ms (a claim renews the lease). When the
    // oldest entry waits after a failed send nothing is claimed, so no newer one overtakes it,
    // and the time it is due is given. The queue is left free whenever nothing is claimed.
    ArchiveResult<ForwardClaim> ClaimOldest(std::string_view server, std::string_view sender,
                                            std::int64_t now_ms, std::int64_t lease_ms);
    // Frees the server's queue when `sender` holds it, for the next sender to go on at once.
    std::optional<ArchiveError> Release(std::string_view server, std::string_view sender);
    // Applies the server's answer to a claimed entry: removes it, or sets it to wait
    // RetryDelayMs(attempts) from now.
    std::optional<ArchiveError> Settle(const ForwardEntry& entry, ForwardAnswer answer,
                                       std::int64_t now_ms);
    // The same steps one by one.
    std::optional<ArchiveError> Remove(std::int64_t entry_id);
    std::optional<ArchiveError> Reschedule(std::int64_t entry_id, std::int64_t next_try_ms);

    // Drops the entries received more than max_age_days before now; gives them, for the log.
    ArchiveResult<std::vector<ForwardEntry>> DropOlderThan(std::int64_t now_ms, int max_age_days);
    // Entries waiting per server, servers by name, those with none left out.
    ArchiveResult<std::vector<ServerQueueCount>> WaitingCounts();

  private:
    static SenderCheck DefaultSenderCheck();

    Archive& archive_;
    SenderCheck gone_;
};

}  // namespace kestrin
