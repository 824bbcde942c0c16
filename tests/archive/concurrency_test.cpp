/*
 * Tests the archive under concurrent use. A forked child imports records in batches and is killed
 * with SIGKILL part-way through; the parent then checks that the archive holds whole batches only,
 * in their order. A writer thread imports while the main thread keeps querying counts and the
 * newest beacons, and each answer must show whole batches that never shrink. A load longer than
 * the frame store still archives every beacon. The child reports its progress to the parent over a
 * pipe after each batch boundary.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "archive_fixture.h"

namespace kestrin::testing_support {
namespace {

// Rows per writer batch; every count read back from a half-done import must be a multiple of it.
constexpr int kBatch = 500;

// Builds the records the archive should hold, in import order, so archived beacons can be compared
// by position.
std::vector<FrameRecord> ManyRecords(int count) {
    std::vector<FrameRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    for (const auto& fields : capture::MakeBeaconSeries(count, 21)) {
        records.push_back(capture::ExpectedRecord(fields));
    }
    return records;
}

class ConcurrencyTest : public ArchiveTest {};

TEST_F(ConcurrencyTest, AnImportKilledHalfWayLeavesEveryCommittedBatch) {
    constexpr int kCount = 200 * kBatch;
    const std::vector<FrameRecord> records = ManyRecords(kCount);
    ASSERT_TRUE(OpenArchive());  // made before, so the child only adds

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // The child gets a copy of `records`, so the parent can compare against the same vector after
    // the kill.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The importer: tells the parent how many beacons each flush made safe.
        close(pipe_ends[0]);
        auto archive = Archive::Open(ArchivePath(), OpenMode::ReadWrite);
        if (!archive) _exit(1);
        ArchiveWriter writer(**archive, kBatch, FixedClock);
        for (int n = 0; n < kCount; ++n) {
            writer.Add(records[static_cast<std::size_t>(n)], {}, "many.kss");
            if ((n + 1) % kBatch == 0) {
                // If a flush fails the child exits normally, so the parent's WIFSIGNALED check
                // fails rather than trusting progress that was never stored.
                if (writer.Failed()) _exit(2);
                // Reported just after the Add that fills a batch, e.g. n = 499 gives 500.
                const int committed = n + 1;
                if (write(pipe_ends[1], &committed, sizeof committed) != sizeof committed) _exit(3);
            }
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    int committed = 0;
    int reported = 0;
    // Stops once 20 batches (10,000 beacons) are reported, or at end of file if the child has
    // exited; 0 stays if nothing arrives.
    while (committed < 20 * kBatch &&
           read(pipe_ends[0], &reported, sizeof reported) == sizeof reported) {
        committed = reported;
    }
    // SIGKILL lets the importer neither finish nor clean up, so the archive is left as a crash
    // would leave it.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";

    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    EXPECT_EQ(*archive->CheckIntegrity(), "ok");
    const std::int64_t count = *archive->CountBeacons({});
    // May be more than reported: the child goes on writing between the last read and the kill.
    EXPECT_GE(count, committed);
    EXPECT_EQ(count % kBatch, 0) << "a batch was stored in part";
    std::int64_t n = 0;
    // Returning !HasFailure() stops the walk at the first mismatch instead of reporting thousands.
    archive->VisitBeacons({}, [&](const ArchivedBeacon& beacon) {
        EXPECT_EQ(beacon.record, records[static_cast<std::size_t>(n)]) << "beacon " << n;
        ++n;
        return !HasFailure();
    });
    EXPECT_EQ(n, count);
}

TEST_F(ConcurrencyTest, AReaderIsAnsweredWhileAWriterImports) {
    constexpr int kCount = 60 * kBatch;
    const std::vector<FrameRecord> records = ManyRecords(kCount);
    auto reader = OpenArchive();
    ASSERT_TRUE(reader);
    std::atomic<bool> done{false};
    std::atomic<bool> write_failed{false};
    // The writer opens its own connection, so reads and writes go through separate handles.
    std::thread writer_thread([&] {
        auto archive = Archive::Open(ArchivePath(), OpenMode::ReadWrite);
        if (!archive) {
            write_failed = true;
            done = true;
            return;
        }
        ArchiveWriter writer(**archive, kBatch, FixedClock);
        for (const FrameRecord& record : records) writer.Add(record, {}, "many.kss");
        // A truthy Flush or Failed() means an error, so the reader's final count would not be
        // expected to reach kCount.
        if (writer.Flush() || writer.Failed()) write_failed = true;
        done = true;
    });
    int queries = 0;
    std::int64_t last_count = 0;
    while (!done) {
        const auto count = reader->CountBeacons({});
        ASSERT_TRUE(count) << count.Error().Message();
        // Each read sees whole batches, never fewer than before.
        EXPECT_EQ(*count % kBatch, 0);
        EXPECT_GE(*count, last_count);
        last_count = *count;
        std::int64_t newest = 0;
        EXPECT_FALSE(reader->VisitNewestBeacons({}, 10, [&](const ArchivedBeacon&) {
            ++newest;
            return true;
        }));
        // A read of its own: the writer may have added more since the count.
        EXPECT_GE(newest, std::min<std::int64_t>(10, *count));
        EXPECT_LE(newest, 10);
        ++queries;
    }
    writer_thread.join();
    EXPECT_FALSE(write_failed);
    // More than one query shows the reads overlapped the import and were not a single read after
    // it ended.
    EXPECT_GT(queries, 1);
    EXPECT_EQ(*reader->CountBeacons({}), kCount);
}

// The store keeps only kMaxFrames frames, but the keeper must archive all kMaxFrames + 10.
TEST_F(ConcurrencyTest, BeaconsPastTheStoreAreArchived) {
    const int count = kMaxFrames + 10;
    const std::string path = WriteCapture("long.kss", count, 6);
    auto archive = OpenArchive();
    ArchiveKeeper keeper(*archive, {}, FixedClock);
    const LoadResult load = Load(path, &keeper);
    EXPECT_TRUE(load.archive_errors.empty());
    EXPECT_EQ(load.store().StoredFrameCount(), kMaxFrames);
    ASSERT_EQ(*archive->CountBeacons({}), count);
    const auto series = capture::MakeBeaconSeries(count, 6);
    // The 10 newest are exactly the beacons past the store, indices kMaxFrames to count - 1; the
    // visit goes oldest first, so n ends at count.
    std::int64_t n = kMaxFrames;
    archive->VisitNewestBeacons({}, 10, [&](const ArchivedBeacon& beacon) {
        const auto& fields = series[static_cast<std::size_t>(n++)];
        EXPECT_EQ(beacon.record, capture::ExpectedRecord(fields));
        const capture::BeaconBytes bytes = capture::MakeBeacon(fields);
        // The archive also keeps the raw frame bytes, not just the decoded record.
        EXPECT_EQ(beacon.frame, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    });
    EXPECT_EQ(n, count);
}

}  // namespace
}  // namespace kestrin::testing_support
