/*
 * Keeps a program's archive open, or retrying until it opens, and feeds beacons to the writer. Add
 * counts each beacon in added_ and passes it to writer_; once HandOver has been called it instead
 * queues it in the inbox, which the owning thread drains with TakeHandedOver. Flush, FlushHere and
 * Retry open the archive when it is not open yet and then call TryWrite. Every failure goes
 * through TakeFailure, which schedules the next try and tells only the first failure of an
 * episode. AfterWrite compares Written() with added_ counts recorded earlier to advance the
 * archived journal number and to remove replayed journals.
 */
#include "archive/archive_keeper.h"

#include <algorithm>
#include <utility>

#include "archive/forward_queue.h"

namespace kestrin {

namespace {

// Waits between tries start at one second and are capped at one minute; during a retry the busy
// timeout drops to 100 ms.
constexpr std::int64_t kFirstRetryMs = 1000;
constexpr std::int64_t kLongestRetryMs = 60000;
constexpr std::chrono::milliseconds kRetryBusyTimeout{100};

std::string SecondsText(std::int64_t ms) {
    // Rounds up to whole seconds, so 1500 ms reads "2 seconds" and 1 ms reads "1 second".
    const std::int64_t seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string BeaconsText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " beacon" : " beacons");
}

}  // namespace

// The first group are faults of the file itself, so another try would fail the same way; Open
// hands these back instead of retrying. The final return covers a value outside the enum.
bool CanNeverWork(const ArchiveError& error) {
    switch (error.failure) {
        case ArchiveFailure::Missing:
        case ArchiveFailure::NotAnArchive:
        case ArchiveFailure::Corrupt:
        case ArchiveFailure::NewerVersion:
        case ArchiveFailure::OlderVersion:
        case ArchiveFailure::ReadOnly:
            return true;
        case ArchiveFailure::Locked:
        case ArchiveFailure::DiskFull:
        case ArchiveFailure::Failed:
            return false;
    }
    return false;
}

std::int64_t ArchiveRetryDelayMs(int failures) {
    return DoublingDelayMs(failures, kFirstRetryMs, kLongestRetryMs);
}

// The writer starts with no archive, so beacons wait in it until Adopt attaches one. The
// initialiser reads policy_ and clock_, which works because both are declared before writer_.
ArchiveKeeper::ArchiveKeeper(std::string path, ArchiveOptions options, Policy policy,
                             WallClock clock)
    : path_(std::move(path)),
      options_(std::move(options)),
      policy_(std::move(policy)),
      clock_(std::move(clock)),
      writer_(nullptr, policy_.batch_size, clock_) {
    writer_.SetMaxWaiting(policy_.max_waiting);
}

// The keeper does not own the caller's archive: owned_archive_ stays null and archive_ points at
// the caller's object.
ArchiveKeeper::ArchiveKeeper(Archive& archive, Policy policy, WallClock clock)
    : path_(archive.Path()),
      options_(archive.Options()),
      policy_(std::move(policy)),
      clock_(std::move(clock)),
      archive_(&archive),
      writer_(&archive, policy_.batch_size, clock_) {
    writer_.SetMaxWaiting(policy_.max_waiting);
}

ArchiveKeeper::~ArchiveKeeper() = default;

std::optional<ArchiveError> ArchiveKeeper::Open() {
    auto opened = Archive::Open(path_, OpenMode::ReadWrite, options_);
    if (!opened) {
        if (CanNeverWork(opened.Error())) return opened.Error();
        // A passing failure opens nothing: it schedules a retry and reports no error, so the
        // caller carries on.
        TakeFailure(opened.Error());
        return std::nullopt;
    }
    Adopt(std::move(*opened));
    // replayed_ holds entries only when ReplayJournals queued beacons; they are written at once
    // rather than waiting for the next flush.
    if (!replayed_.empty()) TryWrite();
    if (archive_->UpgradeBackup()) {
        Say(KeeperNotice::Kind::Upgraded, "the archive " + path_ +
                                              " was upgraded; the old one is kept as " +
                                              *archive_->UpgradeBackup());
    }
    return std::nullopt;
}

void ArchiveKeeper::Adopt(std::unique_ptr<Archive> archive) {
    owned_archive_ = std::move(archive);
    archive_ = owned_archive_.get();
    writer_.Attach(*archive_);
    // This runs on every Adopt, including an opening made later by Retry, so journals left by
    // stopped runs are picked up whenever the archive first opens.
    ReplayJournals();
}

// The stopped runs' beacons go first, as the oldest; each is queued only if the archive did
// not hold it, so a run killed between writing and cutting its journal sends nothing twice.
void ArchiveKeeper::ReplayJournals() {
    if (!policy_.decode_frame) return;
    StoppedJournals stopped = StoppedJournals::Take(path_);
    if (stopped.Empty()) return;
    FrameRecord record;
    std::int64_t beacons = 0;
    for (const JournalEntry& entry : stopped.Entries()) {
        // The record is reset before each decode so that no field from the previous frame remains.
        // A frame the decoder rejects counts neither in added_ nor in beacons.
        record = FrameRecord();
        if (!policy_.decode_frame(entry.frame, record)) continue;
        ++added_;
        ++beacons;
        if (std::optional<ArchiveError> error = writer_.Add(
                record, entry.frame, entry.source, entry.received_ms, entry.forward_to, false)) {
            TakeFailure(*error);
        }
    }
    if (beacons == 0) {
        stopped.Remove();  // emptied by their runs, which were killed before removing them
        return;
    }
    // written is the added_ total after these beacons. For example, with added_ at 3 and 5 beacons
    // replayed it is 8, and AfterWrite removes the journals once 8 beacons are written.
    replayed_.push_back({added_, beacons, std::move(stopped)});
}

void ArchiveKeeper::Add(const FrameRecord& record, std::span<const std::uint8_t> frame,
                        std::string_view source, std::optional<std::int64_t> received_ms,
                        std::span<const std::string> forward_to) {
    // After HandOver this may run on any thread, so the spans are copied into owned vectors.
    // added_ is counted later, on the owning thread, in TakeHandedOver.
    if (wake_) {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back({record, std::vector<std::uint8_t>(frame.begin(), frame.end()),
                          std::string(source), received_ms,
                          std::vector<std::string>(forward_to.begin(), forward_to.end()),
                          std::nullopt});
        return;
    }
    // The count includes a beacon whose Add reported an error, since it stays waiting in the
    // writer.
    ++added_;
    if (std::optional<ArchiveError> error =
            writer_.Add(record, frame, source, received_ms, forward_to)) {
        TakeFailure(*error);
    }
    TellDropped();
    AfterWrite();
}

void ArchiveKeeper::Flush() {
    if (wake_) {
        wake_();
        return;
    }
    FlushHere();
}

void ArchiveKeeper::FlushHere() {
    // retry_due_ms_ is set only by TakeFailure and is cleared on success, so a working archive is
    // always tried.
    if (retry_due_ms_ && clock_() < *retry_due_ms_) return;
    Retry();
}

void ArchiveKeeper::HandOver(std::function<void()> wake) {
    wake_ = std::move(wake);
}

void ArchiveKeeper::MarkJournaled(std::uint64_t journaled) {
    if (!wake_) {
        // The mark pairs the current added_ with the journal number. Once handed over, marks go
        // through the inbox so that they keep their order among the beacons and are paired with
        // the right added_ when taken.
        journal_marks_.emplace_back(added_, journaled);
        AfterWrite();
        return;
    }
    std::lock_guard lock(inbox_mutex_);
    inbox_.push_back({FrameRecord(), {}, {}, std::nullopt, {}, journaled});
}

std::size_t ArchiveKeeper::HandedOverCount() {
    std::lock_guard lock(inbox_mutex_);
    return inbox_.size();
}

bool ArchiveKeeper::TakeHandedOver(const std::function<void()>& taken) {
    {
        std::lock_guard lock(inbox_mutex_);
        // Swapping under the lock keeps it held only briefly, not during writing. taken_ is empty
        // at this point, because it is cleared at the end, so inbox_ is left empty.
        taken_.swap(inbox_);
    }
    // This is called after the lock is released, even when nothing was taken.
    if (taken) taken();
    if (taken_.empty()) return false;
    for (const HandedOver& item : taken_) {
        if (item.journaled) {
            journal_marks_.emplace_back(added_, *item.journaled);
            continue;
        }
        ++added_;
        if (std::optional<ArchiveError> error = writer_.Add(item.record, item.frame, item.source,
                                                            item.received_ms, item.forward_to)) {
            TakeFailure(*error);
        }
    }
    taken_.clear();
    TellDropped();
    AfterWrite();
    return true;
}

// What is written now: the journal numbers it covers, and the stopped runs' journals whose
// beacons are all in.
void ArchiveKeeper::AfterWrite() {
    const std::int64_t written = Written();
    // Marks are oldest first with added_ counts that never fall, so the loop stops at the first
    // mark not yet covered. For example, with marks (3,10) and (7,20) and 5 beacons written,
    // ArchivedJournal becomes 10.
    while (!journal_marks_.empty() && journal_marks_.front().first <= written) {
        archived_journal_ = journal_marks_.front().second;
        journal_marks_.pop_front();
    }
    while (!replayed_.empty() && replayed_.front().written <= written) {
        const std::int64_t count = replayed_.front().beacons;
        replayed_.front().journals.Remove();
        replayed_.erase(replayed_.begin());
        Say(KeeperNotice::Kind::Replayed, BeaconsText(count) +
                                              " from the journal of a stopped run archived "
                                              "and queued");
    }
}

void ArchiveKeeper::Retry() {
    if (!archive_) {
        auto opened = Archive::Open(path_, OpenMode::ReadWrite, options_);
        if (!opened) {
            TakeFailure(opened.Error());
            return;
        }
        Adopt(std::move(*opened));
        Say(KeeperNotice::Kind::Opened, "the archive " + path_ + " is open");
    }
    TryWrite();
}

void ArchiveKeeper::TryWrite() {
    const std::size_t waiting = writer_.Waiting();
    // A try while the archive fails asks briefly: another program may hold it for minutes.
    if (failures_ > 0) archive_->SetBusyTimeout(kRetryBusyTimeout);
    // A full disk: what the log holds goes into the archive first and the log is emptied,
    // so that the space just freed is not taken by the log again.
    if (disk_was_full_) archive_->CheckpointAndTruncate();
    // waiting was read before this call, so the recovery notice counts the beacons written by it.
    std::optional<ArchiveError> error = writer_.Flush();
    if (failures_ > 0) archive_->SetBusyTimeout(options_.busy_timeout);
    if (error) {
        TakeFailure(*error);
        return;
    }
    if (disk_was_full_) {
        // Checkpoints come often while the disk stays nearly full.
        archive_->CheckpointAndTruncate(kWalCheckpointPages / 10);
        disk_was_full_ = false;
    }
    AfterWrite();
    if (failures_ > 0) {
        // On recovery all episode state is reset, so the next failure is told again and starts
        // from the shortest wait.
        failures_ = 0;
        retry_due_ms_.reset();
        failing_.store(false, std::memory_order_relaxed);
        std::string text = "the archive works again; " +
                           BeaconsText(static_cast<std::int64_t>(waiting)) +
                           " that waited for it are written";
        if (episode_dropped_ > 0) {
            text += "; " + BeaconsText(episode_dropped_) + " older are in the recording only";
        }
        episode_dropped_ = 0;
        drop_told_ = false;
        Say(KeeperNotice::Kind::Works, std::move(text));
    }
}

void ArchiveKeeper::TakeFailure(const ArchiveError& error) {
    if (error.failure == ArchiveFailure::DiskFull) disk_was_full_ = true;
    // The pre-increment passes 1 at the first failure. The due time is in the clock's ms.
    const std::int64_t wait_ms = policy_.retry_delay_ms(++failures_);
    retry_due_ms_ = clock_() + wait_ms;
    failing_.store(true, std::memory_order_relaxed);
    // Later failures of the same episode only push the next try further out.
    if (failures_ > 1) return;  // told at the episode's first failure
    Say(KeeperNotice::Kind::Failed,
        error.Message() + "; the beacons wait in memory and the archive is tried again in " +
            SecondsText(wait_ms) + ", then less and less often",
        true);
}

void ArchiveKeeper::TellDropped() {
    const std::int64_t dropped = writer_.Dropped();
    if (dropped == dropped_seen_) return;
    // dropped_seen_ follows the writer's running total, so only the new drops are added to the
    // episode's count.
    episode_dropped_ += dropped - dropped_seen_;
    dropped_seen_ = dropped;
    // drop_told_ is cleared only when TryWrite recovers, so later drops in the same episode are
    // counted but not told.
    if (drop_told_) return;  // once per failure episode
    drop_told_ = true;
    Say(KeeperNotice::Kind::Dropped,
        "more than " + BeaconsText(static_cast<std::int64_t>(policy_.max_waiting)) +
            " wait for the archive; the oldest are left to the recording",
        true);
}

void ArchiveKeeper::Say(KeeperNotice::Kind kind, std::string text, bool error) {
    // When no Tell is set, notices are discarded.
    if (tell_) tell_(KeeperNotice{kind, std::move(text), error});
}

}  // namespace kestrin
