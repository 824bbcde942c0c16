#include "archive/forward_queue.h"

#include <algorithm>

#include "archive/sender_process.h"

namespace kestrin {

namespace {

constexpr std::int64_t kFirstRetryMs = 1000;
constexpr std::int64_t kLongestRetryMs = 5 * 60 * 1000;
constexpr std::int64_t kMsPerDay = 24 * 60 * 60 * 1000;

constexpr std::string_view kEntryColumns =
    "e.id, s.name, e.beacon_id, e.frame, e.received_ms, e.attempts";

ForwardEntry ReadEntry(const sql::Statement& row) {
    ForwardEntry entry;
    entry.id = row.Int64(0);
    entry.server = row.Text(1);
    entry.beacon_id = row.Int64(2);
    const std::span<const std::uint8_t> frame = row.Blob(3);
    entry.frame.assign(frame.begin(), frame.end());
    entry.received_ms = row.Int64(4);
    entry.attempts = static_cast<int>(row.Int64(5));
    return entry;
}

}  // namespace

ForwardAnswer ClassifyAnswer(std::optional<int> http_status) {
    if (!http_status) return ForwardAnswer::RetryLater;
    const int status = *http_status;
    if (status >= 200 && status <= 299) return ForwardAnswer::Accepted;
    if (status == 408 || status == 429) return ForwardAnswer::RetryLater;
    if (status >= 400 && status <= 499) return ForwardAnswer::Refused;
    return ForwardAnswer::RetryLater;  // 5xx, and answers no server should give
}

std::int64_t DoublingDelayMs(int tries, std::int64_t first_ms, std::int64_t longest_ms) {
    std::int64_t delay = first_ms;
    for (int n = 1; n < tries && delay < longest_ms; ++n) delay *= 2;
    return std::min(delay, longest_ms);
}

std::int64_t RetryDelayMs(int attempts) {
    return DoublingDelayMs(attempts, kFirstRetryMs, kLongestRetryMs);
}

SenderCheck ForwardQueue::DefaultSenderCheck() {
    return [](std::string_view sender) { return SenderGone(sender); };
}

ArchiveResult<ForwardClaim> ForwardQueue::ClaimOldest(std::string_view server,
                                                      std::string_view sender, std::int64_t now_ms,
                                                      std::int64_t lease_ms) {
    sql::Database& database = archive_.Database();
    // The write lock first, so two senders never both find the queue free.
    sql::Transaction transaction;
    if (auto error = transaction.Begin(database)) return archive_.ErrorOf(*error);
    sql::Statement lease_of;
    if (auto error = lease_of.Prepare(database,
                                      "SELECT id, lease_owner, lease_until_ms FROM "
                                      "forward_server WHERE name = ?")) {
        return archive_.ErrorOf(*error);
    }
    lease_of.BindText(1, server);
    ForwardClaim claim;
    if (!lease_of.Step()) {
        if (auto error = lease_of.Failure()) return archive_.ErrorOf(*error);
        return claim;  // nothing was ever queued for it
    }
    const std::int64_t server_id = lease_of.Int64(0);
    const std::string holder(lease_of.IsNull(1) ? std::string_view() : lease_of.Text(1));
    const std::int64_t until_ms = lease_of.IsNull(2) ? 0 : lease_of.Int64(2);
    lease_of.Reset();
    if (!holder.empty() && holder != sender && until_ms > now_ms) {
        if (!gone_(holder)) {
            claim.busy_until_ms = until_ms;
            claim.holder = holder;
            return claim;
        }
        claim.taken_from = holder;
    }

    sql::Statement select;
    if (auto error = select.Prepare(
            database, "SELECT " + std::string(kEntryColumns) +
                          ", e.next_try_ms FROM forward_entry e JOIN forward_server s ON s.id = "
                          "e.server_id WHERE e.server_id = ? ORDER BY e.received_ms, e.id "
                          "LIMIT 1")) {
        return archive_.ErrorOf(*error);
    }
    select.BindInt64(1, server_id);
    std::optional<ForwardEntry> oldest;
    if (select.Step()) {
        oldest = ReadEntry(select);
        if (const std::int64_t next_try_ms = select.Int64(6); next_try_ms > now_ms) {
            claim.due_ms = next_try_ms;
            oldest.reset();
        }
    } else if (auto error = select.Failure()) {
        return archive_.ErrorOf(*error);
    }
    select.Reset();
    if (!oldest && holder.empty()) return claim;  // free, and staying so: nothing to write

    sql::Statement lease;
    if (auto error = lease.Prepare(database,
                                   "UPDATE forward_server SET lease_owner = ?2, "
                                   "lease_until_ms = ?3 WHERE id = ?1")) {
        return archive_.ErrorOf(*error);
    }
    lease.BindInt64(1, server_id);
    if (oldest) {
        lease.BindText(2, sender);
        lease.BindInt64(3, now_ms + lease_ms);
    } else {  // nothing is sent, so nobody holds the queue
        lease.BindNull(2);
        lease.BindNull(3);
    }
    if (auto error = lease.Run()) return archive_.ErrorOf(*error);
    if (auto error = transaction.Commit()) return archive_.ErrorOf(*error);
    claim.entry = std::move(oldest);
    return claim;
}

std::optional<ArchiveError> ForwardQueue::Release(std::string_view server,
                                                  std::string_view sender) {
    sql::Statement release;
    if (auto error =
            release.Prepare(archive_.Database(),
                            "UPDATE forward_server SET lease_owner = NULL, "
                            "lease_until_ms = NULL WHERE name = ?1 AND lease_owner = ?2")) {
        return archive_.ErrorOf(*error);
    }
    release.BindText(1, server);
    release.BindText(2, sender);
    if (auto error = release.Run()) return archive_.ErrorOf(*error);
    return std::nullopt;
}

std::optional<ArchiveError> ForwardQueue::Settle(const ForwardEntry& entry, ForwardAnswer answer,
                                                 std::int64_t now_ms) {
    if (answer != ForwardAnswer::RetryLater) return Remove(entry.id);
    return Reschedule(entry.id, now_ms + RetryDelayMs(entry.attempts + 1));
}

std::optional<ArchiveError> ForwardQueue::Remove(std::int64_t entry_id) {
    sql::Statement remove;
    if (auto error =
            remove.Prepare(archive_.Database(), "DELETE FROM forward_entry WHERE id = ?")) {
        return archive_.ErrorOf(*error);
    }
    remove.BindInt64(1, entry_id);
    if (auto error = remove.Run()) return archive_.ErrorOf(*error);
    return std::nullopt;
}

std::optional<ArchiveError> ForwardQueue::Reschedule(std::int64_t entry_id,
                                                     std::int64_t next_try_ms) {
    sql::Statement update;
    if (auto error = update.Prepare(archive_.Database(),
                                    "UPDATE forward_entry SET next_try_ms = ?2, attempts = "
                                    "attempts + 1 WHERE id = ?1")) {
        return archive_.ErrorOf(*error);
    }
    update.BindInt64(1, entry_id);
    update.BindInt64(2, next_try_ms);
    if (auto error = update.Run()) return archive_.ErrorOf(*error);
    return std::nullopt;
}

ArchiveResult<std::vector<ForwardEntry>> ForwardQueue::DropOlderThan(std::int64_t now_ms,
                                                                     int max_age_days) {
    sql::Database& database = archive_.Database();
    sql::Transaction transaction;
    if (auto error = transaction.Begin(database)) return archive_.ErrorOf(*error);
    const std::int64_t oldest_kept_ms = now_ms - max_age_days * kMsPerDay;
    sql::Statement select;
    if (auto error = select.Prepare(
            database, "SELECT " + std::string(kEntryColumns) +
                          " FROM forward_entry e JOIN forward_server s ON s.id = e.server_id "
                          "WHERE e.received_ms < ? ORDER BY e.received_ms, e.id")) {
        return archive_.ErrorOf(*error);
    }
    select.BindInt64(1, oldest_kept_ms);
    std::vector<ForwardEntry> dropped;
    while (select.Step()) dropped.push_back(ReadEntry(select));
    if (auto error = select.Failure()) return archive_.ErrorOf(*error);
    sql::Statement remove;
    if (auto error = remove.Prepare(database, "DELETE FROM forward_entry WHERE received_ms < ?")) {
        return archive_.ErrorOf(*error);
    }
    remove.BindInt64(1, oldest_kept_ms);
    if (auto error = remove.Run()) return archive_.ErrorOf(*error);
    if (auto error = transaction.Commit()) return archive_.ErrorOf(*error);
    return dropped;
}

ArchiveResult<std::vector<ServerQueueCount>> ForwardQueue::WaitingCounts() {
    sql::Statement select;
    if (auto error = select.Prepare(archive_.Database(),
                                    "SELECT s.name, count(*) FROM forward_entry e JOIN "
                                    "forward_server s ON s.id = e.server_id GROUP BY s.id "
                                    "ORDER BY s.name")) {
        return archive_.ErrorOf(*error);
    }
    std::vector<ServerQueueCount> counts;
    while (select.Step()) counts.push_back({std::string(select.Text(0)), select.Int64(1)});
    if (auto error = select.Failure()) return archive_.ErrorOf(*error);
    return counts;
}

}  // namespace kestrin
