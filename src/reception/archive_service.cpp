/*
 * Runs an ArchiveKeeper on a worker thread so that archive writes never block the Qt thread.
 * Callers hand beacons to the keeper and call Arrived to wake the worker. The worker writes
 * batches after the flush delay or on request, retries a failing archive when due, and publishes a
 * State snapshot under the mutex. Notices and the Written signal are queued back to the object's
 * thread. Open starts the worker, and Finish, also called by the destructor, stops and joins it.
 */
#include "reception/archive_service.h"

#include <algorithm>
#include <utility>

#include "decode/beacon.h"

namespace kestrin {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

KeeperPolicy WithJournalReplay(KeeperPolicy policy) {
    if (!policy.decode_frame) policy.decode_frame = DecodeJournalFrame;
    return policy;
}

ArchiveOptions WorkerOptions(ArchiveOptions options) {
    // The worker waits at most 800 ms for another writer; options_ keeps the caller's value, which
    // archive() clamps to 40 ms.
    options.busy_timeout = std::min(options.busy_timeout, ArchiveService::kWriteBusyTimeout);
    return options;
}

}  // namespace

bool DecodeJournalFrame(std::span<const std::uint8_t> frame, FrameRecord& record) {
    if (frame.size() != static_cast<std::size_t>(kBeaconLength)) return false;
    DecodeBeacon(frame, &record);
    return true;
}

ArchiveService::ArchiveService(std::string path, ArchiveOptions options, KeeperPolicy policy,
                               WallClock clock, int flush_delay_ms, QObject* parent)
    : QObject(parent),
      keeper_(std::move(path), WorkerOptions(options), WithJournalReplay(std::move(policy)), clock),
      clock_(std::move(clock)),
      flush_delay_ms_(flush_delay_ms),
      options_(std::move(options)) {
    slowness_timer_.setInterval(250);
    connect(&slowness_timer_, &QTimer::timeout, this, &ArchiveService::WatchSlowness);
    // Told on the worker's thread, said on the program's.
    keeper_.SetTell([this](const KeeperNotice& notice) {
        Tell(QString::fromStdString(notice.text), notice.error,
             notice.kind == KeeperNotice::Kind::Opened);
    });
}

ArchiveService::~ArchiveService() {
    Finish();
    keeper_.SetTell(nullptr);
}

void ArchiveService::Tell(const QString& text, bool error, bool opened) {
    QMetaObject::invokeMethod(
        this,
        [this, text, error, opened] {
            emit Notice(text, error);
            if (opened) emit Opened();
        },
        Qt::QueuedConnection);
}

std::optional<ArchiveError> ArchiveService::Open() {
    if (worker_.joinable()) return std::nullopt;
    std::optional<ArchiveError> error = keeper_.Open();
    if (error) return error;
    journal_ = std::make_unique<Journal>(keeper_.Path());
    keeper_.HandOver([this] {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_one();
    });
    // Publishing before the thread starts makes Current() valid as soon as Open returns.
    Publish();
    worker_ = std::thread([this] { Work(); });
    slowness_timer_.start();
    return std::nullopt;
}

Archive* ArchiveService::archive() const {
    if (!own_connection_ && Current().open) {
        ArchiveOptions options = options_;
        options.busy_timeout = std::min(options.busy_timeout, kOwnThreadBusyTimeout);
        auto opened = Archive::Open(keeper_.Path(), OpenMode::ReadWriteExisting, options);
        // A failed open leaves no connection, and the next call tries again.
        if (opened) own_connection_ = std::move(*opened);
    }
    return own_connection_.get();
}

void ArchiveService::Arrived(std::optional<std::uint64_t> journaled) {
    if (journaled) keeper_.MarkJournaled(*journaled);
    std::unique_lock lock(mutex_);
    woken_ = true;
    wake_.notify_one();
    // With more than 4000 beacons untaken and a running worker, the caller sleeps until the worker
    // brings them down to 2000 or a stop begins.
    if (keeper_.HandedOverCount() <= kMostHandedOver || !worker_.joinable()) return;
    drained_.wait(lock,
                  [&] { return keeper_.HandedOverCount() <= kMostHandedOver / 2 || stopping_; });
}

void ArchiveService::FlushNow(int wait_ms) {
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    if (state_.failing) {
        // The try when it is due is the worker's; nothing to wait for.
        woken_ = true;
        wake_.notify_one();
        return;
    }
    // A ticket: the worker stores the count it read as flushes_done_, so callers holding 3 and 4
    // before it woke are both answered by one pass.
    const std::uint64_t asked = ++flushes_asked_;
    woken_ = true;
    wake_.notify_one();
    flushed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                      [&] { return flushes_done_ >= asked || state_.failing; });
}

void ArchiveService::Finish() {
    if (!worker_.joinable()) return;
    slowness_timer_.stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

ArchiveService::State ArchiveService::Current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// On the worker's thread, with the keeper.
void ArchiveService::Publish() {
    State state;
    state.open = keeper_.archive() != nullptr;
    state.failing = keeper_.Failing();
    state.written = keeper_.Written();
    state.waiting = static_cast<std::int64_t>(keeper_.Waiting());
    if (journal_) {
        const std::uint64_t archived = keeper_.ArchivedJournal();
        journal_->Cut(archived);
        state.in_journal = journal_->Holding(archived);
        state.not_kept = journal_->NotKept(archived);
    }
    std::lock_guard lock(mutex_);
    state_ = state;
}

void ArchiveService::Work() {
    std::optional<std::int64_t> first_waiting_ms;  // by the clock
    for (;;) {
        bool stopping = false;
        std::uint64_t asked = 0;
        {
            std::unique_lock lock(mutex_);
            // The next moment something is due: a write after the flush delay, or a retry.
            std::optional<std::int64_t> due_ms;
            if (keeper_.Failing()) {
                due_ms = keeper_.RetryDueMs();
            } else if (first_waiting_ms) {
                due_ms = *first_waiting_ms + flush_delay_ms_;
            }
            const auto done_waiting = [&] { return woken_ || stopping_; };
            if (due_ms) {
                // An overdue moment waits 0 ms; with the first beacon waiting at 10000, a 200 ms
                // delay and the clock at 10150, the worker waits 50 ms.
                const std::int64_t wait_ms = std::max<std::int64_t>(*due_ms - clock_(), 0);
                wake_.wait_for(lock, std::chrono::milliseconds(wait_ms), done_waiting);
            } else {
                wake_.wait(lock, done_waiting);
            }
            woken_ = false;
            stopping = stopping_;
            asked = flushes_asked_;
        }
        const bool flush_asked = asked > flushes_done_;
        busy_since_ms_ = SteadyMs();
        const std::int64_t written_before = keeper_.Written();
        // A full batch is written as it is taken; the receiving thread may go on meanwhile.
        keeper_.TakeHandedOver([this] {
            { std::lock_guard lock(mutex_); }
            drained_.notify_all();
        });
        if (keeper_.Waiting() > 0 && !first_waiting_ms) first_waiting_ms = clock_();
        const std::int64_t now_ms = clock_();
        if (keeper_.Failing()) {
            // At a stop a last, short try, whether due or not.
            if (stopping || now_ms >= keeper_.RetryDueMs().value_or(now_ms)) keeper_.Retry();
        } else if (keeper_.Waiting() > 0 &&
                   (stopping || flush_asked ||
                    now_ms - first_waiting_ms.value_or(now_ms) >= flush_delay_ms_)) {
            if (stopping && keeper_.archive() != nullptr) {
                keeper_.archive()->SetBusyTimeout(std::chrono::milliseconds(100));
            }
            keeper_.FlushHere();
        }
        if (keeper_.Waiting() == 0) first_waiting_ms.reset();
        busy_since_ms_ = 0;
        const bool wrote = !keeper_.Failing() && keeper_.Written() > written_before;
        Publish();
        {
            std::lock_guard lock(mutex_);
            // Set even when nothing was written, so FlushNow callers are released after every
            // pass.
            flushes_done_ = asked;
        }
        flushed_.notify_all();
        // Cleared once the archive works again, so a later slow write is reported anew.
        if (!keeper_.Failing()) slow_told_ = false;
        if (wrote) QMetaObject::invokeMethod(this, &ArchiveService::Written, Qt::QueuedConnection);
        if (stopping) break;
    }
}

// A write that has not come back for a second is told at once, whatever holds it up (a slow
// disk: another program's lock is told by the keeper when the write gives up).
void ArchiveService::WatchSlowness() {
    const std::int64_t since = busy_since_ms_;
    if (since == 0 || slow_told_ || SteadyMs() - since < kSlowTellMs) return;
    slow_told_ = true;
    emit Notice(QStringLiteral("Beacon archive %1: a write has not finished for a second (a slow "
                               "disk?); live beacons wait in the journal")
                    .arg(QString::fromStdString(keeper_.Path())),
                true);
}

}  // namespace kestrin
