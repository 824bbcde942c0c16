#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>

#include "archive/archive_keeper.h"

namespace kestrin {

// The archive keeper of a program with an event loop (the window, a station): beacons handed
// to the keeper are written at most flush_delay_ms after the first unwritten one arrived, and
// a failing archive is tried again when its wait is over, without anybody asking. What the
// keeper tells comes out as Notice, in the same words in every program.
class ArchiveService : public QObject {
    Q_OBJECT

  public:
    // Short enough that a burst is archived and queued at once, long enough that it is
    // written in a few large transactions.
    static constexpr int kDefaultFlushDelayMs = 200;

    ArchiveService(std::string path, ArchiveOptions options = {}, KeeperPolicy policy = {},
                   WallClock clock = SystemClockMs, int flush_delay_ms = kDefaultFlushDelayMs,
                   QObject* parent = nullptr);
    ~ArchiveService() override;

    ArchiveService(const ArchiveService&) = delete;
    ArchiveService& operator=(const ArchiveService&) = delete;

    // Opens the archive; only an archive that can never work is given back (see
    // ArchiveKeeper::Open). Notices go out from here on.
    std::optional<ArchiveError> Open();

    ArchiveKeeper& keeper() { return keeper_; }
    // The archive once it is open; none before.
    Archive* archive() const { return keeper_.archive(); }

    // Beacons were handed to the keeper: written within the flush delay.
    void Arrived();
    // Writes what waits now, unless the archive waits for its next try (the end of a load,
    // the end of the program, before the archive is read).
    void FlushNow();

  signals:
    void Notice(const QString& text, bool error);
    // The archive opened by a try after the first failed: its readers may start.
    void Opened();
    // Beacons were written: the forward queue may have new entries.
    void Written();

  private:
    void Write();
    void ScheduleRetry();

    ArchiveKeeper keeper_;
    WallClock clock_;
    QTimer flush_timer_;
    QTimer retry_timer_;
};

}  // namespace kestrin
