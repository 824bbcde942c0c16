#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/envelope.h"
#include "archive/sql.h"
#include "model/dates.h"
#include "model/frame_record.h"

namespace kestrin {

// Unix milliseconds now; tests give their own.
using WallClock = std::function<std::int64_t()>;
std::int64_t SystemClockMs();

// Adds finished beacons to an archive in batches, each batch one transaction: a load hands over
// every beacon it decodes (also those beyond the store's 15000), a live link each beacon as it
// arrives. Each beacon is stored once however often it comes; every reception with servers to
// forward to is queued for each of them in the same transaction.
//
// A batch that cannot be written is rolled back and its beacons keep waiting, with those that
// come after, until a Flush succeeds: a busy or full archive costs no beacon. While the last
// write failed, Add only queues (each try may wait out the busy timeout), and at most
// max_waiting beacons wait; beyond that the oldest are dropped and counted.
class ArchiveWriter {
  public:
    static constexpr int kDefaultBatchSize = 2000;
    static constexpr std::size_t kDefaultMaxWaiting = 100000;

    // Without an archive the beacons wait until one is attached.
    explicit ArchiveWriter(Archive* archive, int batch_size = kDefaultBatchSize,
                           WallClock clock = SystemClockMs);
    explicit ArchiveWriter(Archive& archive, int batch_size = kDefaultBatchSize,
                           WallClock clock = SystemClockMs)
        : ArchiveWriter(&archive, batch_size, std::move(clock)) {}
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // `frame` is the beacon's 145 bytes, or empty for a beacon from a text log. `source` is
    // the file's path or "tnc:HOST:PORT"; `received_ms` the arrival time of a live beacon.
    // A beacon from a journal (`queue_if_known` false) is queued only when the archive did not
    // hold it yet: its run may have queued it before it stopped.
    // Writes a batch when batch_size beacons are waiting and the last write did not fail; while
    // the beacons' times scatter over many intervals of the history chart's tables, up to 8
    // times as many, since a batch then costs an update of an interval's row per beacon
    // whatever its size.
    std::optional<ArchiveError> Add(const FrameRecord& record, std::span<const std::uint8_t> frame,
                                    std::string_view source,
                                    std::optional<std::int64_t> received_ms = std::nullopt,
                                    std::span<const std::string> forward_to = {},
                                    bool queue_if_known = true);
    // Writes the waiting beacons, a batch per transaction; after a failure the unwritten ones
    // keep waiting for the next Flush. Beacons still waiting when the writer goes are lost.
    std::optional<ArchiveError> Flush();

    // The archive written from now on; the waiting beacons go into it at the next Flush.
    void Attach(Archive& archive);
    void SetMaxWaiting(std::size_t max_waiting);

    // The last write failed; its beacons wait.
    bool Failed() const { return failure_.has_value(); }
    const std::optional<ArchiveError>& Failure() const { return failure_; }
    std::size_t Waiting() const { return pending_.size(); }
    std::int64_t Dropped() const { return dropped_; }             // the oldest, beyond max_waiting
    std::int64_t NewBeacons() const { return new_beacons_; }      // stored for the first time
    std::int64_t KnownBeacons() const { return known_beacons_; }  // already in the archive

  private:
    struct Pending {
        FrameRecord record;
        std::vector<std::uint8_t> frame;
        std::string source;
        std::optional<std::int64_t> received_ms;
        std::vector<std::string> forward_to;
        bool queue_if_known = true;
    };

    std::optional<ArchiveError> Fail(const sql::Error& error);
    std::optional<sql::Error> PrepareStatements();
    // Writes the oldest `count` waiting beacons in one transaction.
    std::optional<sql::Error> WriteBatch(std::size_t count);
    std::optional<sql::Error> Store(const Pending& beacon, std::int64_t added_s,
                                    std::optional<std::int64_t>& beacon_id, bool& known);
    // Inserts the bound beacon under `identity`, unless that value is taken.
    std::optional<sql::Error> Insert(std::int64_t identity, bool& inserted);
    std::optional<sql::Error> IdOf(sql::Statement& insert, sql::Statement& select,
                                   std::unordered_map<std::string, std::int64_t>& known,
                                   const std::string& name, std::int64_t& id);

    Archive* archive_;
    int batch_size_;
    std::size_t batch_limit_;  // batch_size_, or more while times scatter
    WallClock clock_;
    std::deque<Pending> pending_;  // oldest first
    std::size_t max_waiting_ = kDefaultMaxWaiting;
    std::optional<ArchiveError> failure_;
    std::int64_t dropped_ = 0;
    std::int64_t new_beacons_ = 0;
    std::int64_t known_beacons_ = 0;
    // Counted by the batch being written, added to the totals when it commits.
    std::int64_t batch_new_ = 0;
    std::int64_t batch_known_ = 0;

    bool prepared_ = false;
    sql::Statement insert_beacon_;
    sql::Statement find_identity_;
    sql::Statement fill_frame_;
    sql::Statement insert_source_;
    sql::Statement select_source_;
    sql::Statement insert_server_;
    sql::Statement select_server_;
    sql::Statement enqueue_;
    std::unordered_map<std::string, std::int64_t> source_ids_;  // within one batch
    std::unordered_map<std::string, std::int64_t> server_ids_;
    envelope::Accumulator envelope_;
    DateTimeTextWriter dates_;
    std::string date_text_;
};

}  // namespace kestrin
