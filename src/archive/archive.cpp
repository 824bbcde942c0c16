#include "archive/archive.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "archive/schema.h"
#include "model/code_page.h"
#include "model/dates.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// The columns a beacon is read back from, and where each starts.
constexpr int kFirstValueColumn = 5;
// The frame column follows the kValueCount value columns. The source name, received_ms and added_s
// follow it at +1, +2 and +3, in BeaconSelect's order.
constexpr int kFrameColumn = kFirstValueColumn + kValueCount;

// The column order here must match the indexes ReadBeacon reads. The trailing space lets callers
// append WHERE or ORDER BY directly.
std::string BeaconSelect() {
    return "SELECT b.id, b.satellite_time, b.timestamp_text, b.position_time, "
           "b.position_time_text, " +
           schema::ValueColumns("b.") +
           ", b.frame, s.name, b.received_ms, b.added_s "
           "FROM beacon b JOIN source s ON s.id = b.source_id ";
}

// A time text as stored: NULL stands for the text of the time beside it.
std::string TimeTextOf(const sql::Statement& row, int time_column, int text_column) {
    // A stored text is converted from UTF-8 to code page 1252 for the record.
    if (!row.IsNull(text_column)) return Utf8ToCp1252(row.Text(text_column));
    const std::optional<std::int64_t> time = row.OptionalInt64(time_column);
    // With neither a text nor a time, the result is an empty string.
    return time ? DateTimeText(*time) : std::string();
}

// Every field is assigned, so nothing from an earlier row survives in a beacon that is reused
// across rows.
void ReadBeacon(const sql::Statement& row, ArchivedBeacon& beacon) {
    beacon.id = row.Int64(0);
    beacon.satellite_time_s = row.OptionalInt64(1);
    beacon.record.Timestamp = TimeTextOf(row, 1, 2);
    beacon.record.PositionTime = TimeTextOf(row, 3, 4);
    for (int i = 0; i < kValueCount; ++i) {
        // Value i comes from column kFirstValueColumn + i, in the order of schema::ValueColumns.
        beacon.record.Values[static_cast<std::size_t>(i)] = row.Double(kFirstValueColumn + i);
    }
    const std::span<const std::uint8_t> frame = row.Blob(kFrameColumn);
    beacon.frame.assign(frame.begin(), frame.end());
    beacon.source = row.Text(kFrameColumn + 1);
    beacon.received_ms = row.OptionalInt64(kFrameColumn + 2);
    beacon.added_s = row.Int64(kFrameColumn + 3);
}

// The condition of a range with an end; BindRange binds its ends.
constexpr std::string_view kTimedInRange = "b.satellite_time BETWEEN ?1 AND ?2 ";

// Binds the range's ends where the statement has them (a whole-archive statement has none).
void BindRange(sql::Statement& statement, const TimeRange& range) {
    // A statement whose condition is the constant 1 has no parameters to bind.
    if (statement.ParameterCount() < 2) return;
    // An open end binds the extreme int64, so it matches every time. Rows with a NULL
    // satellite_time still fail BETWEEN, so untimed beacons never fall inside a range.
    statement.BindInt64(1, range.from_s.value_or(std::numeric_limits<std::int64_t>::min()));
    statement.BindInt64(2, range.to_s.value_or(std::numeric_limits<std::int64_t>::max()));
}

// Doubles each single quote inside the text: a'b becomes 'a''b'.
std::string SqlQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

}  // namespace

// Only stores the path and options; no database is opened until Prepare.
Archive::Archive(Key, std::string path, ArchiveOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

Archive::~Archive() = default;

// Maps SQLite's primary result code to a failure kind, always adding SQLite's own message in
// parentheses.
ArchiveError Archive::ErrorOf(const sql::Error& error) const {
    const std::string detail = " (" + error.message + ")";
    switch (error.Primary()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            // The message quotes the busy timeout from the options, which is how long SQLite
            // waited for the lock before giving up.
            return {ArchiveFailure::Locked, path_,
                    "another program has been using it for longer than " +
                        std::to_string(options_.busy_timeout.count()) + " ms" + detail};
        case SQLITE_FULL:
            return {ArchiveFailure::DiskFull, path_, "the disk is full" + detail};
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return {ArchiveFailure::ReadOnly, path_, "it may not be written" + detail};
        case SQLITE_NOTADB:
            return {ArchiveFailure::NotAnArchive, path_,
                    "it is not an SQLite database; it is left as it is" + detail};
        case SQLITE_CORRUPT:
            return {ArchiveFailure::Corrupt, path_,
                    "the file is damaged; it is left as it is" + detail};
        case SQLITE_CANTOPEN: {
            const int number = error.system_errno;
            // For a file that cannot be opened, the system error decides the kind: only a denied
            // access or a read-only file system counts as ReadOnly.
            const bool denied = number == EACCES || number == EPERM || number == EROFS;
            return {denied ? ArchiveFailure::ReadOnly : ArchiveFailure::Failed, path_,
                    "it cannot be opened" +
                        (number != 0 ? ": " + std::string(std::strerror(number)) : "") + detail};
        }
        default:
            return {ArchiveFailure::Failed, path_, "SQLite failed" + detail};
    }
}

// The archive is returned only after Prepare succeeds; otherwise the unique_ptr is dropped and
// only the error is returned.
ArchiveResult<std::unique_ptr<Archive>> Archive::Open(const std::string& path, OpenMode mode,
                                                      const ArchiveOptions& options) {
    auto archive = std::make_unique<Archive>(Key{}, path, options);
    if (auto error = archive->Prepare(mode)) return *error;
    return archive;
}

void Archive::SetBusyTimeout(std::chrono::milliseconds timeout) {
    // The timeout in milliseconds is narrowed to the int that SQLite takes.
    sqlite3_busy_timeout(database_.Handle(), static_cast<int>(timeout.count()));
}

// A TRUNCATE checkpoint copies the whole log into the database and cuts the log file to zero
// bytes. Autocheckpointing then resumes at the given number of pages.
std::optional<ArchiveError> Archive::CheckpointAndTruncate(int checkpoint_pages) {
    if (auto error =
            database_.Execute("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = " +
                              std::to_string(checkpoint_pages))) {
        return ErrorOf(*error);
    }
    return std::nullopt;
}

std::optional<ArchiveError> Archive::Prepare(OpenMode mode) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // An error while checking is ignored and treated as the file not existing.
    const bool exists = fs::exists(path_, ignored);
    // Only ReadWrite may create a file, so every other mode needs one already there.
    if (mode != OpenMode::ReadWrite && !exists) {
        return ArchiveError{ArchiveFailure::Missing, path_, "there is no archive there"};
    }
    if (mode == OpenMode::ReadWrite && !exists) {
        const fs::path folder = fs::path(path_).parent_path();
        std::error_code error;
        // An empty parent means a bare file name in the current folder, which is not created.
        if (!folder.empty()) fs::create_directories(folder, error);
        if (error) {
            return ArchiveError{ArchiveFailure::ReadOnly, path_,
                                "its folder cannot be made: " + error.message()};
        }
    }
    // What can never be written is refused with the system's own reason, before SQLite turns
    // it into a passing failure ("unable to open") that would be tried again for ever.
    if (exists && fs::is_directory(path_, ignored)) {
        return ArchiveError{
            ArchiveFailure::NotAnArchive, path_,
            "it is a folder, not a file (" + std::string(std::strerror(EISDIR)) + ")"};
    }
    if (mode != OpenMode::ReadOnly) {
        // A new file is created in its folder, so the folder's write permission is the one
        // checked.
        std::string target = exists ? path_ : fs::path(path_).parent_path().string();
        if (target.empty()) target = ".";
        // Only these three errno values refuse the open here; any other access failure is left for
        // SQLite to report.
        if (::access(target.c_str(), W_OK) != 0 &&
            (errno == EROFS || errno == EACCES || errno == EPERM)) {
            return ArchiveError{ArchiveFailure::ReadOnly, path_,
                                std::string(exists ? "it" : "its folder") +
                                    " may not be written (" + std::strerror(errno) + ")"};
        }
    }
    // An archive is used by one thread at a time (a reader on another thread opens its own),
    // so SQLite need not lock the connection on every call: a bound value costs half as much.
    const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                                  : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    if (auto error = database_.Open(path_, flags, options_.vfs)) return ErrorOf(*error);
    if (auto error = database_.Harden()) return ErrorOf(*error);
    SetBusyTimeout(options_.busy_timeout);
    // SQLite opens a write-protected file read-only instead of failing, so a writing mode checks
    // for that after opening.
    if (mode != OpenMode::ReadOnly && database_.IsReadOnly()) {
        return ArchiveError{ArchiveFailure::ReadOnly, path_, "the file may not be written"};
    }

    // Only reads until the file is known to be an archive this program may change.
    sql::Statement header;
    // A single row holds all three values. The statement stays prepared so it can be stepped again
    // inside the upgrade transaction.
    if (auto error = header.Prepare(database_,
                                    "SELECT (SELECT application_id FROM pragma_application_id), "
                                    "(SELECT user_version FROM pragma_user_version), "
                                    "(SELECT count(*) FROM sqlite_schema)")) {
        return ErrorOf(*error);
    }
    if (!header.Step()) return ErrorOf(header.Failure().value_or(database_.LastError()));
    const std::int64_t application_id = header.Int64(0);
    const std::int64_t version = header.Int64(1);
    const std::int64_t objects = header.Int64(2);
    header.Reset();
    // Application id 0 is accepted because a new or old file carries none. Version 0 with schema
    // objects already present means the tables belong to someone else.
    if ((application_id != 0 && application_id != schema::kApplicationId) ||
        (version == 0 && objects > 0)) {
        return ArchiveError{ArchiveFailure::NotAnArchive, path_,
                            "it is the SQLite database of some other program; it is left as it is"};
    }
    // Triggers and non-table objects are looked for before any version decision or write.
    if (version > 0) {
        if (auto error = CheckSchemaObjects()) return error;
    }
    if (version > schema::kCurrentVersion) {
        return ArchiveError{ArchiveFailure::NewerVersion, path_,
                            "a newer version of the program wrote it (archive version " +
                                std::to_string(version) + ", this one knows up to " +
                                std::to_string(schema::kCurrentVersion) + "); it is left as it is"};
    }
    if (mode == OpenMode::ReadOnly) {
        // Reading needs the current version exactly, since no upgrade can run without write
        // access.
        if (version == schema::kCurrentVersion) return std::nullopt;
        if (version == 0) {
            return ArchiveError{ArchiveFailure::NotAnArchive, path_, "it holds no archive"};
        }
        return ArchiveError{ArchiveFailure::OlderVersion, path_,
                            "an older version of the program wrote it (archive version " +
                                std::to_string(version) +
                                "); opening it for writing once upgrades it"};
    }

    // Several programs share one archive: readers never wait for the writer, and a write is
    // safe on disk at the next checkpoint, which is enough for beacons that can be loaded again
    // (live ones are in the journal until then). The write-ahead log stays near SQLite's own
    // 4 MB and is cut back to that after each checkpoint: on a nearly full disk a larger log
    // would take the space a recovery needs.
    if (auto error = database_.Execute(
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -" +
            std::to_string(options_.cache_kib) +
            "; PRAGMA temp_store = MEMORY; PRAGMA wal_autocheckpoint = " +
            std::to_string(kWalCheckpointPages) +
            "; PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimitBytes))) {
        return ErrorOf(*error);
    }
    // Version 0 here is an empty file, which gets its schema from Upgrade without a backup. Any
    // older archive is copied first.
    if (version < schema::kCurrentVersion) {
        if (version > 0) {
            if (auto error = MakeUpgradeBackup(static_cast<int>(version))) return error;
        }
        sql::Transaction transaction;
        if (auto error = transaction.Begin(database_)) return ErrorOf(*error);
        // Another program may have upgraded it while this one waited for the lock.
        if (!header.Step()) return ErrorOf(header.Failure().value_or(database_.LastError()));
        const std::int64_t version_now = header.Int64(1);
        header.Reset();
        if (version_now < schema::kCurrentVersion) {
            if (auto error = schema::Upgrade(database_, static_cast<int>(version_now))) {
                return ErrorOf(*error);
            }
        }
        if (auto error = transaction.Commit()) return ErrorOf(*error);
    }
    return std::nullopt;
}

// The program never makes a trigger, and reads its tables, never a view in their place: a
// file that has either was made or changed by someone else, and is refused before any of its
// SQL could matter (the connection runs neither anyway).
std::optional<ArchiveError> Archive::CheckSchemaObjects() {
    sql::Statement foreign;
    if (auto error =
            foreign.Prepare(database_,
                            "SELECT type, name FROM sqlite_schema WHERE type = 'trigger' OR "
                            "(name IN ('source', 'beacon', 'forward_server', 'forward_entry') AND "
                            "type != 'table') ORDER BY type, name LIMIT 1")) {
        return ErrorOf(*error);
    }
    // No row means no foreign object, unless the step itself failed.
    if (!foreign.Step()) {
        if (auto error = foreign.Failure()) return ErrorOf(*error);
        return std::nullopt;
    }
    // Names the object, for example "trigger x" or "view beacon".
    const std::string what = std::string(foreign.Text(0)) + " " + std::string(foreign.Text(1));
    return ArchiveError{ArchiveFailure::NotAnArchive, path_,
                        "it holds a " + what +
                            " that the program never makes: someone else changed it, so it is "
                            "not opened and left as it is"};
}

std::optional<ArchiveError> Archive::MakeUpgradeBackup(int version) {
    // A consistent copy, also of what is still in the write-ahead log; an existing file of that
    // name is never replaced.
    const std::string stem = path_ + ".v" + std::to_string(version) + ".backup";
    std::string backup = stem;
    std::error_code ignored;
    // If the name is taken, the copy is named with -2, -3 and so on after the stem, until a free
    // name is found.
    for (int n = 2; std::filesystem::exists(backup, ignored); ++n) {
        backup = stem + "-" + std::to_string(n);
    }
    // VACUUM INTO takes the file name as an SQL string literal, hence the quoting.
    if (auto error = database_.Execute("VACUUM INTO " + SqlQuoted(backup))) {
        std::filesystem::remove(backup, ignored);  // a part copy, made just now
        ArchiveError archive_error = ErrorOf(*error);
        archive_error.reason =
            "it could not be copied before its upgrade, so it is left as it "
            "is: " +
            archive_error.reason;
        return archive_error;
    }
    // Kept so the backup's path can be reported after the open succeeds.
    upgrade_backup_ = backup;
    return std::nullopt;
}

// `stopped` is shared by the caller's passes: once a visitor returns false, later passes step no
// rows at all.
std::optional<ArchiveError> Archive::VisitSql(const std::string& sql, const TimeRange& range,
                                              std::optional<std::int64_t> limit,
                                              const BeaconVisitor& visit, bool& stopped) {
    sql::Statement select;
    if (auto error = select.Prepare(database_, sql)) return ErrorOf(*error);
    BindRange(select, range);
    // The row limit, when given, is always parameter 3.
    if (limit) select.BindInt64(3, *limit);
    ArchivedBeacon beacon;
    // `stopped` is tested before Step, so no further row is read once the visitor asks to stop.
    while (!stopped && select.Step()) {
        ReadBeacon(select, beacon);
        if (!visit(beacon)) stopped = true;
    }
    // Step returning false is either the end of the rows or an error, which Failure tells apart.
    if (auto error = select.Failure()) return ErrorOf(*error);
    return std::nullopt;
}

std::optional<ArchiveError> Archive::VisitBeacons(const TimeRange& range,
                                                  const BeaconVisitor& visit) {
    bool stopped = false;
    // A bounded range only ever matches timed beacons, so one ordered pass is enough.
    if (!range.IsAll()) {
        return VisitSql(BeaconSelect() + "WHERE " + std::string(kTimedInRange) +
                            "ORDER BY b.satellite_time, b.id",
                        range, std::nullopt, visit, stopped);
    }
    // Two passes, so each runs along an index instead of sorting the whole archive.
    if (auto error = VisitSql(
            BeaconSelect() + "WHERE b.satellite_time IS NOT NULL ORDER BY b.satellite_time, b.id",
            range, std::nullopt, visit, stopped)) {
        return error;
    }
    return VisitSql(BeaconSelect() + "WHERE b.satellite_time IS NULL ORDER BY b.id", range,
                    std::nullopt, visit, stopped);
}

std::optional<ArchiveError> Archive::VisitNewestBeacons(const TimeRange& range, std::int64_t count,
                                                        const BeaconVisitor& visit) {
    bool stopped = false;
    // A count of zero or less visits nothing and is not an error.
    if (count <= 0) return std::nullopt;
    // The inner query takes the newest `count` rows going backward; the outer query puts them back
    // in ascending order for the visitor.
    const auto newest = [](const std::string& where) {
        return "SELECT * FROM (" + BeaconSelect() + "WHERE " + where +
               " ORDER BY b.satellite_time DESC, b.id DESC LIMIT ?3) "
               "ORDER BY satellite_time, id";
    };
    if (!range.IsAll()) {
        return VisitSql(newest(std::string(kTimedInRange)), range, count, visit, stopped);
    }
    // Beacons without a time are the last of all, so the newest of them come first.
    ArchiveResult<std::int64_t> untimed = CountUntimed();
    if (!untimed) return untimed.Error();
    // For a count of 100 with 30 untimed beacons, the newest 70 timed beacons are visited and then
    // all 30 untimed ones. For a count of 10, only the 10 highest-id untimed beacons are visited.
    const std::int64_t from_untimed = std::min(count, *untimed);
    if (count > from_untimed) {
        if (auto error = VisitSql(newest("b.satellite_time IS NOT NULL"), range,
                                  count - from_untimed, visit, stopped)) {
            return error;
        }
    }
    if (from_untimed == 0) return std::nullopt;
    return VisitSql("SELECT * FROM (" + BeaconSelect() +
                        "WHERE b.satellite_time IS NULL ORDER BY b.id DESC LIMIT ?3) ORDER BY id",
                    range, from_untimed, visit, stopped);
}

std::optional<ArchiveError> Archive::VisitLastAdded(const BeaconVisitor& visit) {
    bool stopped = false;
    // The default range and a statement without parameters mean BindRange binds nothing. The
    // highest id is the last beacon inserted.
    return VisitSql(BeaconSelect() + "ORDER BY b.id DESC LIMIT 1", {}, std::nullopt, visit,
                    stopped);
}

ArchiveResult<std::int64_t> Archive::CountUntimed() {
    sql::Statement count;
    if (auto error =
            count.Prepare(database_, "SELECT count(*) FROM beacon WHERE satellite_time IS NULL")) {
        return ErrorOf(*error);
    }
    if (!count.Step()) return ErrorOf(count.Failure().value_or(database_.LastError()));
    return count.Int64(0);
}

ArchiveResult<std::vector<BeaconTimes>> Archive::BeaconTimesWithin(std::int64_t from_s,
                                                                   std::int64_t to_s) {
    // Only the two times are read, so even a month of beacons is read in a few milliseconds.
    sql::Statement select;
    if (auto error = select.Prepare(
            database_,
            "SELECT received_ms, satellite_time FROM beacon "
            "WHERE (received_ms IS NOT NULL AND received_ms BETWEEN ?1 * 1000 AND ?2 * 1000 + 999) "
            "OR (received_ms IS NULL AND satellite_time BETWEEN ?1 AND ?2)")) {
        return ErrorOf(*error);
    }
    select.BindInt64(1, from_s);
    select.BindInt64(2, to_s);
    std::vector<BeaconTimes> times;
    while (select.Step()) times.push_back({select.OptionalInt64(0), select.OptionalInt64(1)});
    if (auto failure = select.Failure()) return ErrorOf(*failure);
    return times;
}

ArchiveResult<std::int64_t> Archive::CountBeacons(const TimeRange& range) {
    sql::Statement count;
    // The constant 1 matches every row, including untimed beacons, and leaves BindRange nothing to
    // bind.
    const std::string where = range.IsAll() ? "1" : std::string(kTimedInRange);
    if (auto error = count.Prepare(database_, "SELECT count(*) FROM beacon b WHERE " + where)) {
        return ErrorOf(*error);
    }
    BindRange(count, range);
    if (!count.Step()) return ErrorOf(count.Failure().value_or(database_.LastError()));
    return count.Int64(0);
}

ArchiveResult<std::optional<TimeBounds>> Archive::Bounds() {
    // Two subqueries, so that SQLite takes each end straight off the index.
    sql::Statement bounds;
    if (auto error = bounds.Prepare(database_,
                                    "SELECT (SELECT min(satellite_time) FROM beacon), "
                                    "(SELECT max(satellite_time) FROM beacon)")) {
        return ErrorOf(*error);
    }
    if (!bounds.Step()) return ErrorOf(bounds.Failure().value_or(database_.LastError()));
    const std::optional<std::int64_t> first_s = bounds.OptionalInt64(0);
    const std::optional<std::int64_t> last_s = bounds.OptionalInt64(1);
    // An empty archive, or one whose beacons are all untimed, makes both aggregates NULL and gives
    // no bounds.
    if (!first_s || !last_s) return std::optional<TimeBounds>();
    return std::optional<TimeBounds>(TimeBounds{*first_s, *last_s});
}

ArchiveResult<ArchiveStats> Archive::Stats(const TimeRange& range) {
    const std::string where = range.IsAll() ? "1" : std::string(kTimedInRange);
    ArchiveStats stats;
    sql::Statement totals;
    if (auto error = totals.Prepare(database_,
                                    "SELECT count(*), min(satellite_time), "
                                    "max(satellite_time) FROM beacon b WHERE " +
                                        where)) {
        return ErrorOf(*error);
    }
    BindRange(totals, range);
    if (!totals.Step()) return ErrorOf(totals.Failure().value_or(database_.LastError()));
    // Over a time range the count covers timed beacons only; over the whole archive it covers all
    // beacons.
    stats.beacons = totals.Int64(0);
    stats.first_s = totals.OptionalInt64(1);
    stats.last_s = totals.OptionalInt64(2);

    sql::Statement per_source;
    if (auto error = per_source.Prepare(
            database_,
            "SELECT s.name, count(*) FROM beacon b JOIN source s ON s.id = b.source_id "
            "WHERE " +
                where + " GROUP BY s.id ORDER BY s.name")) {
        return ErrorOf(*error);
    }
    BindRange(per_source, range);
    while (per_source.Step()) {
        stats.sources.push_back({std::string(per_source.Text(0)), per_source.Int64(1)});
    }
    if (auto error = per_source.Failure()) return ErrorOf(*error);
    return stats;
}

ArchiveResult<std::int64_t> Archive::RemoveSource(std::string_view source) {
    // The deletion, renumbering and envelope rebuild commit together or not at all.
    sql::Transaction transaction;
    if (auto error = transaction.Begin(database_)) return ErrorOf(*error);
    sql::Statement find;
    if (auto error = find.Prepare(database_, "SELECT id FROM source WHERE name = ?")) {
        return ErrorOf(*error);
    }
    find.BindText(1, source);
    // An unknown source name removes nothing and returns 0.
    if (!find.Step()) {
        if (auto error = find.Failure()) return ErrorOf(*error);
        return std::int64_t{0};
    }
    const std::int64_t source_id = find.Int64(0);
    find.Reset();

    // The times are collected before the deletion so the envelope can be rebuilt around exactly
    // where beacons were removed.
    std::vector<std::int64_t> times;
    sql::Statement timed;
    if (auto error = timed.Prepare(database_,
                                   "SELECT satellite_time FROM beacon WHERE source_id "
                                   "= ? AND satellite_time IS NOT NULL")) {
        return ErrorOf(*error);
    }
    timed.BindInt64(1, source_id);
    while (timed.Step()) times.push_back(timed.Int64(0));
    if (auto error = timed.Failure()) return ErrorOf(*error);

    sql::Statement remove;
    if (auto error = remove.Prepare(database_, "DELETE FROM beacon WHERE source_id = ?")) {
        return ErrorOf(*error);
    }
    remove.BindInt64(1, source_id);
    if (auto error = remove.Run()) return ErrorOf(*error);
    // Changes reports the rows removed by the beacon DELETE just run, before the source row is
    // deleted.
    const std::int64_t removed = database_.Changes();
    if (auto error =
            database_.Execute("DELETE FROM source WHERE id = " + std::to_string(source_id))) {
        return ErrorOf(*error);
    }
    if (auto error = CloseIdentityGaps()) return ErrorOf(*error);
    if (auto error = envelope::RebuildAround(database_, times)) return ErrorOf(*error);
    if (auto error = transaction.Commit()) return ErrorOf(*error);
    return removed;
}

// The low four bits of an identity are the slot within its group, and `identity & ~15` is the
// group's base.
std::optional<sql::Error> Archive::CloseIdentityGaps() {
    // Beacons whose hashes met share a group of 16 identity values, taken from the lowest up.
    // A writer stops looking at the first free value, so a removal must leave none below a
    // taken one.
    sql::Statement groups;
    if (auto error = groups.Prepare(database_,
                                    "SELECT DISTINCT identity & ~15 FROM beacon "
                                    "WHERE identity & 15 != 0")) {
        return error;
    }
    std::vector<std::int64_t> bases;
    while (groups.Step()) bases.push_back(groups.Int64(0));
    if (auto error = groups.Failure()) return error;
    sql::Statement members;
    if (auto error = members.Prepare(database_,
                                     "SELECT id, identity FROM beacon WHERE identity "
                                     "BETWEEN ?1 AND ?1 + 15 ORDER BY identity")) {
        return error;
    }
    sql::Statement move;
    if (auto error = move.Prepare(database_, "UPDATE beacon SET identity = ? WHERE id = ?")) {
        return error;
    }
    for (const std::int64_t base : bases) {
        members.BindInt64(1, base);
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        while (members.Step()) rows.emplace_back(members.Int64(0), members.Int64(1));
        if (auto error = members.Failure()) return error;
        // The reset lets the same statement be bound to the next base.
        members.Reset();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // The k-th member moves to base + k. With base 32, members at 34 and 35 move to 32 and
            // 33, and a member already in its slot is left alone.
            const std::int64_t wanted = base + static_cast<std::int64_t>(k);
            if (rows[k].second == wanted) continue;
            move.BindInt64(1, wanted);
            move.BindInt64(2, rows[k].first);
            if (auto error = move.Run()) return error;
        }
    }
    return std::nullopt;
}

ArchiveResult<Envelope> Archive::QueryEnvelope(std::int64_t from_s, std::int64_t to_s,
                                               std::span<const int> value_indexes,
                                               int column_count) {
    // Every index is checked before any query runs, so a bad index fails without touching the
    // database.
    for (const int index : value_indexes) {
        if (index < 0 || index >= kValueCount) {
            return ArchiveError{ArchiveFailure::Failed, path_,
                                "there is no value " + std::to_string(index)};
        }
    }
    Envelope envelope;
    if (auto error =
            envelope::Query(database_, from_s, to_s, value_indexes, column_count, envelope)) {
        return ErrorOf(*error);
    }
    return envelope;
}

std::optional<ArchiveError> Archive::VisitAdsbReports(
    const TimeRange& range, const std::function<bool(const AdsbReport&)>& visit) {
    // The SQL keeps only addresses within half a unit of 1..FFFFFF, and the rounding below settles
    // the exact value.
    const std::string columns = "SELECT b.id, b." + ValueColumnName(kIcaoAddressIndex) + ", b." +
                                ValueColumnName(kLatitudeIndex) + ", b." +
                                ValueColumnName(kLongitudeIndex) + ", b." +
                                ValueColumnName(kAltitudeIndex) +
                                ", b.position_time, b.position_time_text, b.satellite_time "
                                "FROM beacon b WHERE b." +
                                ValueColumnName(kIcaoAddressIndex) + " > 0.5 AND b." +
                                ValueColumnName(kIcaoAddressIndex) + " < 16777215.5 AND ";
    // The same two-pass order as VisitBeacons for the whole archive, or a single time-ordered pass
    // for a range.
    const std::vector<std::string> passes =
        range.IsAll() ? std::vector<std::string>{"b.satellite_time IS NOT NULL ORDER BY "
                                                 "b.satellite_time, b.id",
                                                 "b.satellite_time IS NULL ORDER BY b.id"}
                      : std::vector<std::string>{std::string(kTimedInRange) +
                                                 "ORDER BY b.satellite_time, b.id"};
    AdsbReport report;
    for (const std::string& pass : passes) {
        sql::Statement select;
        if (auto error = select.Prepare(database_, columns + pass)) return ErrorOf(*error);
        BindRange(select, range);
        while (select.Step()) {
            // The report list's rule: the address rounded half to even, 1..FFFFFF.
            const std::optional<std::int64_t> address = RoundHalfEven(select.Double(1));
            // Half to even means 2.5 becomes 2 and 3.5 becomes 4. A rounded value outside
            // 1..FFFFFF is skipped.
            if (!address || *address < 1 || *address > 0xFFFFFF) continue;
            report.beacon_id = select.Int64(0);
            report.address = *address;
            report.latitude_deg = select.Double(2);
            report.longitude_deg = select.Double(3);
            report.altitude_ft = select.Double(4);
            report.position_time_s = select.OptionalInt64(5);
            report.position_time = TimeTextOf(select, 5, 6);
            report.satellite_time_s = select.OptionalInt64(7);
            // A visitor that returns false ends all passes without an error.
            if (!visit(report)) return std::nullopt;
        }
        if (auto error = select.Failure()) return ErrorOf(*error);
    }
    return std::nullopt;
}

// SQLite's integrity check returns the single row "ok" for a sound file, otherwise one row per
// problem. The rows are joined with "; ".
ArchiveResult<std::string> Archive::CheckIntegrity() {
    sql::Statement check;
    if (auto error = check.Prepare(database_, "PRAGMA integrity_check")) return ErrorOf(*error);
    std::string result;
    while (check.Step()) {
        if (!result.empty()) result += "; ";
        result += check.Text(0);
    }
    if (auto error = check.Failure()) return ErrorOf(*error);
    return result;
}

}  // namespace kestrin
