/*
 * Passes the station thread's status to web threads as whole copies, guarded by one mutex.
 */
#include "web/board.h"

#include <utility>

namespace kestrin {

void StationBoard::Publish(StationStatus status) {
    const std::lock_guard lock(mutex_);
    // Moved in, so the lock is not held while the status's strings and vectors are deep-copied.
    status_ = std::move(status);
}

StationStatus StationBoard::Snapshot() const {
    const std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so a reader never sees a status half published.
    return status_;
}

}  // namespace kestrin
