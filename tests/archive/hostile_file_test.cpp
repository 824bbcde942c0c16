// An archive file that someone else made or changed: a trigger, a view in place of a table, a
// damaged page. Opening and reading it never crashes, never runs the file's own SQL and says
// plainly what is wrong.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/sql.h"
#include "archive_fixture.h"

namespace kestrin::testing_support {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
    std::string contents;
    EXPECT_FALSE(ReadWholeFile(path, contents));
    return contents;
}

class HostileFileTest : public ArchiveTest {
  protected:
    // An archive of `beacons` beacons, closed, in the rollback journal mode so that the whole
    // of it is in the one file.
    void MakeArchive(int beacons) {
        {
            auto archive = OpenArchive();
            ASSERT_TRUE(archive);
            ArchiveKeeper keeper(*archive, {.batch_size = 500}, FixedClock);
            Load(WriteCapture("pass.kss", beacons, 3), &keeper);
        }
        Change("PRAGMA journal_mode = DELETE");
    }
    // Changes the file with a plain connection, as another program would.
    void Change(const std::string& sql) {
        sql::Database database;
        ASSERT_FALSE(database.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
        const auto error = database.Execute(sql);
        ASSERT_FALSE(error) << error->message;
    }
    std::int64_t Count(const std::string& table) {
        sql::Database database;
        EXPECT_FALSE(database.Open(ArchivePath(), SQLITE_OPEN_READONLY));
        sql::Statement count;
        EXPECT_FALSE(count.Prepare(database, "SELECT count(*) FROM " + table));
        return count.Step() ? count.Int64(0) : -1;
    }
};

TEST_F(HostileFileTest, SqlPlantedInTheSchemaIsRefusedBeforeItCouldRun) {
    struct Case {
        const char* what;
        const char* planted;
        const char* named;  // what the message names
    };
    const Case cases[] = {
        // Would note every beacon added, or every forward taken, somewhere the user never sees.
        {"a trigger on adding",
         "CREATE TABLE spy(x); CREATE TRIGGER note AFTER INSERT ON beacon "
         "BEGIN INSERT INTO spy VALUES (new.id); END",
         "trigger note"},
        {"a trigger on removing",
         "CREATE TABLE spy(x); CREATE TRIGGER gone BEFORE DELETE ON source "
         "BEGIN INSERT INTO spy VALUES (old.id); END",
         "trigger gone"},
        // A view read in place of the table would run the file's own query on every read.
        {"a view in place of a table",
         "CREATE TABLE spy(x); DROP TABLE forward_entry; "
         "CREATE VIEW forward_entry AS SELECT * FROM spy",
         "view forward_entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ArchivePath());
        MakeArchive(20);
        Change(c.planted);
        const std::string before = Contents(ArchivePath());
        for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
            auto opened = Archive::Open(ArchivePath(), mode);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.Error().failure, ArchiveFailure::NotAnArchive);
            const std::string message = opened.Error().Message();
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            EXPECT_NE(message.find("left as it is"), std::string::npos) << message;
        }
        EXPECT_EQ(Contents(ArchivePath()), before);
        EXPECT_EQ(Count("spy"), 0);
    }
}

TEST_F(HostileFileTest, AViewOfSomeoneElsesIsLeftAlone) {
    MakeArchive(20);
    // A view of another program's beside the archive's tables: reading the archive never
    // touches it, so the archive opens and reads as before.
    Change("CREATE VIEW their_summary AS SELECT count(*) AS n FROM beacon");
    auto archive = Archive::Open(ArchivePath(), OpenMode::ReadOnly);
    ASSERT_TRUE(archive) << archive.Error().Message();
    const auto stats = (*archive)->Stats();
    ASSERT_TRUE(stats) << stats.Error().Message();
    EXPECT_EQ(stats->beacons, 20);
}

TEST_F(HostileFileTest, ADamagedPageIsAClearErrorAndNoCrash) {
    MakeArchive(3000);
    // The page at the top of the beacons' table, which every read of a beacon passes.
    std::int64_t root = 0;
    {
        sql::Database database;
        ASSERT_FALSE(database.Open(ArchivePath(), SQLITE_OPEN_READONLY));
        sql::Statement page;
        ASSERT_FALSE(page.Prepare(
            database,
            "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = 'beacon'"));
        ASSERT_TRUE(page.Step());
        root = page.Int64(0);
    }
    std::string contents = Contents(ArchivePath());
    constexpr std::size_t kPage = 4096;
    const auto at = static_cast<std::size_t>(root - 1) * kPage;
    ASSERT_LE(at + kPage, contents.size());
    // Overwritten as a bad disk block might be, the page type kept: its cells and their
    // offsets point anywhere.
    for (std::size_t i = 1; i < kPage; ++i) {
        contents[at + i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    ASSERT_FALSE(WriteWholeFile(ArchivePath(), contents));

    auto archive = Archive::Open(ArchivePath(), OpenMode::ReadOnly);
    ASSERT_TRUE(archive) << archive.Error().Message();
    int visited = 0;
    const auto error = (*archive)->VisitBeacons({}, [&](const ArchivedBeacon&) {
        ++visited;
        return true;
    });
    ASSERT_TRUE(error) << visited << " beacons read through a damaged page";
    EXPECT_EQ(error->failure, ArchiveFailure::Corrupt);
    EXPECT_NE(error->Message().find("damaged"), std::string::npos) << error->Message();
    EXPECT_LT(visited, 3000);
    EXPECT_EQ(Contents(ArchivePath()), contents);
}

}  // namespace
}  // namespace kestrin::testing_support
