#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "archive/forward_queue.h"
#include "archive/identity.h"
#include "archive/sql.h"
#include "archive_fixture.h"
#include "fault_vfs.h"
#include "model/dates.h"

namespace kestrin::testing_support {
namespace {

namespace fs = std::filesystem;

std::int64_t Pragma(const std::string& path, const std::string& name) {
    sql::Database database;
    EXPECT_FALSE(database.Open(path, SQLITE_OPEN_READONLY));
    sql::Statement pragma;
    EXPECT_FALSE(pragma.Prepare(database, "PRAGMA " + name));
    return pragma.Step() ? pragma.Int64(0) : -1;
}

// Whole file as bytes, for before/after comparisons that show a refused or failed open changed
// nothing.
std::string Contents(const std::string& path) {
    std::string contents;
    EXPECT_FALSE(ReadWholeFile(path, contents));
    return contents;
}

class SchemaTest : public ArchiveTest {};

TEST_F(SchemaTest, ANewArchiveIsMadeWithItsFolderAndMarkedAsOurs) {
    // Neither data nor kestrin exists yet, so opening for writing must create both folders.
    const std::string path = (folder_ / "data" / "kestrin" / "archive.sqlite").string();
    ASSERT_TRUE(Archive::Open(path, OpenMode::ReadWrite));
    // 3 is the current schema version, and every upgrade below ends at it.
    EXPECT_EQ(Pragma(path, "user_version"), 3);
    EXPECT_EQ(Pragma(path, "application_id"), 0x4B535452);
    sql::Database database;
    ASSERT_FALSE(database.Open(path, SQLITE_OPEN_READONLY));
    sql::Statement mode;
    ASSERT_FALSE(mode.Prepare(database, "PRAGMA journal_mode"));
    ASSERT_TRUE(mode.Step());
    // WAL mode is stored in the file itself, so a fresh connection sees it.
    EXPECT_EQ(mode.Text(0), "wal");
}

TEST_F(SchemaTest, OpeningToReadNeverMakesAnything) {
    // The folder none does not exist: the read-only open must fail as Missing and must not create
    // it.
    const std::string path = (folder_ / "none" / "archive.sqlite").string();
    auto opened = Archive::Open(path, OpenMode::ReadOnly);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Error().failure, ArchiveFailure::Missing);
    EXPECT_FALSE(fs::exists(folder_ / "none"));
}

// Version 1 as it was: beacons and sources, without the forward queue and the interval tables.
void MakeVersion1(const std::string& path, const std::vector<FrameRecord>& records) {
    // One REAL column per value is built, named by ValueColumnName(0..kValueCount-1), so the
    // values read back under the names the current code uses.
    sql::Database database;
    ASSERT_FALSE(database.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    std::string values;
    std::string parameters;
    std::string columns;
    // One pass builds three matching fragments, one piece each per value: the column definitions,
    // the INSERT's column list and its ? placeholders.
    for (int i = 0; i < kValueCount; ++i) {
        columns += ", " + ValueColumnName(i) + " REAL";
        values += ", " + ValueColumnName(i);
        parameters += ", ?";
    }
    // Only source 1 exists, so every beacon inserted below belongs to 'old.kss'. The
    // application_id here is the decimal form of the same number the new-archive test expects in
    // hexadecimal, so only the version marks the file as older.
    ASSERT_FALSE(database.Execute(
        "CREATE TABLE source(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE beacon(id INTEGER PRIMARY KEY, identity INTEGER NOT NULL, satellite_time "
        "INTEGER, timestamp_text TEXT, position_time INTEGER, position_time_text TEXT" +
        columns +
        ", frame BLOB, source_id INTEGER NOT NULL REFERENCES source(id), received_ms INTEGER, "
        "added_s INTEGER NOT NULL);"
        "CREATE UNIQUE INDEX beacon_identity ON beacon(identity);"
        "CREATE INDEX beacon_time ON beacon(satellite_time);"
        "INSERT INTO source(id, name) VALUES(1, 'old.kss');"
        "PRAGMA application_id = 1263752274; PRAGMA user_version = 1;"));
    sql::Statement insert;
    // Parameters 1 to 3 are identity key, satellite time and position time, and the values follow
    // from 4, which is why the loop binds 4 + i. source_id and added_s are constants inside the
    // SQL.
    ASSERT_FALSE(insert.Prepare(database,
                                "INSERT INTO beacon(identity, satellite_time, "
                                "position_time" +
                                    values + ", source_id, added_s) VALUES(?, ?, ?" + parameters +
                                    ", 1, 1700000000)"));
    for (const FrameRecord& record : records) {
        const BeaconIdentity identity = IdentityOf(record);
        // The key is computed as the current writer computes it. That lets the writer later
        // recognise records[1] as already stored.
        insert.BindInt64(1, IdentityKey(identity, IdentityHash(identity)));
        insert.BindOptional(2, identity.satellite_time_s);
        // Position time is stored as seconds parsed from the record's text.
        insert.BindOptional(3, ParseTimestampText(record.PositionTime));
        for (int i = 0; i < kValueCount; ++i) {
            insert.BindDouble(4 + i, record.Values[static_cast<std::size_t>(i)]);
        }
        ASSERT_FALSE(insert.Run());
    }
}

TEST_F(SchemaTest, AnOlderArchiveIsCopiedAndUpgradedInPlace) {
    std::vector<FrameRecord> records;
    for (const auto& fields : capture::MakeBeaconSeries(3, 9)) {
        records.push_back(capture::ExpectedRecord(fields));
    }
    MakeVersion1(ArchivePath(), records);

    // Only opening for writing upgrades it.
    auto read_only = Archive::Open(ArchivePath(), OpenMode::ReadOnly);
    // A read-only open of a version 1 file fails as OlderVersion and leaves the upgrade to a
    // writing open.
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.Error().failure, ArchiveFailure::OlderVersion);

    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    // The backup is named after the path plus .v1.backup. The copy keeps user_version 1 while the
    // file itself now reads 3.
    const std::string backup = ArchivePath() + ".v1.backup";
    EXPECT_EQ(archive->UpgradeBackup(), backup);
    EXPECT_EQ(Pragma(backup, "user_version"), 1);
    EXPECT_EQ(Pragma(ArchivePath(), "user_version"), 3);

    std::vector<FrameRecord> stored;
    // An empty range visits every beacon, and returning true keeps the visit going.
    archive->VisitBeacons({}, [&](const ArchivedBeacon& beacon) {
        stored.push_back(beacon.record);
        EXPECT_EQ(beacon.source, "old.kss");
        return true;
    });
    EXPECT_EQ(stored, records);
    // The interval tables were filled from the beacons already there.
    const std::int64_t first = *ParseTimestampText(records.front().Timestamp);
    const std::int64_t last = *ParseTimestampText(records.back().Timestamp);
    const int values[] = {3};
    // The query covers a day on either side of the first and last timestamps, so every beacon
    // falls inside. Matching the min and max of value 3 against those computed from the records
    // shows the upgrade filled the interval tables.
    auto envelope = archive->QueryEnvelope(first - 86400, last + 86400, values, 1);
    ASSERT_TRUE(envelope);
    double lowest = records[0].Values[3];
    double highest = records[0].Values[3];
    for (const FrameRecord& record : records) {
        lowest = std::min(lowest, record.Values[3]);
        highest = std::max(highest, record.Values[3]);
    }
    EXPECT_EQ(envelope->values[0].columns[0].min, lowest);
    EXPECT_EQ(envelope->values[0].columns[0].max, highest);
    // Its beacons are known by their identity; the queue is there.
    ArchiveWriter writer(*archive, 10, FixedClock);
    // The record added again is already in the upgraded file. KnownBeacons of 1 shows the writer
    // matched it by identity key and did not store it twice.
    writer.Add(records[1], {}, "again.txt");
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(writer.KnownBeacons(), 1);
    // WaitingCounts succeeding shows the upgrade created the forward queue tables.
    EXPECT_TRUE(ForwardQueue(*archive).WaitingCounts());

    // A second upgrade of the same name keeps the first copy.
    archive.reset();
    MakeVersion1(ArchivePath("second.sqlite"), records);
    // Takes the first backup name in advance. The upgrade must not overwrite it and instead writes
    // its copy under the same name with -2 appended.
    Write("second.sqlite.v1.backup", "an earlier copy");
    ASSERT_TRUE(OpenArchive({}, "second.sqlite"));
    EXPECT_EQ(Contents(ArchivePath("second.sqlite.v1.backup")), "an earlier copy");
    EXPECT_EQ(Pragma(ArchivePath("second.sqlite.v1.backup-2"), "user_version"), 1);
}

TEST_F(SchemaTest, AnUpgradeThatCannotBeWrittenLeavesTheOlderArchiveAsItWas) {
    std::vector<FrameRecord> records{capture::ExpectedRecord(capture::MakeBeaconSeries(1, 9)[0])};
    MakeVersion1(ArchivePath(), records);
    const std::string before = Contents(ArchivePath());
    // Arms the fault VFS so writes through it fail with SQLITE_FULL; options.vfs routes the
    // archive's connection through it.
    FaultPlan& plan = FaultVfs();
    plan.write_error = SQLITE_FULL;
    ArchiveOptions options;
    options.vfs = kFaultVfsName;
    auto opened = Archive::Open(ArchivePath(), OpenMode::ReadWrite, options);
    FaultVfs();
    ASSERT_FALSE(opened);
    // The failed upgrade reports DiskFull. The unchanged bytes and the absent backup show that no
    // half-done upgrade or copy remains.
    EXPECT_EQ(opened.Error().failure, ArchiveFailure::DiskFull) << opened.Error().Message();
    EXPECT_EQ(Contents(ArchivePath()), before);
    EXPECT_FALSE(fs::exists(ArchivePath() + ".v1.backup"));
}

// Columns of a table, by name.
std::vector<std::string> Columns(const std::string& path, const std::string& table) {
    // The table name is spliced into the SQL text. Only the fixed table names of these tests are
    // passed in.
    sql::Database database;
    EXPECT_FALSE(database.Open(path, SQLITE_OPEN_READONLY));
    sql::Statement columns;
    EXPECT_FALSE(columns.Prepare(database, "SELECT name FROM pragma_table_info('" + table + "')"));
    std::vector<std::string> names;
    while (columns.Step()) names.emplace_back(columns.Text(0));
    return names;
}

TEST_F(SchemaTest, AVersion2ArchiveKeepsItsQueueAndLeasesServerQueuesInstead) {
    const auto series = capture::MakeBeaconSeries(2, 9);
    const std::vector<std::string> servers{"https://a.example/tlm"};
    {
        auto archive = OpenArchive();
        ASSERT_TRUE(archive);
        ArchiveWriter writer(*archive, 10, FixedClock);
        for (int n = 0; n < 2; ++n) {
            const auto& fields = series[static_cast<std::size_t>(n)];
            ASSERT_FALSE(writer.Add(capture::ExpectedRecord(fields), capture::MakeBeacon(fields),
                                    "tnc:localhost:8001", kNowMs + n, servers));
        }
        ASSERT_FALSE(writer.Flush());
    }
    {
        // Version 2 as it was: the leases on the entries, one of them taken when it stopped.
        sql::Database database;
        // Rolls the file back to the version 2 layout by hand. The lease columns move from
        // forward_server to forward_entry. The entry received at kNowMs gets a lease held by
        // another owner until kNowMs + 60000. The version is then set to 2.
        ASSERT_FALSE(database.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
        ASSERT_FALSE(database.Execute(
            "ALTER TABLE forward_server DROP COLUMN lease_owner;"
            "ALTER TABLE forward_server DROP COLUMN lease_until_ms;"
            "ALTER TABLE forward_entry ADD COLUMN lease_owner TEXT;"
            "ALTER TABLE forward_entry ADD COLUMN lease_until_ms INTEGER;"
            "UPDATE forward_entry SET lease_owner = 'station-1', lease_until_ms = " +
            std::to_string(kNowMs + 60000) + " WHERE received_ms = " + std::to_string(kNowMs) +
            "; PRAGMA user_version = 2;"));
    }

    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->UpgradeBackup(), ArchivePath() + ".v2.backup");
    EXPECT_EQ(Pragma(ArchivePath(), "user_version"), 3);
    // After the upgrade the lease columns exist once on forward_server and not at all on
    // forward_entry.
    const std::vector<std::string> entry_columns = Columns(ArchivePath(), "forward_entry");
    EXPECT_EQ(std::count(entry_columns.begin(), entry_columns.end(), "lease_owner"), 0);
    const std::vector<std::string> server_columns = Columns(ArchivePath(), "forward_server");
    EXPECT_EQ(std::count(server_columns.begin(), server_columns.end(), "lease_owner"), 1);
    // Both entries wait, the one a sender had taken first, and nobody holds the queue.
    ForwardQueue queue(*archive, [](std::string_view) { return false; });
    // The claim at kNowMs + 10 is long before the old lease's end at kNowMs + 60000. It still
    // returns the entry received at kNowMs, so the upgrade did not carry that entry lease over.
    auto claim = queue.ClaimOldest(servers[0], "window", kNowMs + 10, 1000);
    ASSERT_TRUE(claim && claim->entry);
    EXPECT_EQ(claim->entry->received_ms, kNowMs);
    // Both entries still count as waiting for the one server, because claiming leases the server
    // queue and removes nothing.
    const auto counts = ForwardQueue(*archive).WaitingCounts();
    ASSERT_TRUE(counts && counts->size() == 1);
    EXPECT_EQ(counts->front().waiting, 2);
}

TEST_F(SchemaTest, ANewerArchiveIsRefusedAndLeftAlone) {
    ASSERT_TRUE(OpenArchive());
    {
        sql::Database database;
        ASSERT_FALSE(database.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
        // Rollback journal mode leaves no -wal file, so the later check that none exists shows the
        // refused opens created none. The version is set one past the current 3.
        ASSERT_FALSE(database.Execute("PRAGMA journal_mode = DELETE; PRAGMA user_version = 4"));
    }
    const std::string before = Contents(ArchivePath());
    // Both modes must refuse as NewerVersion, with the version number in the message.
    for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
        auto opened = Archive::Open(ArchivePath(), mode);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Error().failure, ArchiveFailure::NewerVersion);
        EXPECT_NE(opened.Error().Message().find("archive version 4"), std::string::npos)
            << opened.Error().Message();
    }
    // The unchanged bytes and the absent -wal file show the refused opens wrote nothing.
    EXPECT_EQ(Contents(ArchivePath()), before);
    EXPECT_FALSE(fs::exists(ArchivePath() + "-wal"));
}

}  // namespace
}  // namespace kestrin::testing_support
