#include "archive/schema.h"

#include "archive/envelope.h"
#include "model/catalogue.h"

namespace kestrin::schema {

namespace {

// Times in the views as users read them: the program's own form, and ISO 8601 for the
// moments of arrival and adding.
constexpr std::string_view kTimeText = "strftime('%Y-%m-%d %H:%M:%S', {}, 'unixepoch')";

// Puts the column expression in place of the {} in kTimeText, so "b.added_s" gives
// strftime('%Y-%m-%d %H:%M:%S', b.added_s, 'unixepoch').
std::string TimeText(std::string_view column) {
    std::string text(kTimeText);
    text.replace(text.find("{}"), 2, column);
    return text;
}

// Version 1: the beacons, their sources and the two views.
std::optional<sql::Error> CreateBeaconTables(sql::Database& database) {
    std::string sql = R"(
CREATE TABLE source(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE  -- a file path, or tnc:HOST:PORT
);
CREATE TABLE beacon(
    id INTEGER PRIMARY KEY,        -- the order beacons were added in
    identity INTEGER NOT NULL,     -- hash of time and values; the low 4 bits tell colliding ones apart
    satellite_time INTEGER,        -- Unix seconds of the Timestamp, NULL when it is no time
    timestamp_text TEXT,           -- the Timestamp where it is not satellite_time's own text
    position_time INTEGER,         -- the same for the PositionTime
    position_time_text TEXT,
)";
    // One nullable REAL column per catalogue value, each line ending in a comma because frame
    // follows.
    for (int i = 0; i < kValueCount; ++i) sql += "    " + ValueColumnName(i) + " REAL,\n";
    sql += R"(    frame BLOB,                    -- the 145 bytes; NULL for a beacon from a text log
    source_id INTEGER NOT NULL REFERENCES source(id),
    received_ms INTEGER,           -- arrival over a live link, Unix milliseconds
    added_s INTEGER NOT NULL       -- when it was added, Unix seconds
);
CREATE UNIQUE INDEX beacon_identity ON beacon(identity);
CREATE INDEX beacon_time ON beacon(satellite_time);
)";
    // The views show the stored text where there is one, and otherwise format the Unix time.
    const std::string timestamp =
        "coalesce(b.timestamp_text, " + TimeText("b.satellite_time") + ")";
    const std::string position_time =
        "coalesce(b.position_time_text, " + TimeText("b.position_time") + ")";
    // received keeps milliseconds through %f on received_ms / 1000.0, while added shows whole
    // seconds.
    sql += "CREATE VIEW beacons AS SELECT b.id AS id, " + timestamp +
           " AS timestamp, b.satellite_time AS satellite_time, " + position_time +
           " AS position_time, " + ValueColumns("b.") +
           ", b.frame AS frame, s.name AS source, "
           "strftime('%Y-%m-%dT%H:%M:%fZ', b.received_ms / 1000.0, 'unixepoch') AS received, "
           "strftime('%Y-%m-%dT%H:%M:%SZ', b.added_s, 'unixepoch') AS added "
           "FROM beacon b JOIN source s ON s.id = b.source_id;\n";
    // The address is stored as REAL; rounding it gives the integer shown in decimal and, through
    // printf %X, in hex.
    const std::string address =
        "CAST(round(b." + ValueColumnName(kIcaoAddressIndex) + ") AS INTEGER)";
    // Only rows whose address rounds to 1..16777215 appear, the values that fit in six hex digits
    // and are above zero.
    sql += "CREATE VIEW adsb_reports AS SELECT b.id AS beacon_id, " + timestamp +
           " AS timestamp, " + address + " AS address, printf('%X', " + address +
           ") AS address_hex, b." + ValueColumnName(kLatitudeIndex) + " AS latitude, b." +
           ValueColumnName(kLongitudeIndex) + " AS longitude, b." +
           ValueColumnName(kAltitudeIndex) + " AS altitude_ft, b.position_time AS " +
           "position_time_unix, " + position_time +
           " AS position_time, s.name AS source "
           "FROM beacon b JOIN source s ON s.id = b.source_id WHERE b." +
           ValueColumnName(kIcaoAddressIndex) + " > 0.5 AND b." +
           ValueColumnName(kIcaoAddressIndex) + " < 16777215.5;\n";
    return database.Execute(sql);
}

// Version 2: the forward queue and the per-interval minimum and maximum tables of the history
// chart, filled from the beacons already there.
std::optional<sql::Error> AddQueueAndEnvelopes(sql::Database& database) {
    std::string sql = R"(
CREATE TABLE forward_server(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE forward_entry(
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL REFERENCES forward_server(id),
    beacon_id INTEGER,             -- the archived beacon this is a reception of
    frame BLOB NOT NULL,           -- bytes 2..145 as received
    received_ms INTEGER NOT NULL,  -- arrival, Unix milliseconds
    next_try_ms INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    lease_owner TEXT,              -- the sender that claimed it ...
    lease_until_ms INTEGER         -- ... until then
);
CREATE INDEX forward_entry_order ON forward_entry(server_id, received_ms, id);
)";
    // One table per bucket size in envelope::kBucketSeconds, keyed by bucket number, with a beacon
    // count and a min and a max column per value; the last column has no trailing comma.
    for (const std::int64_t seconds : envelope::kBucketSeconds) {
        sql += "CREATE TABLE " + envelope::TableName(seconds) +
               "(\n    bucket INTEGER PRIMARY KEY,  -- floor(satellite_time / " +
               std::to_string(seconds) + ")\n    beacons INTEGER NOT NULL,\n";
        for (int i = 0; i < kValueCount; ++i) {
            sql += "    min_" + ValueColumnName(i) + " REAL,\n";
            sql += "    max_" + ValueColumnName(i) + " REAL" + (i + 1 < kValueCount ? ",\n" : "\n");
        }
        sql += ");\n";
    }
    // The new tables start empty, so they are filled from the beacons already there before this
    // step counts as done.
    if (auto error = database.Execute(sql)) return error;
    return envelope::RebuildAll(database);
}

// Version 3: one sender at a time per server, so that each server gets its frames oldest first
// whichever programs send: the lease moves from the entries to the server's queue.
std::optional<sql::Error> LeaseServerQueues(sql::Database& database) {
    // Moves the lease columns from forward_entry to forward_server; any lease held on an entry is
    // lost with the dropped columns.
    return database.Execute(R"(
ALTER TABLE forward_server ADD COLUMN lease_owner TEXT;      -- the sender that holds the queue ...
ALTER TABLE forward_server ADD COLUMN lease_until_ms INTEGER; -- ... until then
ALTER TABLE forward_entry DROP COLUMN lease_owner;
ALTER TABLE forward_entry DROP COLUMN lease_until_ms;
)");
}

using Step = std::optional<sql::Error> (*)(sql::Database&);
// kSteps[v] takes an archive from version v to v + 1, so a new version adds its step at the end
// and raises kCurrentVersion.
constexpr Step kSteps[kCurrentVersion] = {CreateBeaconTables, AddQueueAndEnvelopes,
                                          LeaseServerQueues};

}  // namespace

// Puts prefix before each of the kValueCount names and joins them with ", ", so "b." gives b.
// before every column.
std::string ValueColumns(std::string_view prefix) {
    std::string columns;
    for (int i = 0; i < kValueCount; ++i) {
        if (i > 0) columns += ", ";
        columns += prefix;
        columns += ValueColumnName(i);
    }
    return columns;
}

std::optional<sql::Error> Upgrade(sql::Database& database, int from_version) {
    for (int version = from_version; version < kCurrentVersion; ++version) {
        // The first failing step returns at once, so user_version is not raised past a step that
        // did not finish.
        if (auto error = kSteps[version](database)) return error;
    }
    return database.Execute("PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kCurrentVersion));
}

}  // namespace kestrin::schema
