#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "archive/envelope.h"
#include "archive/identity.h"
#include "archive/sql.h"
#include "model/frame_record.h"

// The beacon archive: every beacon ever loaded or received, once each, in one SQLite file that
// the window, kestrin-decode and a station can share. Plain C++ over SQLite's C API.
namespace kestrin {

// Why the archive could not be opened, read or written. The caller says so once and goes on
// without the archive; the file is never overwritten or repaired.
enum class ArchiveFailure {
    Missing,       // there is no archive to read
    NotAnArchive,  // not an SQLite file, or the database of some other program
    Corrupt,       // SQLite found the file damaged
    NewerVersion,  // written by a newer version of the program
    OlderVersion,  // must be upgraded, which only opening it for writing does
    ReadOnly,      // the file or its folder may not be written
    Locked,        // another program held it for longer than the busy timeout
    DiskFull,
    Failed,  // any other failure of SQLite or the system
};

struct ArchiveError {
    ArchiveFailure failure = ArchiveFailure::Failed;
    std::string path;
    std::string reason;  // plain words, then SQLite's own in brackets where it has any

    std::string Message() const { return "Beacon archive " + path + ": " + reason; }
};

// A value or the error that took its place.
template <typename T>
class ArchiveResult {
  public:
    ArchiveResult(T value) : outcome_(std::move(value)) {}             // NOLINT: implicit
    ArchiveResult(ArchiveError error) : outcome_(std::move(error)) {}  // NOLINT: implicit

    explicit operator bool() const { return std::holds_alternative<T>(outcome_); }
    T& operator*() { return std::get<T>(outcome_); }
    const T& operator*() const { return std::get<T>(outcome_); }
    T* operator->() { return &std::get<T>(outcome_); }
    const T* operator->() const { return &std::get<T>(outcome_); }
    const ArchiveError& Error() const { return std::get<ArchiveError>(outcome_); }

  private:
    std::variant<T, ArchiveError> outcome_;
};

enum class OpenMode {
    ReadWrite,          // created with its folder when missing, upgraded when older
    ReadOnly,           // must exist; never changed
    ReadWriteExisting,  // must exist; otherwise as ReadWrite (a change to a named archive)
};

// Pages between two checkpoints of the write-ahead log (SQLite's own default), and the size
// the log is cut back to after one.
inline constexpr int kWalCheckpointPages = 1000;
inline constexpr std::int64_t kWalSizeLimitBytes = 4 * 1024 * 1024;

// The page cache of a large import of scattered times (kestrin-decode --archive).
inline constexpr std::int64_t kImportCacheKib = 65536;

struct ArchiveOptions {
    // How long to wait for another program's write to end before giving up.
    std::chrono::milliseconds busy_timeout{5000};
    // SQLite's page cache in KiB: a station that runs for months keeps it small; a large
    // import of scattered times runs faster with more (kestrin-decode takes 64 MiB).
    std::int64_t cache_kib = 16384;
    // SQLite's file-system layer by name; empty for the system's. Tests put one that fails on
    // purpose here, for failures that root's rights would otherwise hide.
    std::string vfs;
    // Tests replace it to make identities collide.
    IdentityHashFunction identity_hash = IdentityHash;
};

// Satellite times from_s..to_s, both included; an end left out is open. A range with neither
// end is all beacons, also those whose time text is no time (they come last).
struct TimeRange {
    std::optional<std::int64_t> from_s;
    std::optional<std::int64_t> to_s;

    bool IsAll() const { return !from_s && !to_s; }
};

// The earliest and the latest satellite time of the archive's beacons.
struct TimeBounds {
    std::int64_t first_s = 0;
    std::int64_t last_s = 0;

    bool operator==(const TimeBounds&) const = default;
};

struct ArchivedBeacon {
    std::int64_t id = 0;  // grows in the order beacons were added
    FrameRecord record;
    std::optional<std::int64_t> satellite_time_s;
    std::vector<std::uint8_t> frame;  // the 145 bytes; empty for a beacon from a text log
    std::string source;               // where it first came from
    std::optional<std::int64_t> received_ms;
    std::int64_t added_s = 0;
};

// When a beacon was heard: its arrival over a live link, else none, and its satellite time.
struct BeaconTimes {
    std::optional<std::int64_t> received_ms;
    std::optional<std::int64_t> satellite_time_s;
};

// Return false to stop early.
using BeaconVisitor = std::function<bool(const ArchivedBeacon&)>;

struct SourceCount {
    std::string source;
    std::int64_t beacons = 0;
};

struct ArchiveStats {
    std::int64_t beacons = 0;
    std::optional<std::int64_t> first_s;  // the earliest and latest satellite time
    std::optional<std::int64_t> last_s;
    std::vector<SourceCount> sources;  // by name
};

// A beacon's ADS-B report, for beacons whose address is one an aircraft can have (1..FFFFFF).
struct AdsbReport {
    std::int64_t beacon_id = 0;
    std::int64_t address = 0;
    double latitude_deg = 0;
    double longitude_deg = 0;
    double altitude_ft = 0;
    std::string position_time;  // the text, Windows-1252
    std::optional<std::int64_t> position_time_s;
    std::optional<std::int64_t> satellite_time_s;  // the beacon's
};

class Archive {
  public:
    // Opens (or for ReadWrite creates) the archive at `path`. An archive of an older version is
    // copied beside itself ("NAME.v1.backup") and then upgraded; a newer one is refused as it is.
    static ArchiveResult<std::unique_ptr<Archive>> Open(const std::string& path, OpenMode mode,
                                                        const ArchiveOptions& options = {});

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive();

    const std::string& Path() const { return path_; }
    const ArchiveOptions& Options() const { return options_; }
    // The copy made before this opening upgraded the file, if it did.
    const std::optional<std::string>& UpgradeBackup() const { return upgrade_backup_; }

    // The beacons of the range in satellite-time order, ties in the order they were added, one
    // at a time (nothing is held beyond the beacon being visited).
    std::optional<ArchiveError> VisitBeacons(const TimeRange& range, const BeaconVisitor& visit);
    // The newest `count` beacons of the range, given oldest first.
    std::optional<ArchiveError> VisitNewestBeacons(const TimeRange& range, std::int64_t count,
                                                   const BeaconVisitor& visit);
    // The beacon added last, whatever its time; nothing for an empty archive.
    std::optional<ArchiveError> VisitLastAdded(const BeaconVisitor& visit);
    ArchiveResult<std::int64_t> CountBeacons(const TimeRange& range);
    // The times of the beacons that arrived live within from_s..to_s (Unix seconds, both
    // included), and of the others whose satellite time lies there; in no particular order.
    ArchiveResult<std::vector<BeaconTimes>> BeaconTimesWithin(std::int64_t from_s,
                                                              std::int64_t to_s);
    // The first and last satellite time, read off the time index; none when no beacon has a
    // time.
    ArchiveResult<std::optional<TimeBounds>> Bounds();
    ArchiveResult<ArchiveStats> Stats(const TimeRange& range = {});
    // Removes the beacons that came from `source`; gives how many.
    ArchiveResult<std::int64_t> RemoveSource(std::string_view source);
    // The history chart's envelope of the chosen values (catalogue indices).
    ArchiveResult<Envelope> QueryEnvelope(std::int64_t from_s, std::int64_t to_s,
                                          std::span<const int> value_indexes, int column_count);
    // The ADS-B reports of the range, in the order of VisitBeacons.
    std::optional<ArchiveError> VisitAdsbReports(
        const TimeRange& range, const std::function<bool(const AdsbReport&)>& visit);
    // SQLite's integrity check: "ok", or what it found.
    ArchiveResult<std::string> CheckIntegrity();

    // How long the next statements wait for another program's write; Options() keeps the
    // usual wait. A retry of a failing archive waits less, so it never holds its program up.
    void SetBusyTimeout(std::chrono::milliseconds timeout);

    // Moves the write-ahead log into the archive and empties it, and checkpoints every
    // `checkpoint_pages` from now on (fewer than kWalCheckpointPages on a nearly full disk).
    std::optional<ArchiveError> CheckpointAndTruncate(int checkpoint_pages = kWalCheckpointPages);

    // For the writer and the forward queue.
    sql::Database& Database() { return database_; }
    ArchiveError ErrorOf(const sql::Error& error) const;

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    Archive(Key, std::string path, ArchiveOptions options);  // through Open only

  private:
    std::optional<ArchiveError> Prepare(OpenMode mode);
    std::optional<ArchiveError> MakeUpgradeBackup(int version);
    std::optional<ArchiveError> CheckSchemaObjects();
    std::optional<ArchiveError> VisitSql(const std::string& sql, const TimeRange& range,
                                         std::optional<std::int64_t> limit,
                                         const BeaconVisitor& visit, bool& stopped);
    ArchiveResult<std::int64_t> CountUntimed();
    std::optional<sql::Error> CloseIdentityGaps();

    std::string path_;
    ArchiveOptions options_;
    sql::Database database_;
    std::optional<std::string> upgrade_backup_;
};

}  // namespace kestrin
