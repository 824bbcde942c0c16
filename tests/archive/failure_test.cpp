/*
 * Tests how the archive fails. Failed opens must leave the file exactly as it was and give a
 * failure kind and a reason. Paths that can never work are flagged at once with the system's
 * reason. A load whose writes fail must keep every record, report through the keeper once, hold
 * its beacons waiting, and leave no partial rows; they are written after the fault clears and
 * Flush runs. Faults come from the fault VFS, which the tests reset before arranging each case and
 * again after it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/sql.h"
#include "archive_fixture.h"
#include "fault_vfs.h"
#include "small_disk.h"

namespace kestrin::testing_support {
namespace {

namespace fs = std::filesystem;

// The result of ReadWholeFile is ignored, so the before/after comparison also runs where the path
// is absent or a folder.
std::string Contents(const std::string& path) {
    std::string contents;
    ReadWholeFile(path, contents);
    return contents;
}

class FailureTest : public ArchiveTest {
  public:
    // For the cases' arrangements.
    using ArchiveTest::ArchivePath;
    using FileTest::Write;

    // Gives the damaged-file and read-only cases a real archive with beacons to open.
    void MakeArchive() {
        auto archive = OpenArchive();
        ArchiveKeeper keeper(*archive, {.batch_size = 100}, FixedClock);
        Load(WriteCapture("first.kss", 50, 8), &keeper);
    }

  protected:
    // 300 is not a multiple of the load test's batch of 64, so a partial last batch is included.
    static constexpr int kBeacons = 300;

    // A load of a capture whose archive fails: every record is there all the same.
    void ExpectLoadIntact(const LoadResult& load) {
        // Store records are numbered from 1 and match series element n - 1.
        ASSERT_FALSE(load.file_error);
        ASSERT_EQ(load.store().FrameCount(), kBeacons);
        const auto series = capture::MakeBeaconSeries(kBeacons, 4);
        for (int n = 1; n <= kBeacons; ++n) {
            ASSERT_EQ(load.store().Record(n),
                      capture::ExpectedRecord(series[static_cast<std::size_t>(n - 1)]))
                << "record " << n;
        }
    }
};

// Failures met when opening: the file is left exactly as it was.
TEST_F(FailureTest, AnArchiveThatCannotBeOpenedIsLeftAsItIs) {
    // `file` is the path under folder_ that is opened; the blocker case points it under a plain
    // file.
    struct Case {
        const char* what;
        std::function<void(FailureTest&, FaultPlan&)> arrange;
        ArchiveFailure failure;
        const char* file = "archive.sqlite";
    };
    const Case cases[] = {
        {"not an SQLite file",
         [](FailureTest& t, FaultPlan&) {
             // Far more than a 100-byte header of text, so it cannot read as a database.
             t.Write("archive.sqlite", std::string(2000, 'x') + "\nnot a database\n");
         },
         ArchiveFailure::NotAnArchive},
        {"the SQLite database of another program",
         [](FailureTest& t, FaultPlan&) {
             sql::Database other;
             ASSERT_FALSE(other.Open(t.ArchivePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
             ASSERT_FALSE(other.Execute("CREATE TABLE contacts(callsign TEXT)"));
         },
         ArchiveFailure::NotAnArchive},
        {"an SQLite database marked as another program's",
         [](FailureTest& t, FaultPlan&) {
             sql::Database other;
             ASSERT_FALSE(other.Open(t.ArchivePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
             ASSERT_FALSE(other.Execute("PRAGMA application_id = 42"));
         },
         ArchiveFailure::NotAnArchive},
        {"a damaged archive",
         [](FailureTest& t, FaultPlan&) {
             t.MakeArchive();
             std::string contents = Contents(t.ArchivePath());
             ASSERT_GT(contents.size(), 4096U);
             // Overwrites bytes 100 to 4095 and keeps the first 100, the SQLite file header. The
             // file still opens as SQLite, but its first page is damaged, so Corrupt is expected
             // rather than NotAnArchive.
             std::fill(contents.begin() + 100, contents.begin() + 4096, '\xA5');
             ASSERT_FALSE(WriteWholeFile(t.ArchivePath(), contents));
         },
         ArchiveFailure::Corrupt},
        {"a folder that may not be written (as root would be refused)",
         [](FailureTest&, FaultPlan& plan) { plan.deny_open = true; }, ArchiveFailure::ReadOnly},
        {"a file that may not be written (as root would find it)",
         [](FailureTest& t, FaultPlan& plan) {
             t.MakeArchive();
             plan.open_read_only = true;
         },
         ArchiveFailure::ReadOnly},
        {"a folder that cannot be made",
         [](FailureTest& t, FaultPlan&) { t.Write("blocker", "a file where a folder should be"); },
         ArchiveFailure::ReadOnly, "blocker/archive.sqlite"},
        {"a folder given as the archive",
         [](FailureTest& t, FaultPlan&) { fs::create_directories(t.ArchivePath()); },
         ArchiveFailure::NotAnArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so no case sees another's files.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Resets every fault before `arrange` sets its own.
        FaultPlan& plan = FaultVfs();
        c.arrange(*this, plan);
        const std::string path = (folder_ / c.file).string();
        // Existence and bytes are taken before the open so the test can prove the open neither
        // created nor changed the file.
        const bool existed = fs::exists(path);
        const std::string before = Contents(path);
        ArchiveOptions options;
        options.vfs = kFaultVfsName;
        auto opened = Archive::Open(path, OpenMode::ReadWrite, options);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Error().failure, c.failure) << opened.Error().Message();
        EXPECT_FALSE(opened.Error().reason.empty());
        EXPECT_EQ(fs::exists(path), existed);
        EXPECT_EQ(Contents(path), before);
        // Turns the case's faults off again so later cases and tests start clean.
        FaultVfs();
    }
}

// What can never work is refused at once with the system's own reason, which the programs
// show when they refuse to start: never a passing failure tried again for ever.
TEST_F(FailureTest, WhatCanNeverBeWrittenIsRefusedWithTheSystemsReason) {
    // A folder with an archive-like name, which the OS refuses to open as a file.
    fs::create_directories(folder_ / "folder.sqlite");
    // A 1 MiB read-only file system; when it cannot be mounted that case is dropped and only the
    // folder case runs.
    SmallDisk read_only(folder_ / "read-only", 1 << 20, true);
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a folder", (folder_ / "folder.sqlite").string(), "Is a directory"},
    };
    if (read_only.Mounted()) {
        cases.push_back({"a read-only file system", (read_only.Folder() / "a.sqlite").string(),
                         "Read-only file system"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both modes must count as never working; the system's reason text is checked only for
        // ReadWrite.
        for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadWriteExisting}) {
            auto opened = Archive::Open(c.path, mode);
            ASSERT_FALSE(opened);
            EXPECT_TRUE(CanNeverWork(opened.Error())) << opened.Error().Message();
            if (mode == OpenMode::ReadWrite) {
                EXPECT_NE(opened.Error().reason.find(c.reason), std::string::npos)
                    << opened.Error().Message();
            }
        }
    }
}

// The same with the system's own permissions, where they hold (not for root).
TEST_F(FailureTest, AFolderWithoutWritePermissionIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere; the fault layer stands in";
    fs::create_directories(folder_ / "locked");
    fs::permissions(folder_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto opened =
        Archive::Open((folder_ / "locked" / "archive.sqlite").string(), OpenMode::ReadWrite);
    // Write permission is restored before any ASSERT can return early, so the folder can still be
    // removed.
    fs::permissions(folder_ / "locked", fs::perms::owner_all);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Error().failure, ArchiveFailure::ReadOnly);
}

// Failures met while a load writes: said once, the load goes on to its last record, and its
// beacons wait for the archive instead of being lost. Nothing half-written is left behind.
TEST_F(FailureTest, ALoadGoesOnWhenItsArchiveCannotBeWritten) {
    for (const PassingWriteFault& c : kPassingWriteFaults) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string capture = WriteCapture("pass.kss", kBeacons, 4);
        FaultPlan& plan = FaultVfs();
        ArchiveOptions options;
        options.vfs = kFaultVfsName;
        // A short busy timeout makes the lock case fail after 50 ms instead of waiting long.
        options.busy_timeout = std::chrono::milliseconds(50);
        auto archive = OpenArchive(options);
        ASSERT_TRUE(archive);
        sql::Database other;
        // For the lock case a second connection takes the write lock with BEGIN IMMEDIATE and
        // holds it until ROLLBACK below.
        if (c.write_error == 0) {
            ASSERT_FALSE(other.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
            ASSERT_FALSE(other.Execute("BEGIN IMMEDIATE"));
        }
        plan.write_error = c.write_error;
        std::int64_t now_ms = kNowMs;
        // The keeper's clock is a variable the test can move forward before retrying.
        ArchiveKeeper keeper(*archive, {.batch_size = 64}, [&] { return now_ms; });
        std::vector<KeeperNotice> notices;
        keeper.SetTell([&](const KeeperNotice& notice) { notices.push_back(notice); });
        const LoadResult load = Load(capture, &keeper);
        ExpectLoadIntact(load);
        EXPECT_TRUE(load.archive_errors.empty());  // the keeper tells, not the load
        // Exactly one notice, although several batches of 64 fail during the load.
        ASSERT_EQ(notices.size(), 1U);
        EXPECT_EQ(notices[0].kind, KeeperNotice::Kind::Failed);
        EXPECT_NE(notices[0].text.find(archive->Path()), std::string::npos) << notices[0].text;
        EXPECT_EQ(keeper.Waiting(), static_cast<std::size_t>(kBeacons));

        // Nothing half-written: the archive is whole and holds none of the load yet.
        auto reader = Archive::Open(ArchivePath(), OpenMode::ReadOnly);
        ASSERT_TRUE(reader);
        EXPECT_EQ(*(*reader)->CountBeacons({}), 0);

        plan.write_error = 0;
        if (c.write_error == 0) {
            ASSERT_FALSE(other.Execute("ROLLBACK"));
        }
        // The clock moves on a second before the retry.
        now_ms += 1000;
        keeper.Flush();
        EXPECT_EQ(keeper.Waiting(), 0U);
        EXPECT_EQ(notices.back().kind, KeeperNotice::Kind::Works);
        // The reader opened during the failure now sees all 300 beacons.
        EXPECT_EQ(*(*reader)->CountBeacons({}), kBeacons);
        EXPECT_EQ(*(*reader)->CheckIntegrity(), "ok");
    }
}

}  // namespace
}  // namespace kestrin::testing_support
