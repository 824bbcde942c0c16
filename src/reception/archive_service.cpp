#include "reception/archive_service.h"

#include <algorithm>
#include <utility>

namespace kestrin {

ArchiveService::ArchiveService(std::string path, ArchiveOptions options, KeeperPolicy policy,
                               WallClock clock, int flush_delay_ms, QObject* parent)
    : QObject(parent),
      keeper_(std::move(path), std::move(options), std::move(policy), clock),
      clock_(std::move(clock)) {
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(flush_delay_ms);
    connect(&flush_timer_, &QTimer::timeout, this, &ArchiveService::Write);
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, [this] {
        keeper_.Retry();
        ScheduleRetry();
        if (!keeper_.Failing()) emit Written();
    });
    keeper_.SetTell([this](const KeeperNotice& notice) {
        // A failure met while a load wrote through the keeper is retried all the same.
        if (notice.kind == KeeperNotice::Kind::Failed) ScheduleRetry();
        emit Notice(QString::fromStdString(notice.text), notice.error);
        if (notice.kind == KeeperNotice::Kind::Opened) emit Opened();
    });
}

ArchiveService::~ArchiveService() {
    keeper_.SetTell(nullptr);
}

std::optional<ArchiveError> ArchiveService::Open() {
    std::optional<ArchiveError> error = keeper_.Open();
    ScheduleRetry();
    return error;
}

void ArchiveService::Arrived() {
    if (!flush_timer_.isActive() && !keeper_.Failing()) flush_timer_.start();
}

void ArchiveService::FlushNow() {
    flush_timer_.stop();
    Write();
}

void ArchiveService::Write() {
    if (keeper_.Waiting() == 0) return;
    keeper_.Flush();
    ScheduleRetry();
    if (!keeper_.Failing()) emit Written();
}

// The keeper knows when its next try is due; the timer makes sure it happens, also when no
// beacon comes to ask for a flush.
void ArchiveService::ScheduleRetry() {
    const std::optional<std::int64_t> due_ms = keeper_.RetryDueMs();
    if (!due_ms) {
        retry_timer_.stop();
        return;
    }
    const std::int64_t wait_ms = std::max<std::int64_t>(*due_ms - clock_(), 0);
    retry_timer_.start(static_cast<int>(std::min<std::int64_t>(wait_ms, 24 * 3600 * 1000)));
}

}  // namespace kestrin
