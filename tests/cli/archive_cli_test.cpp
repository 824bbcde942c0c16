// kestrin-decode with the beacon archive, run as a user runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adsb/aircraft_register.h"
#include "archive/archive.h"
#include "archive/small_disk.h"
#include "capture_builder.h"
#include "model/dates.h"
#include "model/file_io.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

// 2026-12-13 10:00:00 UTC.
constexpr std::int32_t kDayStart = 1797156000;

// Runs the built decoder binary as a user would, in the test's own folder, and checks its status,
// output and the archive it leaves.
class ArchiveCli : public testing_support::FileTest {
  protected:
    // RunCommand starts the decoder with folder_ as its working folder; the result carries status,
    // out and err.
    testing_support::RunResult Run(const std::string& arguments) {
        return testing_support::RunCommand(std::string(KESTRIN_DECODE_BIN) + " " + arguments,
                                           folder_);
    }
    std::string ArchivePath() const { return (folder_ / "archive.sqlite").string(); }
    // `count` beacons one minute apart from `start`.
    std::string WriteCapture(const std::string& name, int count, std::int32_t start,
                             std::uint32_t seed = 1) {
        std::string bytes;
        const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(count, seed);
        for (int k = 0; k < count; ++k) {
            // Each beacon's timestamp is replaced, so beacon k is at start + 60k seconds;
            // different seeds give each file its own series.
            capture::BeaconFields fields = series[static_cast<std::size_t>(k)];
            fields.timestamp_s = start + 60 * k;
            bytes += capture::KissFrame(capture::MakeBeacon(fields));
        }
        return Write(name, bytes);
    }
    // Splits only complete lines, so a last line without '\n' is dropped. Each printed beacon is
    // one line, so the count of lines is the count of beacons.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
};

TEST_F(ArchiveCli, AddsQuietlyThenPrintsTheArchiveInTimeOrder) {
    // The later file is named first on the command line, yet the archive must still print the
    // earlier file's beacons first.
    const std::string later = WriteCapture("later.kss", 3, kDayStart + 3600, 2);
    const std::string earlier = WriteCapture("earlier.kss", 4, kDayStart, 3);
    const auto added = Run("--quiet --archive " + ArchivePath() + " " + later + " " + earlier);
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(added.out.empty());
    // The same files again add nothing.
    ASSERT_EQ(Run("--quiet --archive " + ArchivePath() + " " + earlier + " " + later).status, 0);

    // Read back in satellite-time order, numbered from 1: what decoding the files in that
    // order prints.
    const auto archived = Run("--archive " + ArchivePath());
    EXPECT_EQ(archived.status, 0) << archived.err;
    // Decoding the files directly in time order is the reference. The archive's text and CSV
    // output must match it exactly, with 4 + 3 = 7 lines.
    const auto decoded = Run(earlier + " " + later);
    EXPECT_EQ(archived.out, decoded.out);
    EXPECT_EQ(Lines(archived.out).size(), 7U);

    const auto csv = Run("--csv --archive " + ArchivePath());
    EXPECT_EQ(csv.out, Run("--csv " + earlier + " " + later).out);
}

TEST_F(ArchiveCli, RangesIncludeTheirEndsAndADateIsAWholeDay) {
    const std::string day = WriteCapture("day.kss", 5, kDayStart);               // 10:00 .. 10:04
    const std::string next = WriteCapture("next.kss", 2, kDayStart + 86400, 4);  // next day
    ASSERT_EQ(Run("--quiet --archive " + ArchivePath() + " " + day + " " + next).status, 0);
    // A date alone as --to ends at that day's last second, and as --from starts at its first, so
    // the two files split 5 and 2. A range after the last beacon, or one ending before 1970, gives
    // 0, and no range gives all 7.
    const struct {
        std::string range;
        std::size_t beacons;
    } cases[] = {
        {"--from 2026-12-13T10:01:00Z --to 2026-12-13T10:03:00Z", 3},  // both ends included
        {"--from 2026-12-13T10:01:00 --to 2026-12-13T10:01:00", 1},    // the Z may be left out
        {"--to 2026-12-13", 5},                                        // the day's last second
        {"--from 2026-12-14", 2},                                      // from its first second
        {"--from 2026-12-13T10:04:01Z --to 2026-12-13T23:59:59Z", 0},  // an empty range
        {"--to 1969-12-31", 0},                                        // before 1970
        {"", 7},
    };
    for (const auto& c : cases) {
        const auto result = Run("--archive " + ArchivePath() + " " + c.range);
        EXPECT_EQ(result.status, 0) << c.range << ": " << result.err;
        EXPECT_EQ(Lines(result.out).size(), c.beacons) << c.range;
    }
    // An unparseable time exits with status 2 and the message quotes the offending argument.
    const auto bad = Run("--archive " + ArchivePath() + " --from yesterday");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--from yesterday"), std::string::npos) << bad.err;
}

TEST_F(ArchiveCli, StatsAndRemovingASource) {
    const std::string a = WriteCapture("a.kss", 3, kDayStart);
    const std::string b = WriteCapture("b.kss", 2, kDayStart + 7200, 5);
    ASSERT_EQ(Run("--quiet --archive " + ArchivePath() + " " + a + " " + b).status, 0);

    const auto stats = Run("--archive " + ArchivePath() + " --stats");
    EXPECT_EQ(stats.status, 0) << stats.err;
    // Stats prints the count, the first and last satellite times, then each source with its beacon
    // count, here 3 for a before 2 for b. b's last beacon is two hours after the start plus one
    // minute.
    EXPECT_EQ(stats.out,
              "beacons: 5\nfirst: 2026-12-13 10:00:00\nlast: 2026-12-13 12:01:00\n"
              "source: 3 " +
                  a + "\nsource: 2 " + b + "\n");

    const auto removed = Run("--archive " + ArchivePath() + " --remove-source " + a);
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "3 beacons of " + a + " removed\n");
    EXPECT_EQ(Lines(Run("--archive " + ArchivePath()).out).size(), 2U);
    // Neither reading nor removing makes an archive where there is none (a mistyped name).
    const std::string missing = (folder_ / "none.sqlite").string();
    // Both a reading command and a removal on a missing path exit with status 1 and the same
    // message, and neither leaves a file there.
    for (const std::string& command : {std::string(" --stats"), " --remove-source " + a}) {
        const auto result = Run("--archive " + missing + command);
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_NE(result.err.find("there is no archive there"), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(missing)) << command;
    }
}

// An archive that can never work ends the run at once, before anything is read, with the
// system's or the archive's own reason; the file is left as it was.
TEST_F(ArchiveCli, AnArchiveThatCanNeverWorkRefusesTheRunWithTheReason) {
    const std::string capture = WriteCapture("p.kss", 3, kDayStart);
    // A 1 MiB tmpfs mounted read-only; it is mounted only when the test runs as root, and
    // otherwise its case is left out.
    testing_support::SmallDisk read_only(folder_ / "read-only", 1 << 20, true);
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    // Each case gives a path and the reason text that must appear in the single error line: a text
    // file that is not a database, a folder, and a file of a newer version.
    std::vector<Case> cases = {
        {"no archive", Write("notes.sqlite", "shopping list: coax, connectors\n"),
         "not an SQLite database"},
        {"a folder", (folder_ / "folder.sqlite").string(), "Is a directory"},
        {"a newer version", ArchivePath(), "a newer version of the program wrote it"},
    };
    std::filesystem::create_directories(folder_ / "folder.sqlite");
    {
        // Makes a real archive, then stamps user_version 99 so it reads as written by a newer
        // program.
        auto archive = Archive::Open(ArchivePath(), OpenMode::ReadWrite);
        ASSERT_TRUE(archive);
        ASSERT_FALSE((*archive)->Database().Execute("PRAGMA user_version = 99"));
    }
    if (read_only.Mounted()) {
        cases.push_back({"a read-only file system", (read_only.Folder() / "a.sqlite").string(),
                         "Read-only file system"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        ReadWholeFile(c.path, before);
        // Each bad archive is tried with a capture file and with KISS on standard input. Either
        // way the run exits 1 before printing anything, with one error line naming the path and
        // the reason.
        for (const std::string& input : {capture, std::string("--kiss -")}) {
            const auto result = Run("--archive " + c.path + " " + input);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");  // nothing was read
            EXPECT_EQ(Lines(result.err).size(), 1U) << result.err;
            EXPECT_NE(result.err.find(c.path), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        }
        std::string after;
        // ReadWholeFile's result is ignored, so a path that cannot be read compares as empty
        // before and after.
        ReadWholeFile(c.path, after);
        EXPECT_EQ(after, before);
    }
}

// Beacons read from the standard input are journaled before they are decoded: killed at any
// moment, the run loses none it read, and the next run on the archive archives them.
TEST_F(ArchiveCli, AKilledStreamLosesNoBeaconItRead) {
    constexpr int kCount = 200;
    const std::string stream = [&] {
        std::string bytes;
        const std::vector<capture::BeaconFields> series = capture::MakeBeaconSeries(kCount, 3);
        for (const capture::BeaconFields& fields : series) {
            bytes += capture::KissFrame(capture::MakeBeacon(fields));
        }
        return bytes;
    }();
    // One pipe feeds the child's standard input and the other carries its output back. The child
    // runs the decoder with --kiss reading '-'.
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each side closes the pipe ends it does not use. _exit(127) is reached only if execl
        // fails.
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[1]);
        close(from_child[0]);
        std::string archive = ArchivePath();
        execl(KESTRIN_DECODE_BIN, KESTRIN_DECODE_BIN, "--kiss", "--archive", archive.c_str(), "-",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // The write end stays open after this, so the decoder never sees end of input and is still
    // running when it is killed.
    ASSERT_EQ(write(to_child[1], stream.data(), stream.size()),
              static_cast<ssize_t>(stream.size()));
    // Killed as soon as it has printed the last record: whether the archive was written yet
    // or not is the race a kill wins or loses.
    std::string printed;
    char block[4096];
    // Reads until kCount newlines have arrived, one printed line per beacon.
    while (std::count(printed.begin(), printed.end(), '\n') < kCount) {
        const ssize_t got = read(from_child[0], block, sizeof block);
        ASSERT_GT(got, 0);
        printed.append(block, static_cast<std::size_t>(got));
    }
    // SIGKILL cannot be caught, so the decoder gets no chance to finish any write it has begun.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(to_child[1]);
    close(from_child[0]);

    const std::string empty = Write("empty.kss", "");
    // A later run with an empty capture opens the same archive, and that run must archive what the
    // killed run journaled. All kCount beacons are then present and no file with .journal. in its
    // name remains.
    const auto next = Run("--quiet --archive " + ArchivePath() + " " + empty);
    EXPECT_EQ(next.status, 0) << next.err;
    auto archive = Archive::Open(ArchivePath(), OpenMode::ReadOnly);
    ASSERT_TRUE(archive);
    EXPECT_EQ(*(*archive)->CountBeacons({}), kCount);
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".journal."), std::string::npos)
            << entry.path();
    }
}

TEST_F(ArchiveCli, AKilledImportLeavesEveryCommittedBeacon) {
    std::vector<std::string> captures;
    // 12 captures of 3000 beacons, 36000 in all. Each file spans 3000 minutes, which is 180000 s,
    // and their starts are 300000 s apart, so no two overlap in time.
    for (int n = 0; n < 12; ++n) {
        captures.push_back(WriteCapture("c" + std::to_string(n) + ".kss", 3000,
                                        kDayStart + n * 300000, static_cast<std::uint32_t>(n + 1)));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::string> arguments = {KESTRIN_DECODE_BIN, "--quiet", "--archive",
                                              ArchivePath()};
        arguments.insert(arguments.end(), captures.begin(), captures.end());
        std::vector<char*> argv;
        // argv points into the strings of arguments, which must outlive the execv call; data() of
        // the non-const strings gives the char* execv takes.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Killed once some batches are in, long before all 36000 are.
    std::int64_t seen = 0;
    // Polls every 5 ms, at most 2000 times, opening read-only while the import writes, until at
    // least 4000 committed beacons are visible.
    for (int tries = 0; tries < 2000 && seen < 4000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (auto archive = Archive::Open(ArchivePath(), OpenMode::ReadOnly)) {
            if (auto count = (*archive)->CountBeacons({})) seen = *count;
        }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GE(seen, 4000) << "the import never got going";

    // After the kill a writing open must still succeed. CheckIntegrity must report "ok", and the
    // count must be at least what was seen before the kill.
    auto archive = Archive::Open(ArchivePath(), OpenMode::ReadWrite);
    ASSERT_TRUE(archive) << archive.Error().Message();
    const ArchiveResult<std::string> integrity = (*archive)->CheckIntegrity();
    ASSERT_TRUE(integrity);
    EXPECT_EQ(*integrity, "ok");
    const ArchiveResult<std::int64_t> count = (*archive)->CountBeacons({});
    ASSERT_TRUE(count);
    EXPECT_GE(*count, seen);
    // Every beacon there is whole: the first capture's, all of them, read back exactly.
    const std::vector<capture::BeaconFields> first = capture::MakeBeaconSeries(3000, 1);
    int matched = 0;
    (*archive)->VisitBeacons({kDayStart, kDayStart + 3000 * 60 - 1}, [&](const ArchivedBeacon& b) {
        capture::BeaconFields fields = first[static_cast<std::size_t>(matched)];
        fields.timestamp_s = kDayStart + 60 * matched;
        EXPECT_EQ(b.record, capture::ExpectedRecord(fields)) << matched;
        ++matched;
        return true;
    });
    EXPECT_EQ(matched, 3000);
}

TEST_F(ArchiveCli, MakesARegisterFromTheAircraftDatabase) {
    const std::string output = (folder_ / "register" / "aircraft_db.csv").string();
    const auto result =
        Run("--make-register " + std::string(KESTRIN_TEST_DATA) + "/aircraft_database " + output);
    // --make-register turns the test aircraft database into a CSV register, creating the register
    // folder. Given no output path it exits with status 2.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("aircraft written to " + output), std::string::npos) << result.out;
    const AircraftRegister aircraft = LoadAircraftRegister(output);
    EXPECT_GT(aircraft.size(), 0U);
    EXPECT_EQ(Run("--make-register " + std::string(KESTRIN_TEST_DATA)).status, 2);
}

}  // namespace
}  // namespace kestrin
