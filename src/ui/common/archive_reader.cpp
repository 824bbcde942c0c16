#include "ui/common/archive_reader.h"

#include <sqlite3.h>

#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestrin {

namespace reader_detail {

// How often a read waiting for another program's lock tries again.
constexpr std::chrono::milliseconds kLockPoll{5};

struct LaneState {
    // Guards `receiver` against the lane going while a read posts to it.
    std::mutex lock;
    QObject* receiver = nullptr;  // none once the lane went
    // The newest read's number; an older one is stale. Set on the receiver's thread.
    std::atomic<std::uint64_t> current{0};
    // Reads up to this number were asked to stop early.
    std::atomic<std::uint64_t> stop_through{0};

    bool Stale(std::uint64_t generation) const { return current.load() != generation; }
};

struct Task {
    std::shared_ptr<LaneState> lane;
    std::uint64_t generation = 0;
    ReadJob job;

    bool StopAsked() const {
        return lane->Stale(generation) || lane->stop_through.load() >= generation;
    }
};

class ReaderCore {
  public:
    ReaderCore(std::string path, ArchiveOptions options)
        : path_(std::move(path)), options_(std::move(options)) {}

    void StartThreads(int count) {
        for (int n = 0; n < count; ++n) threads_.emplace_back([this] { Work(); });
    }

    void Stop() {
        {
            const std::lock_guard hold(lock_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    void Enqueue(Task task) {
        {
            const std::lock_guard hold(lock_);
            if (stopping_) return;
            // A waiting read of the same lane is stale now: it never runs.
            std::erase_if(queue_, [&](const Task& waiting) { return waiting.lane == task.lane; });
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    const std::string& Path() const { return path_; }

  private:
    // What a thread's busy handler needs to know.
    struct Worker {
        ReaderCore* core = nullptr;
        const Task* running = nullptr;
        std::chrono::steady_clock::time_point busy_since;
    };

    // Waits for another program's lock as the busy timeout would, but gives up as soon as the
    // read is no longer wanted or the reader stops, so nobody waits for a stale read.
    static int WaitWhileBusy(void* data, int attempts) {
        auto& worker = *static_cast<Worker*>(data);
        const auto now = std::chrono::steady_clock::now();
        if (attempts == 0) worker.busy_since = now;
        if (worker.core->stopping_.load() ||
            (worker.running != nullptr && worker.running->StopAsked())) {
            return 0;
        }
        if (now - worker.busy_since >= worker.core->options_.busy_timeout) return 0;
        std::this_thread::sleep_for(kLockPoll);
        return 1;
    }

    // Opening reads the schema, which another program's lock holds up with SQLite's own wait,
    // deaf to the read being no longer wanted: so the lock is first waited out here.
    ArchiveResult<std::unique_ptr<Archive>> OpenFor(const Task& task) {
        ArchiveOptions at_once = options_;
        at_once.busy_timeout = std::chrono::milliseconds(0);
        const auto deadline = std::chrono::steady_clock::now() + options_.busy_timeout;
        for (;;) {
            auto tried = Archive::Open(path_, OpenMode::ReadOnly, at_once);
            if (tried || tried.Error().failure != ArchiveFailure::Locked) break;
            if (stopping_.load() || task.StopAsked()) return tried.Error();
            // Past the busy timeout the opening below waits once more and tells the lock as
            // any read does.
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(kLockPoll);
        }
        return Archive::Open(path_, OpenMode::ReadOnly, options_);
    }

    void Work() {
        Worker worker{this, nullptr, {}};
        std::unique_ptr<Archive> archive;
        for (;;) {
            Task task;
            {
                std::unique_lock hold(lock_);
                wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            if (task.lane->Stale(task.generation)) continue;
            worker.running = &task;
            const ReadContext context(
                [&]() -> ArchiveResult<Archive*> {
                    if (!archive) {
                        // Opened when first needed and kept; a failed opening is tried again
                        // by the next read (the archive may have been made meanwhile).
                        auto opened = OpenFor(task);
                        if (!opened) return opened.Error();
                        archive = std::move(*opened);
                        sqlite3_busy_handler(archive->Database().Handle(), &WaitWhileBusy, &worker);
                    }
                    return archive.get();
                },
                task.lane, task.generation);
            task.job(context);
            worker.running = nullptr;
        }
    }

    std::string path_;
    ArchiveOptions options_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace reader_detail

using reader_detail::LaneState;
using reader_detail::ReaderCore;

ReadContext::ReadContext(Opener open, std::shared_ptr<LaneState> lane, std::uint64_t generation)
    : open_(std::move(open)), lane_(std::move(lane)), generation_(generation) {}

const ArchiveResult<Archive*>& ReadContext::archive() const {
    if (!archive_) archive_.emplace(open_());
    return *archive_;
}

bool ReadContext::StopAsked() const {
    return lane_->Stale(generation_) || lane_->stop_through.load() >= generation_;
}

void ReadContext::Post(std::function<void()> call) const {
    const std::lock_guard hold(lane_->lock);
    if (lane_->receiver == nullptr || lane_->Stale(generation_)) return;
    QMetaObject::invokeMethod(
        lane_->receiver,
        [lane = lane_, generation = generation_, call = std::move(call)] {
            // Checked again where it lands: a newer read may have started since.
            if (!lane->Stale(generation)) call();
        },
        Qt::QueuedConnection);
}

ArchiveReader::ArchiveReader(std::string path, ArchiveOptions options, int threads)
    : core_(std::make_shared<ReaderCore>(std::move(path), std::move(options))) {
    core_->StartThreads(std::max(threads, 1));
}

ArchiveReader::~ArchiveReader() {
    core_->Stop();
}

const std::string& ArchiveReader::Path() const {
    return core_->Path();
}

ReadLane::ReadLane(ArchiveReader& reader, QObject* receiver)
    : core_(reader.core_), state_(std::make_shared<LaneState>()) {
    state_->receiver = receiver;
}

ReadLane::~ReadLane() {
    Drop();
    const std::lock_guard hold(state_->lock);
    state_->receiver = nullptr;
}

void ReadLane::Start(ReadJob job) {
    const std::uint64_t generation = state_->current.load() + 1;
    state_->current.store(generation);
    core_->Enqueue({state_, generation, std::move(job)});
}

void ReadLane::RequestStop() {
    state_->stop_through.store(state_->current.load());
}

void ReadLane::Drop() {
    state_->current.store(state_->current.load() + 1);
}

}  // namespace kestrin
