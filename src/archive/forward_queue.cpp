#include "archive/forward_queue.h"

#include <algorithm>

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

std::int64_t RetryDelayMs(int attempts) {
    std::int64_t delay = kFirstRetryMs;
    for (int n = 1; n < attempts && delay < kLongestRetryMs; ++n) delay *= 2;
    return std::min(delay, kLongestRetryMs);
}

ArchiveResult<std::optional<ForwardEntry>> ForwardQueue::Claim(std::string_view server,
                                                               std::string_view sender,
                                                               std::int64_t now_ms,
                                                               std::int64_t lease_ms) {
    auto claim = ClaimFirst(server, sender, now_ms, lease_ms, true);
    if (!claim) return claim.Error();
    return std::move(claim->entry);
}

ArchiveResult<ForwardClaim> ForwardQueue::ClaimOldest(std::string_view server,
                                                      std::string_view sender, std::int64_t now_ms,
                                                      std::int64_t lease_ms) {
    return ClaimFirst(server, sender, now_ms, lease_ms, false);
}

ArchiveResult<ForwardClaim> ForwardQueue::ClaimFirst(std::string_view server,
                                                     std::string_view sender, std::int64_t now_ms,
                                                     std::int64_t lease_ms, bool due_only) {
    sql::Database& database = archive_.Database();
    // The write lock first, so two senders never both read the same entry as free.
    sql::Transaction transaction;
    if (auto error = transaction.Begin(database)) return archive_.ErrorOf(*error);
    sql::Statement select;
    if (auto error = select.Prepare(
            database, "SELECT " + std::string(kEntryColumns) +
                          ", e.next_try_ms FROM forward_entry e JOIN forward_server s ON s.id = "
                          "e.server_id WHERE s.name = ?1 AND (?3 = 0 OR e.next_try_ms <= ?2) AND "
                          "(e.lease_until_ms IS NULL OR e.lease_until_ms <= ?2) ORDER BY "
                          "e.received_ms, e.id LIMIT 1")) {
        return archive_.ErrorOf(*error);
    }
    select.BindText(1, server);
    select.BindInt64(2, now_ms);
    select.BindInt64(3, due_only ? 1 : 0);
    ForwardClaim claim;
    if (!select.Step()) {
        if (auto error = select.Failure()) return archive_.ErrorOf(*error);
        return claim;
    }
    ForwardEntry entry = ReadEntry(select);
    const std::int64_t next_try_ms = select.Int64(6);
    select.Reset();
    if (next_try_ms > now_ms) {
        claim.due_ms = next_try_ms;
        return claim;
    }
    sql::Statement lease;
    if (auto error = lease.Prepare(database,
                                   "UPDATE forward_entry SET lease_owner = ?2, "
                                   "lease_until_ms = ?3 WHERE id = ?1")) {
        return archive_.ErrorOf(*error);
    }
    lease.BindInt64(1, entry.id);
    lease.BindText(2, sender);
    lease.BindInt64(3, now_ms + lease_ms);
    if (auto error = lease.Run()) return archive_.ErrorOf(*error);
    if (auto error = transaction.Commit()) return archive_.ErrorOf(*error);
    claim.entry = std::move(entry);
    return claim;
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
                                    "attempts + 1, lease_owner = NULL, lease_until_ms = NULL "
                                    "WHERE id = ?1")) {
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
