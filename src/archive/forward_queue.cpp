/*
 * Carries out the forward queue's archive side and the rules a sender follows. ClaimOldest picks a
 * server's oldest due entry under a lease, the sender posts it, and ClassifyAnswer turns the HTTP
 * status into a ForwardAnswer. Settle then applies that answer both to the archive and to the
 * sender's in-memory ServerStanding, rescheduling through the injected delay, RetryDelayMs by
 * default. Wherever a read decides a write, both run in one transaction, so another program
 * sharing the archive cannot act between them. DropOlderThan and WaitingCounts serve upkeep and
 * status.
 */
#include "archive/forward_queue.h"

#include <algorithm>

#include "archive/sender_process.h"

namespace kestrin {

namespace {

constexpr std::int64_t kFirstRetryMs = 1000;
constexpr std::int64_t kLongestRetryMs = 5 * 60 * 1000;
constexpr std::int64_t kMsPerDay = 24 * 60 * 60 * 1000;

// The order ReadEntry reads by index 0..5; ClaimOldest appends next_try_ms as column 6.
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
    // No status means a timeout or no network, worth trying again.
    if (!http_status) return ForwardAnswer::RetryLater;
    const int status = *http_status;
    if (status >= 200 && status <= 299) return ForwardAnswer::Accepted;
    if (status == 408 || status == 429) return ForwardAnswer::RetryLater;
    // Unauthorized, Forbidden, Not Found, Method Not Allowed, Gone: about the URL or the
    // account, never about one frame.
    if (status == 401 || status == 403 || status == 404 || status == 405 || status == 410) {
        return ForwardAnswer::RefusesAll;
    }
    // Any other 4xx, such as 422, may concern this frame only.
    if (status >= 400 && status <= 499) return ForwardAnswer::Refused;
    return ForwardAnswer::RetryLater;  // 5xx, and answers no server should give
}

std::int64_t DoublingDelayMs(int tries, std::int64_t first_ms, std::int64_t longest_ms) {
    std::int64_t delay = first_ms;
    // Doubling stops once the cap is reached, so a large try count cannot overflow, and tries of 1
    // or less give first_ms. With 1 s and 5 min, 3 tries give 4 s, and 10 tries give 512 s, capped
    // to 300 s.
    for (int n = 1; n < tries && delay < longest_ms; ++n) delay *= 2;
    return std::min(delay, longest_ms);
}

std::int64_t RetryDelayMs(int attempts) {
    return DoublingDelayMs(attempts, kFirstRetryMs, kLongestRetryMs);
}

std::string AnswerStart(std::string_view body, std::size_t most) {
    std::string start;
    bool blank = false;
    for (std::size_t at = 0; at < body.size();) {
        const auto byte = static_cast<unsigned char>(body[at]);
        // A blank only marks that a space is due. It is set only after some text, so leading
        // blanks vanish, and the space is written only before a next character, so trailing blanks
        // vanish too.
        if (byte <= 0x20 || byte == 0x7f) {
            blank = !start.empty();
            ++at;
            continue;
        }
        // The whole character, by its lead byte; a stray continuation byte stands alone.
        const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        // The cut keeps whole characters, and the dots can take the result up to three bytes past
        // `most`: most 5 on "ab  cdef" gives "ab cd...".
        if (start.size() + (blank ? 1 : 0) + length > most) return start + "...";
        if (blank) start += ' ';
        blank = false;
        // substr shortens a character that the end of the body cuts off.
        start.append(body.substr(at, length));
        at += length;
    }
    return start;
}

SenderCheck ForwardQueue::DefaultSenderCheck() {
    return [](std::string_view sender) { return SenderGone(sender); };
}

ArchiveResult<ForwardClaim> ForwardQueue::ClaimOldest(std::string_view server,
                                                      std::string_view sender, std::int64_t now_ms,
                                                      std::int64_t lease_ms,
                                                      const ServerStanding& standing) {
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
    // A NULL owner or time reads as empty or 0, which means no lease or an expired one.
    const std::string holder(lease_of.IsNull(1) ? std::string_view() : lease_of.Text(1));
    const std::int64_t until_ms = lease_of.IsNull(2) ? 0 : lease_of.Int64(2);
    lease_of.Reset();
    // Only another sender's unexpired lease can block; an expired lease or the caller's own is
    // overwritten or cleared below.
    if (!holder.empty() && holder != sender && until_ms > now_ms) {
        if (!gone_(holder)) {
            claim.busy_until_ms = until_ms;
            claim.holder = holder;
            return claim;
        }
        claim.taken_from = holder;
    }

    std::string passed_over;
    for (std::size_t n = 0; n < standing.refused.size(); ++n) {
        // One placeholder per held-back refusal, numbered from 2 since 1 is the server id: three
        // refusals give " AND e.id NOT IN (?, ?, ?)".
        passed_over += n == 0 ? " AND e.id NOT IN (?" : ", ?";
    }
    if (!passed_over.empty()) passed_over += ')';
    sql::Statement select;
    if (auto error = select.Prepare(
            database, "SELECT " + std::string(kEntryColumns) +
                          ", e.next_try_ms FROM forward_entry e JOIN forward_server s ON s.id = "
                          "e.server_id WHERE e.server_id = ?" +
                          passed_over + " ORDER BY e.received_ms, e.id LIMIT 1")) {
        return archive_.ErrorOf(*error);
    }
    select.BindInt64(1, server_id);
    for (std::size_t n = 0; n < standing.refused.size(); ++n) {
        select.BindInt64(static_cast<int>(n) + 2, standing.refused[n].entry.id);
    }
    std::optional<ForwardEntry> oldest;
    // Only the single oldest entry is examined. If it is not yet due, nothing is claimed, so a
    // newer entry never overtakes one waiting after a failure.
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
    // A claim leases the queue until now_ms + lease_ms; finding nothing clears a lease that had
    // expired, was the caller's own or was taken back.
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
    // Matching lease_owner leaves a lease that another sender has since taken untouched; a server
    // the caller does not hold is no error.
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

ArchiveResult<ForwardSettled> ForwardQueue::Settle(ServerStanding& standing,
                                                   const ForwardEntry& entry, ForwardAnswer answer,
                                                   std::string_view answer_text,
                                                   std::int64_t now_ms) {
    // The work is done on a copy, and `standing` is replaced only after the commit, so any error
    // leaves it as it was.
    ServerStanding next = standing;
    ForwardSettled settled;
    // With kRefusalsOfEveryFrame 3, the first and second refusals in a row return here without
    // touching the archive; the third goes on to the switch.
    if (answer == ForwardAnswer::Refused &&
        next.refused.size() + 1 < static_cast<std::size_t>(kRefusalsOfEveryFrame)) {
        // Held back, in memory only: the next frame's answer tells what this refusal means.
        standing.refused.push_back({entry, std::string(answer_text)});
        return settled;
    }
    sql::Transaction transaction;
    if (auto error = transaction.Begin(archive_.Database())) return archive_.ErrorOf(*error);
    // The oldest entry waits as after a failed try; the rest of the queue waits behind it.
    const auto retry = [&](const ForwardEntry& oldest) {
        // attempts + 1 counts the failure being settled: an entry with 2 failed sends waits
        // retry_delay_(3), 4 s by default. Reschedule raises attempts in the archive as well.
        settled.retry_in_ms = retry_delay_(oldest.attempts + 1);
        next.failing = true;
        return Reschedule(oldest.id, now_ms + *settled.retry_in_ms);
    };
    std::optional<ArchiveError> error;
    switch (answer) {
        case ForwardAnswer::Accepted:
            // A later frame taken: those refused before it were refused for themselves.
            settled.dropped = std::move(next.refused);
            // Recovery is reported only when the server had been failing or refusing every frame.
            settled.recovered = next.failing || next.refuses_all;
            next = ServerStanding();
            error = Remove(entry.id);
            for (const ServerStanding::Refusal& refusal : settled.dropped) {
                // Removal stops at the first failure, and the transaction then returns before its
                // commit.
                if (!error) error = Remove(refusal.entry.id);
            }
            // The accepted entry plus each dropped refusal, or 0 after an error.
            settled.removed = error ? 0 : static_cast<std::int64_t>(settled.dropped.size()) + 1;
            break;
        case ForwardAnswer::RetryLater:
            // The entry stays the oldest not passed over, so ClaimOldest claims nothing for this
            // server until it is due.
            error = retry(entry);
            break;
        case ForwardAnswer::Refused:
        case ForwardAnswer::RefusesAll:
            next.refused.push_back({entry, std::string(answer_text)});
            if (answer == ForwardAnswer::RefusesAll ||
                next.refused.size() >= static_cast<std::size_t>(kRefusalsOfEveryFrame)) {
                // Nothing is refused for itself: every frame waits, the oldest first.
                const ForwardEntry oldest = next.refused.front().entry;
                next.refused.clear();
                // True only on the first such answer, so the log tells it once.
                settled.refuses_all_now = !next.refuses_all;
                next.refuses_all = true;
                error = retry(oldest);
            }
            break;
    }
    // A failed step returns here, before the commit.
    if (error) return *error;
    if (auto commit_error = transaction.Commit()) return archive_.ErrorOf(*commit_error);
    standing = std::move(next);
    return settled;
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
    // Example: 7 days keep everything received in the last 604,800,000 ms; an entry exactly at the
    // cutoff stays, as both statements use <.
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
    // The inner join with GROUP BY yields only servers that have at least one entry.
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
