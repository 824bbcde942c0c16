#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"

namespace kestrin {

namespace reader_detail {
struct LaneState;
class ReaderCore;
}  // namespace reader_detail

// What a read is given on the reader's thread.
class ReadContext {
  public:
    using Opener = std::function<ArchiveResult<Archive*>()>;
    ReadContext(Opener open, std::shared_ptr<reader_detail::LaneState> lane,
                std::uint64_t generation);

    // The reader's own read-only connection, or why it could not be opened; opened at the
    // first call, and while another program's lock keeps it shut, waited for as long as the
    // read is wanted.
    const ArchiveResult<Archive*>& archive() const;
    // A newer read took this one's place, its lane went, or it was asked to stop: end soon.
    bool StopAsked() const;
    // Runs `call` on the lane's receiver's thread, unless by then the read is stale (a newer
    // one started, or the lane went). Calls arrive in the order they were posted.
    void Post(std::function<void()> call) const;

  private:
    Opener open_;
    mutable std::optional<ArchiveResult<Archive*>> archive_;
    std::shared_ptr<reader_detail::LaneState> lane_;
    std::uint64_t generation_;
};

using ReadJob = std::function<void(const ReadContext& context)>;

// The windows' one way of reading the beacon archive: worker threads of its own, each with its
// own read-only connection opened by path (never the writer's), taking reads from lanes and
// handing results back to the window's thread. The window's thread never runs a query, so a
// lock held by another program or a slow disk never holds a click up. A wait for a lock ends
// when the read is no longer wanted.
class ArchiveReader {
  public:
    // Two threads, so that a long export does not hold the chart or the map up.
    static constexpr int kDefaultThreads = 2;

    ArchiveReader(std::string path, ArchiveOptions options, int threads = kDefaultThreads);
    // Asks the reads under way to stop and waits for its threads; reads started later are
    // dropped.
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    const std::string& Path() const;

  private:
    friend class ReadLane;
    std::shared_ptr<reader_detail::ReaderCore> core_;
};

// One stream of reads for a receiver (a window's chart, its export, ...), of which only the
// newest counts: starting a read makes the one before stale, so a result the user no longer
// asked for is never shown. The lane may outlive its reader; its reads are then dropped.
class ReadLane {
  public:
    ReadLane(ArchiveReader& reader, QObject* receiver);
    // The read under way becomes stale; nothing of it arrives after.
    ~ReadLane();
    ReadLane(const ReadLane&) = delete;
    ReadLane& operator=(const ReadLane&) = delete;

    void Start(ReadJob job);
    // The read under way is asked to stop early; what it posts still arrives.
    void RequestStop();
    // The read under way becomes stale, as a newer one would make it.
    void Drop();

  private:
    std::shared_ptr<reader_detail::ReaderCore> core_;
    std::shared_ptr<reader_detail::LaneState> state_;
};

}  // namespace kestrin
