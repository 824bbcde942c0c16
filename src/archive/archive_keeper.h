#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive/journal.h"

namespace kestrin {

// An archive that can never work as it is: not an archive, a newer version, damaged, missing
// where it must exist, or a file or folder that may not be written. Anything else (another
// program holding it, a full disk, an I/O error) may pass.
bool CanNeverWork(const ArchiveError& error);

// The wait before trying the archive again after `failures` failed tries in a row: 1 s,
// doubling, at most 1 min.
std::int64_t ArchiveRetryDelayMs(int failures);

// What the keeper tells its program, in the same words in every program.
struct KeeperNotice {
    enum class Kind {
        Upgraded,  // the archive was upgraded when opened; the old file is kept
        Opened,    // opened after a failed first try: the archive's users may start now
        Failed,    // the first failure of an episode
        Dropped,   // more beacons waited than are kept; the oldest are in the recording only
        Works,     // writing succeeded again after a failure
        Replayed,  // the journals of stopped runs were archived and queued
    };
    Kind kind;
    std::string text;
    bool error = false;  // a failure, not a piece of news
};

// Owns the archive of a program that takes beacons (the window, a station, kestrin-decode) and
// the writer that adds them. Beacons are handed over as they are decoded and written in
// batches; whoever drives the keeper flushes shortly after the first unwritten arrival.
//
// When the archive fails (busy past its timeout, a full disk, an I/O error, also when opening
// it), the beacons that could not be written wait in memory, at most max_waiting of them (the
// oldest beyond that are dropped: a recording still has them), and the archive is tried again
// after a growing wait. When it works again every waiting beacon is written, with its forward
// queue entries, in the order received. Each failure episode is told once, and so is its end.
// How many beacons wait at most, how many go in one transaction, and the waits between tries.
struct KeeperPolicy {
    std::size_t max_waiting = ArchiveWriter::kDefaultMaxWaiting;
    int batch_size = ArchiveWriter::kDefaultBatchSize;
    std::function<std::int64_t(int failures)> retry_delay_ms = ArchiveRetryDelayMs;
    // Decodes a journal's beacon frame into its record; false for no beacon. With it, the
    // journals of stopped runs beside the archive are archived and queued when it opens.
    std::function<bool(std::span<const std::uint8_t> frame, FrameRecord& record)> decode_frame =
        nullptr;
};

class ArchiveKeeper {
  public:
    using Policy = KeeperPolicy;
    using Tell = std::function<void(const KeeperNotice&)>;

    ArchiveKeeper(std::string path, ArchiveOptions options = {}, Policy policy = {},
                  WallClock clock = SystemClockMs);
    // Over an archive opened by the caller, which must outlive the keeper.
    explicit ArchiveKeeper(Archive& archive, Policy policy = {}, WallClock clock = SystemClockMs);
    ~ArchiveKeeper();
    ArchiveKeeper(const ArchiveKeeper&) = delete;
    ArchiveKeeper& operator=(const ArchiveKeeper&) = delete;

    void SetTell(Tell tell) { tell_ = std::move(tell); }

    // Opens (or makes) the archive for writing. An archive that can never work is given back
    // and nothing is kept; a passing failure is told, and the archive is opened by a later try
    // while the beacons wait.
    std::optional<ArchiveError> Open();

    // `frame`, `source`, `received_ms` and `forward_to` as ArchiveWriter::Add takes them.
    void Add(const FrameRecord& record, std::span<const std::uint8_t> frame,
             std::string_view source, std::optional<std::int64_t> received_ms = std::nullopt,
             std::span<const std::string> forward_to = {});
    // Writes what waits, unless the archive is failing and its next try is not due yet.
    void Flush();

    // From here on Add and Flush may come from any thread: Add only queues what it is given,
    // and Flush calls `wake`; the thread that owns the keeper then calls TakeHandedOver and
    // does the writing. Everything else is the owning thread's.
    void HandOver(std::function<void()> wake);
    // The beacons added so far are all journal numbers up to `journaled` (called on the
    // adding thread, after their Add): once written, ArchivedJournal() gives it.
    void MarkJournaled(std::uint64_t journaled);
    // Moves what other threads added into the writer; true when there was any. `taken` is
    // called once they are off the other threads' hands, before they are written.
    bool TakeHandedOver(const std::function<void()>& taken = nullptr);
    // What other threads added that the owning thread has not taken yet.
    std::size_t HandedOverCount();
    // Flush as the owning thread does it, also once handed over.
    void FlushHere();
    // The journal number up to which every live beacon is archived and queued.
    std::uint64_t ArchivedJournal() const { return archived_journal_; }
    // Beacons written in all (new and known ones).
    std::int64_t Written() const { return writer_.NewBeacons() + writer_.KnownBeacons(); }
    // Tries the archive now, whether due or not (opens it when it is not open yet).
    void Retry();

    // When the next try is due, in the clock's ms; none while the archive works.
    std::optional<std::int64_t> RetryDueMs() const { return retry_due_ms_; }
    // The archive once it is open; none before.
    Archive* archive() const { return archive_; }
    // Safe from any thread: the window asks it while the worker writes.
    bool Failing() const { return failing_.load(std::memory_order_relaxed); }
    std::size_t Waiting() const { return writer_.Waiting(); }
    const std::string& Path() const { return path_; }
    const ArchiveWriter& writer() const { return writer_; }

  private:
    struct HandedOver {
        FrameRecord record;
        std::vector<std::uint8_t> frame;
        std::string source;
        std::optional<std::int64_t> received_ms;
        std::vector<std::string> forward_to;
        std::optional<std::uint64_t> journaled;  // a mark, not a beacon
    };

    void Adopt(std::unique_ptr<Archive> archive);
    void ReplayJournals();
    void AfterWrite();
    void TryWrite();
    void TakeFailure(const ArchiveError& error);
    void TellDropped();
    void Say(KeeperNotice::Kind kind, std::string text, bool error = false);

    std::string path_;
    ArchiveOptions options_;
    Policy policy_;
    WallClock clock_;
    std::unique_ptr<Archive> owned_archive_;
    Archive* archive_ = nullptr;
    ArchiveWriter writer_;
    Tell tell_;
    int failures_ = 0;  // tries in a row that failed
    std::optional<std::int64_t> retry_due_ms_;
    std::atomic<bool> failing_{false};
    std::int64_t dropped_seen_ = 0;     // the writer's drops so far
    std::int64_t episode_dropped_ = 0;  // dropped since the archive last worked
    bool drop_told_ = false;
    bool disk_was_full_ = false;  // the episode's failure was a full disk

    // Beacons added in all, and the journal numbers that are archived once that many are
    // written (oldest first).
    std::int64_t added_ = 0;
    std::deque<std::pair<std::int64_t, std::uint64_t>> journal_marks_;
    std::uint64_t archived_journal_ = 0;
    // Stopped runs' journals whose beacons are archived once `written` beacons are.
    struct Replayed {
        std::int64_t written = 0;
        std::int64_t beacons = 0;
        StoppedJournals journals;
    };
    std::vector<Replayed> replayed_;

    std::function<void()> wake_;  // set once handed over
    std::mutex inbox_mutex_;
    std::vector<HandedOver> inbox_;
    std::vector<HandedOver> taken_;
};

}  // namespace kestrin
