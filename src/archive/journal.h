#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrin {

// A live beacon as the journal keeps it: what the archive and the forward queue need.
struct JournalEntry {
    std::int64_t received_ms = 0;
    std::string source;
    std::vector<std::string> forward_to;
    std::vector<std::uint8_t> frame;  // un-escaped, the KISS command byte first
};

// Cuts a KISS byte stream into frames of `frame_length` bytes (the beacons), un-escaping as
// the decoder does, so that each can be journaled before the decoder sees it. Frames of any
// other length are no beacons and are left to the decoder.
class KissBeaconSplitter {
  public:
    explicit KissBeaconSplitter(std::size_t frame_length) : frame_length_(frame_length) {}

    // Calls `take` for each beacon frame that ends within `bytes`.
    void Feed(std::span<const std::uint8_t> bytes,
              const std::function<void(std::span<const std::uint8_t>)>& take);

  private:
    void Put(std::uint8_t byte);

    std::size_t frame_length_;
    std::vector<std::uint8_t> frame_;
    std::size_t length_ = 0;
    bool seen_fend_ = false;
    bool escape_pending_ = false;
};

// The journal of a run: every live beacon is appended with one write(2) before anything else
// sees it, so that a killed process loses none, and flushed to the disk (fdatasync) at most
// `sync_delay_ms` later, so that a power cut loses at most that much. Once the archive holds a
// beacon with its queue entries, the journal drops it (Cut).
//
// The journal is a series of files beside the archive, "ARCHIVE.journal.RUN.N", each locked
// (flock) while its run is alive: whoever opens the archive next takes those no run holds
// (TakeStoppedJournals). Append and Rotate come from the receiving thread, Cut from the
// archive's worker.
//
// Each entry (integers little-endian):
//   offset  size  field
//   0       4     n, the length of what follows the checksum
//   4       4     CRC-32 of the n bytes
//   8       8     arrival, Unix ms
//   16      2     s, the source's length, then its s bytes
//   ..      1     k, the servers, then each as 1 length byte and its name
//   ..      2     f, the frame's length, then its f bytes
class Journal {
  public:
    using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

    static constexpr int kDefaultSyncDelayMs = 100;
    // A file is closed and a new one begun at this size: a file is removed once all of it is
    // archived, so that a journal that is never empty stays small.
    static constexpr off_t kRotateBytes = 256 * 1024;

    explicit Journal(std::string archive_path, WriteFunction write = nullptr,
                     int sync_delay_ms = kDefaultSyncDelayMs);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends a beacon; gives its number (from 1), also when it could not be written.
    std::uint64_t Append(std::int64_t received_ms, std::string_view source,
                         std::span<const std::string> forward_to,
                         std::span<const std::uint8_t> frame);
    // The beacons up to `archived` (by number) are archived and queued: the files that hold
    // only such beacons are removed.
    void Cut(std::uint64_t archived);

    std::uint64_t Appended() const;
    // The beacons after `archived` that the journal could not keep: they wait in memory only.
    std::int64_t NotKept(std::uint64_t archived) const;
    // Why the last append failed; none once an append works again.
    std::optional<std::string> Failure() const;
    // Beacons the journal holds for the archive after `archived`.
    std::int64_t Holding(std::uint64_t archived) const;
    // The file names begin with this.
    const std::string& Prefix() const { return prefix_; }

  private:
    struct File;

    bool OpenFile();
    void SyncLoop();

    std::string prefix_;  // ARCHIVE.journal.RUN.
    WriteFunction write_;
    int sync_delay_ms_;
    mutable std::mutex mutex_;
    std::condition_variable sync_wake_;
    std::shared_ptr<File> current_;
    std::vector<std::shared_ptr<File>> closed_;
    int next_file_ = 1;
    std::uint64_t appended_ = 0;
    std::vector<std::uint64_t> not_kept_;  // numbers of the beacons no write kept
    std::optional<std::string> failure_;
    std::vector<std::uint8_t> buffer_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread syncer_;
};

// The journals beside an archive that no running program holds: left by a run that stopped
// before the archive took everything, or by a killed one. Each file is locked until Remove.
class StoppedJournals {
  public:
    // Reads each file up to its first damaged entry (the end a kill or a power cut left).
    static StoppedJournals Take(const std::string& archive_path);

    StoppedJournals() = default;
    StoppedJournals(StoppedJournals&&) noexcept;
    StoppedJournals& operator=(StoppedJournals&&) noexcept;
    ~StoppedJournals();

    const std::vector<JournalEntry>& Entries() const { return entries_; }
    bool Empty() const { return files_.empty(); }
    // Removes the files: their beacons are archived and queued.
    void Remove();

  private:
    struct Taken {
        std::string path;
        int fd = -1;
    };
    void Release();

    std::vector<Taken> files_;
    std::vector<JournalEntry> entries_;
};

}  // namespace kestrin
