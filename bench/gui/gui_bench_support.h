#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

// What the window benchmarks share: a folder for their archives and a measure of how long the
// window stood still.
namespace kestrin::bench {

// The folder `variable` names, kept for the next run; else a temporary one named `temporary`,
// removed with the program. One per program: the first call chooses it.
inline const std::filesystem::path& BenchFolder(const char* variable, const char* temporary) {
    static const struct Folder {
        bool kept;
        std::filesystem::path path;
        Folder(const char* variable, const char* temporary)
            : kept(std::getenv(variable) != nullptr),
              path(kept ? std::filesystem::path(std::getenv(variable))
                        : std::filesystem::temp_directory_path() / temporary) {
            if (!kept) std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            if (!kept) std::filesystem::remove_all(path);
        }
    } folder(variable, temporary);
    return folder.path;
}

// The longest time the event loop went without running a 5 ms timer: how long the window
// stood still while it worked.
class StallMeter {
  public:
    StallMeter() {
        ticks_.setInterval(5);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        clock_.start();
        last_tick_ns_ = 0;
        longest_ns_ = 0;
        ticks_.start();
    }
    // Counts the time from the start as one stall: the caller's own step (a click that
    // starts the work) held the loop all along.
    void StepDone() {
        const qint64 now_ns = clock_.nsecsElapsed();
        longest_ns_ = std::max(longest_ns_, now_ns);
        last_tick_ns_ = now_ns;
    }
    qint64 ElapsedNs() const { return clock_.nsecsElapsed(); }
    // The longest stall in milliseconds.
    double Stop() {
        ticks_.stop();
        return static_cast<double>(longest_ns_) / 1e6;
    }

  private:
    void Tick() {
        const qint64 now_ns = clock_.nsecsElapsed();
        longest_ns_ = std::max(longest_ns_, now_ns - last_tick_ns_);
        last_tick_ns_ = now_ns;
    }

    QElapsedTimer clock_;
    QTimer ticks_;
    qint64 last_tick_ns_ = 0;
    qint64 longest_ns_ = 0;
};

}  // namespace kestrin::bench
