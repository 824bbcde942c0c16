#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <optional>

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

// The worst lateness of a 10 ms timer from the probe's making: how long the event loop
// could not react.
class LatenessProbe {
  public:
    LatenessProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now_ms = clock_.elapsed();
            worst_ms_ = std::max(worst_ms_, now_ms - last_ms_ - timer_.interval());
            last_ms_ = now_ms;
        });
        clock_.start();
        timer_.start();
    }
    qint64 WorstMs() const { return worst_ms_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ms_ = 0;
    qint64 worst_ms_ = 0;
};

}  // namespace kestrin::testing_support
