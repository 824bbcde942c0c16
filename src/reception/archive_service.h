#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "archive/archive_keeper.h"
#include "archive/journal.h"

namespace kestrin {

// A journal's beacon frame decoded for the archive (KeeperPolicy::decode_frame); the service
// replays with it unless its policy brings another.
bool DecodeJournalFrame(std::span<const std::uint8_t> frame, FrameRecord& record);

// The archive keeper of a program with an event loop (the window, a station), on a thread of
// its own: beacons handed to the keeper are written at most flush_delay_ms after the first
// unwritten one arrived, and a failing archive is tried again when its wait is over, without
// ever holding up the thread that receives, draws or answers. Live beacons go through the
// journal first (journal()), which is cut as the archive takes them. What the keeper tells
// comes out as Notice, in the same words in every program.
class ArchiveService : public QObject {
    Q_OBJECT

  public:
    // Short enough that a burst is archived and queued at once, long enough that it is
    // written in a few large transactions.
    static constexpr int kDefaultFlushDelayMs = 200;
    // The longest a write waits for another program before the beacons wait (in the journal)
    // for the next try: a lock is told within a second, and a stop never waits long.
    static constexpr std::chrono::milliseconds kWriteBusyTimeout{800};
    // The archive has not answered for this long: told, whatever holds it up.
    static constexpr std::int64_t kSlowTellMs = 1000;
    // The longest FlushNow waits for the worker by default (before the archive is read), and
    // at a stop, which must end within 2 s whatever the archive does.
    static constexpr int kFlushWaitMs = 3000;
    static constexpr int kStopFlushWaitMs = 500;
    // Beacons handed over that the worker has not taken yet: beyond this the receiving
    // thread waits for it (only a stream faster than the disk gets there), so that memory
    // stays bounded however fast beacons come.
    static constexpr std::size_t kMostHandedOver = 4000;
    // The connection of the program's own thread (the forwarder, the window's reads) waits no
    // longer than this for a writer: that thread receives too.
    static constexpr std::chrono::milliseconds kOwnThreadBusyTimeout{40};

    ArchiveService(std::string path, ArchiveOptions options = {}, KeeperPolicy policy = {},
                   WallClock clock = SystemClockMs, int flush_delay_ms = kDefaultFlushDelayMs,
                   QObject* parent = nullptr);
    ~ArchiveService() override;

    ArchiveService(const ArchiveService&) = delete;
    ArchiveService& operator=(const ArchiveService&) = delete;

    // Opens the archive, archiving and queueing what stopped runs left in their journals; only
    // an archive that can never work is given back (see ArchiveKeeper::Open). Then the worker
    // takes the keeper over and notices go out.
    std::optional<ArchiveError> Open();

    // For the session to hand beacons to (Add, Flush); the rest of the keeper is the worker's.
    ArchiveKeeper& keeper() { return keeper_; }
    // A connection of the program's own thread to the archive once it is open (the worker has
    // one of its own); none before. Its writes wait at most kOwnThreadBusyTimeout.
    Archive* archive() const;
    // The journal live beacons go into before anything sees them; none before Open.
    Journal* journal() { return journal_.get(); }

    // Beacons were handed to the keeper: written within the flush delay. `journaled`: every
    // live beacon up to that journal number is among them.
    void Arrived(std::optional<std::uint64_t> journaled = std::nullopt);
    // Asks for what waits to be written now (unless the archive waits for its next try) and
    // waits for it at most `wait_ms` (the end of a load, before the archive is read, a stop).
    void FlushNow(int wait_ms = kFlushWaitMs);
    // The last try and the end of the worker (a stop): afterwards Current() says what is left.
    void Finish();

    struct State {
        bool open = false;
        bool failing = false;
        std::int64_t written = 0;     // beacons written in all
        std::int64_t waiting = 0;     // in memory for the archive
        std::int64_t in_journal = 0;  // of those live, the beacons the journal keeps
        std::int64_t not_kept = 0;    // of those live, the beacons the journal could not keep
    };
    State Current() const;

  signals:
    void Notice(const QString& text, bool error);
    // The archive opened by a try after the first failed: its readers may start.
    void Opened();
    // Beacons were written: the forward queue may have new entries.
    void Written();

  private:
    void Work();
    void Publish();
    void Tell(const QString& text, bool error, bool opened = false);
    void WatchSlowness();

    ArchiveKeeper keeper_;
    WallClock clock_;
    int flush_delay_ms_;
    ArchiveOptions options_;
    std::unique_ptr<Journal> journal_;
    mutable std::unique_ptr<Archive> own_connection_;

    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::condition_variable drained_;
    bool woken_ = false;
    bool stopping_ = false;
    std::uint64_t flushes_asked_ = 0;
    std::uint64_t flushes_done_ = 0;
    State state_;
    // When the worker's current write began (steady ms); 0 while it waits for work.
    std::atomic<std::int64_t> busy_since_ms_{0};
    std::atomic<bool> slow_told_{false};
    QTimer slowness_timer_;
};

}  // namespace kestrin
