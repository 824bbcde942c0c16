#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "session/load.h"

// Event loops for the tests of the link and the live window.
namespace kestrin::testing_support {

// Runs a real event loop (paints and all) until `done` holds or the time is up. Unlike
// QTRY's waits, which sleep 10 ms between rounds of events, it adds no lateness of its own
// to the timers a test measures.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeout_ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(0);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Deletes the objects that were deleteLater'd (a closed window, a dropped socket) now.
inline void FlushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void RunEventsFor(int ms) {
    RunEventsUntil([] { return false; }, ms);
}

// Lets the window's events run once per beacon, as the window's load handlers do.
class EventListener final : public LoadListener {
  public:
    bool BeaconCounted(int) override {
        QCoreApplication::processEvents();
        return true;
    }
};

// How much work the event loop let pass between two of its turns. A zero-time timer notes
// the progress of the work under test (bytes taken, beacons decoded) at every turn; the
// largest step between two notes is how long the loop could not react, counted in work and
// not in time, so that neither a slow machine nor a busy one decides the result.
class TurnProbe {
  public:
    explicit TurnProbe(std::function<qint64()> progress) : progress_(std::move(progress)) {
        last_ = progress_();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = progress_();
            worst_step_ = std::max(worst_step_, now - last_);
            last_ = now;
            ++turns_;
        });
        timer_.start(0);
    }
    // The most progress made between two turns (or before the first one).
    qint64 WorstStep() const { return worst_step_; }
    qint64 Turns() const { return turns_; }

  private:
    std::function<qint64()> progress_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 worst_step_ = 0;
    qint64 turns_ = 0;
};

}  // namespace kestrin::testing_support
