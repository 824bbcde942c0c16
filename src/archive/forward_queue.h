#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

// The queue of receptions waiting to be forwarded to telemetry servers. It lives in the archive,
// so it survives restarts, and programs sharing the archive share it: a sender claims an entry
// with a lease before it sends, and an entry whose sender died is taken over when its lease
// runs out. Entries are added by ArchiveWriter, in the transaction that archives the beacon.
// Every time is a parameter, in Unix milliseconds.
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
    std::optional<ForwardEntry> entry;  // claimed
    // Nothing claimed: when the oldest free entry is due; none when no entry is free.
    std::optional<std::int64_t> due_ms;
};

// What a server's answer means for the entry sent.
enum class ForwardAnswer {
    Accepted,    // 2xx: done, removed
    RetryLater,  // 5xx, 408, 429, a timeout or no network: waits and is sent again
    Refused,     // any other 4xx: the server will never take it, dropped
};

// `http_status` none for a timeout or no network.
ForwardAnswer ClassifyAnswer(std::optional<int> http_status);

// The wait before the next try after `attempts` failed sends: 1 s, doubling, at most 5 min.
std::int64_t RetryDelayMs(int attempts);

class ForwardQueue {
  public:
    explicit ForwardQueue(Archive& archive) : archive_(archive) {}

    // The oldest entry for `server` that is due and not leased to a living sender, now leased
    // to `sender` until now_ms + lease_ms; none when nothing is waiting.
    ArchiveResult<std::optional<ForwardEntry>> Claim(std::string_view server,
                                                     std::string_view sender, std::int64_t now_ms,
                                                     std::int64_t lease_ms);
    // For a sender that keeps a server's entries in the order received: the oldest entry for
    // `server` not leased to a living sender, leased to `sender` as Claim does when it is due;
    // when it is not yet due (it waits after a failed send) nothing is claimed, so no newer
    // entry overtakes it, and the time it is due is given.
    ArchiveResult<ForwardClaim> ClaimOldest(std::string_view server, std::string_view sender,
                                            std::int64_t now_ms, std::int64_t lease_ms);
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
    // The first free entry in order, of those due or (`due_only` false) of all.
    ArchiveResult<ForwardClaim> ClaimFirst(std::string_view server, std::string_view sender,
                                           std::int64_t now_ms, std::int64_t lease_ms,
                                           bool due_only);

    Archive& archive_;
};

}  // namespace kestrin
