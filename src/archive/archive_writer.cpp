/*
 * Writes queued beacons into the archive's database, one transaction per batch of up to
 * batch_limit_ beacons. Add appends to pending_ and calls Flush once a batch is full. Flush hands
 * the oldest beacons to WriteBatch, which prepares the statements on first use, stores each beacon
 * through Store, queues its forwards and merges the envelope extremes before committing. When a
 * beacon's identity key is already used, Store scans that key and the fifteen after it to tell a
 * known beacon from a hash collision. Batch counts reach the totals only after a commit, and a
 * batch that failed stays in pending_.
 */
#include "archive/archive_writer.h"

#include <algorithm>
#include <chrono>

#include "archive/identity.h"
#include "archive/schema.h"
#include "model/code_page.h"
#include "model/dates.h"

namespace kestrin {

namespace {

// Parameters of the beacon insert, from 1.
constexpr int kIdentityParameter = 1;
// Parameters 2 to 5 hold the satellite time, its text, the position time and its text, so the
// values start at 6; the frame follows the last value, and source id, received_ms and added_s take
// the three parameters after it.
constexpr int kFirstValueParameter = 6;
constexpr int kFrameParameter = kFirstValueParameter + kValueCount;

}  // namespace

// Milliseconds since the Unix epoch from the system clock; the default WallClock.
std::int64_t SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A batch size of zero or less is raised to 1, so a batch holds at least one beacon; batch_limit_
// starts at that size and WriteBatch later widens or resets it.
ArchiveWriter::ArchiveWriter(Archive* archive, int batch_size, WallClock clock)
    : archive_(archive),
      batch_size_(batch_size > 0 ? batch_size : 1),
      batch_limit_(static_cast<std::size_t>(batch_size_)),
      clock_(std::move(clock)) {}

// Reattaching the same archive keeps the prepared statements; another archive clears prepared_ so
// the next WriteBatch prepares them against its database.
void ArchiveWriter::Attach(Archive& archive) {
    if (archive_ == &archive) return;
    archive_ = &archive;
    prepared_ = false;  // the statements belong to the archive they were made for
}

// A limit of 0 is raised to 1, so Add always keeps the beacon it was just given.
void ArchiveWriter::SetMaxWaiting(std::size_t max_waiting) {
    max_waiting_ = std::max<std::size_t>(max_waiting, 1);
}

std::optional<ArchiveError> ArchiveWriter::Add(const FrameRecord& record,
                                               std::span<const std::uint8_t> frame,
                                               std::string_view source,
                                               std::optional<std::int64_t> received_ms,
                                               std::span<const std::string> forward_to,
                                               bool queue_if_known) {
    // The queue is full: the oldest beacon is discarded and counted before the new one goes in.
    if (pending_.size() >= max_waiting_) {
        pending_.pop_front();
        ++dropped_;
    }
    Pending& pending = pending_.emplace_back();
    pending.record = record;
    pending.frame.assign(frame.begin(), frame.end());
    pending.source.assign(source);
    pending.received_ms = received_ms;
    pending.forward_to.assign(forward_to.begin(), forward_to.end());
    pending.queue_if_known = queue_if_known;
    // No write is tried while the last one failed or no archive is attached, so a busy archive
    // does not slow every Add; the next Flush retries. Otherwise a full batch triggers Flush,
    // which writes every waiting beacon.
    if (failure_ || archive_ == nullptr || pending_.size() < batch_limit_) return std::nullopt;
    return Flush();
}

std::optional<ArchiveError> ArchiveWriter::Flush() {
    // With nothing waiting there is nothing to retry, so an earlier failure is cleared.
    if (pending_.empty()) {
        failure_.reset();
        return std::nullopt;
    }
    // Without an archive the beacons keep waiting and any earlier failure stays set.
    if (archive_ == nullptr) return std::nullopt;
    while (!pending_.empty()) {
        // WriteBatch may change batch_limit_, so each pass of this loop takes the limit the
        // previous batch left.
        const std::size_t count = std::min(pending_.size(), batch_limit_);
        if (std::optional<sql::Error> error = WriteBatch(count)) return Fail(*error);
        // Only after a commit are the beacons removed and the batch's counts added; on failure
        // they stay at the front for the next Flush.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        new_beacons_ += batch_new_;
        known_beacons_ += batch_known_;
    }
    failure_.reset();
    return std::nullopt;
}

std::optional<ArchiveError> ArchiveWriter::Fail(const sql::Error& error) {
    // The transaction was rolled back: its beacons are written again, envelope and all.
    failure_ = archive_->ErrorOf(error);
    // The accumulator may still hold the extremes of the rolled-back batch; clearing it keeps them
    // from counting twice when the batch is written again.
    envelope_ = envelope::Accumulator();
    return failure_;
}

std::optional<sql::Error> ArchiveWriter::PrepareStatements() {
    if (prepared_) return std::nullopt;
    sql::Database& database = archive_->Database();
    std::string insert =
        "INSERT INTO beacon(identity, satellite_time, timestamp_text, position_time, "
        "position_time_text, " +
        schema::ValueColumns() + ", frame, source_id, received_ms, added_s) VALUES(?";
    // One placeholder per parameter: the first is written above, this loop adds 2 through
    // kFrameParameter + 3, the last being added_s.
    for (int parameter = 2; parameter <= kFrameParameter + 3; ++parameter) insert += ", ?";
    insert += ") ON CONFLICT(identity) DO NOTHING";
    if (auto error = insert_beacon_.Prepare(database, insert)) return error;
    // Columns: 0 id, 1 identity, 2 whether the frame is missing, 3 satellite time, 4 its text,
    // then the values from 5; the range covers a base key and its fifteen variants.
    if (auto error = find_identity_.Prepare(
            database, "SELECT id, identity, frame IS NULL, satellite_time, timestamp_text, " +
                          schema::ValueColumns() +
                          " FROM beacon WHERE identity BETWEEN ?1 AND ?1 + 15")) {
        return error;
    }
    if (auto error = fill_frame_.Prepare(database, "UPDATE beacon SET frame = ?2 WHERE id = ?1")) {
        return error;
    }
    if (auto error = insert_source_.Prepare(
            database, "INSERT INTO source(name) VALUES(?) ON CONFLICT(name) DO NOTHING")) {
        return error;
    }
    if (auto error = select_source_.Prepare(database, "SELECT id FROM source WHERE name = ?")) {
        return error;
    }
    if (auto error = insert_server_.Prepare(
            database, "INSERT INTO forward_server(name) VALUES(?) ON CONFLICT(name) DO NOTHING")) {
        return error;
    }
    if (auto error =
            select_server_.Prepare(database, "SELECT id FROM forward_server WHERE name = ?")) {
        return error;
    }
    if (auto error = enqueue_.Prepare(database,
                                      "INSERT INTO forward_entry(server_id, beacon_id, frame, "
                                      "received_ms, next_try_ms) VALUES(?1, ?2, ?3, ?4, ?4)")) {
        return error;
    }
    prepared_ = true;
    return std::nullopt;
}

std::optional<sql::Error> ArchiveWriter::WriteBatch(std::size_t count) {
    if (auto error = PrepareStatements()) return error;
    sql::Transaction transaction;
    if (auto error = transaction.Begin(archive_->Database())) return error;
    // The counters cover only this transaction; Flush adds them to the totals once it commits.
    batch_new_ = 0;
    batch_known_ = 0;
    // Ids are looked up afresh in each transaction: another program may have removed a source.
    source_ids_.clear();
    server_ids_.clear();
    // Every beacon of the batch gets the same added_s; FloorDiv rounds down, so -1500 ms gives -2
    // s rather than -1.
    const std::int64_t now_ms = clock_();
    const std::int64_t added_s = envelope::FloorDiv(now_ms, 1000);
    for (std::size_t n = 0; n < count; ++n) {
        const Pending& beacon = pending_[n];
        std::optional<std::int64_t> beacon_id;
        bool known = false;
        if (auto error = Store(beacon, added_s, beacon_id, known)) return error;
        // Forwards are queued only for a beacon with a frame, and for a known beacon only when
        // queue_if_known allows it, so a journal replay does not queue a reception twice.
        if (!beacon_id || beacon.frame.empty() || (known && !beacon.queue_if_known)) continue;
        for (const std::string& server : beacon.forward_to) {
            std::int64_t server_id = 0;
            if (auto error = IdOf(insert_server_, select_server_, server_ids_, server, server_id)) {
                return error;
            }
            // The request carries the frame without the KISS command byte.
            enqueue_.BindInt64(1, server_id);
            enqueue_.BindInt64(2, *beacon_id);
            // The frame is not empty here, so dropping its first byte stays in range.
            enqueue_.BindBlob(3, std::span<const std::uint8_t>(beacon.frame).subspan(1));
            // A beacon without an arrival time is queued as received now.
            enqueue_.BindInt64(4, beacon.received_ms.value_or(now_ms));
            if (auto error = enqueue_.Run()) return error;
        }
    }
    // More than one finest interval per four new beacons: their times scatter.
    const std::size_t most = 8 * static_cast<std::size_t>(batch_size_);
    // Example with batch_size_ 2000: 2000 beacons over 600 finest intervals give 2400 > 2000, so
    // the limit doubles to 4000, then 8000, and stops at 16000; a batch whose times cluster resets
    // it to 2000.
    batch_limit_ = envelope_.FinestIntervals() * 4 > count ? std::min(2 * batch_limit_, most)
                                                           : static_cast<std::size_t>(batch_size_);
    // The envelope rows change in the same transaction as the beacons, so both commit or neither
    // does.
    if (auto error = envelope_.MergeInto(archive_->Database())) return error;
    return transaction.Commit();
}

std::optional<sql::Error> ArchiveWriter::IdOf(sql::Statement& insert, sql::Statement& select,
                                              std::unordered_map<std::string, std::int64_t>& known,
                                              const std::string& name, std::int64_t& id) {
    // The cache holds names resolved in this transaction, so each name costs the two statements
    // once per batch.
    if (const auto found = known.find(name); found != known.end()) {
        id = found->second;
        return std::nullopt;
    }
    // The insert does nothing when the name exists; the select finds the id either way.
    insert.BindText(1, name);
    if (auto error = insert.Run()) return error;
    select.BindText(1, name);
    if (!select.Step()) {
        std::optional<sql::Error> error = select.Failure();
        select.Reset();
        // No row and no error is still reported as an error, so the caller never goes on with an
        // unset id.
        return error.value_or(sql::Error{1, "a name just added is missing", 0});
    }
    id = select.Int64(0);
    select.Reset();
    known.emplace(name, id);
    return std::nullopt;
}

std::optional<sql::Error> ArchiveWriter::Insert(std::int64_t identity, bool& inserted) {
    insert_beacon_.BindInt64(kIdentityParameter, identity);
    if (auto error = insert_beacon_.Run()) return error;
    // A conflict inserts nothing and leaves the change count at 0.
    inserted = archive_->Database().Changes() == 1;
    return std::nullopt;
}

std::optional<sql::Error> ArchiveWriter::Store(const Pending& beacon, std::int64_t added_s,
                                               std::optional<std::int64_t>& beacon_id,
                                               bool& known) {
    const FrameRecord& record = beacon.record;
    const BeaconIdentity identity = IdentityOf(record);
    const std::int64_t base = IdentityKey(identity, archive_->Options().identity_hash(identity));

    // A time text that is the time's own text is not stored; NULL stands for it.
    sql::Statement& insert = insert_beacon_;
    insert.BindOptional(2, identity.satellite_time_s);
    // A Timestamp whose text is exactly what dates_ writes for the satellite time is stored as
    // NULL; a text that differs, or one without a time, is stored converted from CP1252 to UTF-8.
    const auto bind_time_text = [&](int parameter, const std::optional<std::int64_t>& time,
                                    const std::string& text) {
        if (time) {
            dates_.Assign(*time, date_text_);
            if (date_text_ == text) {
                insert.BindNull(parameter);
                return;
            }
        }
        insert.BindText(parameter, Cp1252ToUtf8(text));
    };
    bind_time_text(3, identity.satellite_time_s, record.Timestamp);
    const std::optional<std::int64_t> position_time_s = ParseTimestampText(record.PositionTime);
    insert.BindOptional(4, position_time_s);
    bind_time_text(5, position_time_s, record.PositionTime);
    for (int i = 0; i < kValueCount; ++i) {
        insert.BindDouble(kFirstValueParameter + i, record.Values[static_cast<std::size_t>(i)]);
    }
    // A beacon from a text log stores a NULL frame, which a later reception with a frame can fill
    // in.
    if (beacon.frame.empty()) {
        insert.BindNull(kFrameParameter);
    } else {
        insert.BindBlob(kFrameParameter, beacon.frame);
    }
    std::int64_t source_id = 0;
    if (auto error = IdOf(insert_source_, select_source_, source_ids_, beacon.source, source_id)) {
        return error;
    }
    insert.BindInt64(kFrameParameter + 1, source_id);
    insert.BindOptional(kFrameParameter + 2, beacon.received_ms);
    insert.BindInt64(kFrameParameter + 3, added_s);

    bool inserted = false;
    // Insert binds only the identity; every other parameter keeps the values bound above, also for
    // the retry under a variant key.
    if (auto error = Insert(base, inserted)) return error;
    if (!inserted) {
        // The hash is taken: the beacon is known, or a different one met its hash.
        std::uint32_t taken = 0;
        std::optional<std::int64_t> match;
        bool match_lacks_frame = false;
        find_identity_.BindInt64(1, base);
        std::array<double, kValueCount> values{};
        // Each row's key sets one bit of taken: rows at base and base + 2 give 0b101, so the first
        // free variant below is 1.
        while (find_identity_.Step()) {
            taken |= 1U << (find_identity_.Int64(1) - base);
            for (int i = 0; i < kValueCount; ++i) {
                values[static_cast<std::size_t>(i)] = find_identity_.Double(5 + i);
            }
            const std::optional<std::int64_t> time = find_identity_.OptionalInt64(3);
            // With a time, the text column is not read and IdentityOf gets an empty text.
            const std::string text = time ? std::string() : Utf8ToCp1252(find_identity_.Text(4));
            if (IdentityOf(time, text, values) == identity) {
                match = find_identity_.Int64(0);
                match_lacks_frame = find_identity_.Int64(2) != 0;
            }
        }
        // The failure is taken before Reset, and Reset runs on both paths so the statement can be
        // bound again for the next beacon.
        std::optional<sql::Error> failure = find_identity_.Failure();
        find_identity_.Reset();
        if (failure) return failure;
        if (match) {
            ++batch_known_;
            known = true;
            beacon_id = match;
            // A beacon first stored without a frame gets the frame of this reception; a frame
            // already stored is kept.
            if (match_lacks_frame && !beacon.frame.empty()) {
                fill_frame_.BindInt64(1, *match);
                fill_frame_.BindBlob(2, beacon.frame);
                if (auto error = fill_frame_.Run()) return error;
            }
            return std::nullopt;
        }
        // Variants are tried from the base key upward and the first one no scanned row holds is
        // used.
        std::int64_t variant = 0;
        while (variant < kIdentityVariants && (taken & (1U << variant))) ++variant;
        if (variant == kIdentityVariants) {
            return sql::Error{1, "sixteen different beacons share one identity hash", 0};
        }
        if (auto error = Insert(base + variant, inserted)) return error;
        if (!inserted) return sql::Error{1, "a free identity value was taken", 0};
    }
    ++batch_new_;
    // Both insert paths end here, so the id is that of the row Insert just added.
    beacon_id = archive_->Database().LastInsertRowid();
    // Only new beacons with a satellite time widen the envelope; a known beacon was counted when
    // it was first stored.
    if (identity.satellite_time_s) envelope_.Add(*identity.satellite_time_s, record.Values);
    return std::nullopt;
}

}  // namespace kestrin
