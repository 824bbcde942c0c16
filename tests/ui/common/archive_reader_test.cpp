/*
 * Tests ArchiveReader and ReadLane. Each read runs on a reader thread and hands its results back
 * through ReadContext::Post, and the tests watch for them by running events on this thread.
 * Several tests hold a read on a binary semaphore and change the lane meanwhile, by starting a
 * newer read, dropping it, or destroying it. They then release the semaphore and flush posted
 * events, so that anything the old read posted has had its chance to arrive before the test checks
 * that it did not. Flags set on the reader thread are atomics; the delivered flags are set only
 * inside posted callbacks.
 */
#include "ui/common/archive_reader.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <vector>

#include "archive/sql.h"

using kestrin::Archive;
using kestrin::ArchiveFailure;
using kestrin::ArchiveOptions;
using kestrin::ArchiveReader;
using kestrin::ReadContext;
using kestrin::ReadLane;

class ArchiveReaderTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void AReplacedReadIsToldToStopAndNeverDelivered();
    void AWaitingReadThatIsReplacedNeverRuns();
    void ALockWaitEndsWhenTheReadIsNoLongerWanted_data();
    void ALockWaitEndsWhenTheReadIsNoLongerWanted();
    void AnArchiveThatCannotBeOpenedIsToldAndTriedAgain();
    void NothingArrivesAfterTheLaneWent();

  private:
    std::string ArchivePath() const { return folder_.filePath("archive.sqlite").toStdString(); }
    void MakeArchive();

    QTemporaryDir folder_;
    // Passed to the lanes as the object their posted callbacks are delivered to.
    QObject receiver_;
};

void ArchiveReaderTest::init() {
    // The folder lasts across all tests, so the archive a previous test made is removed and each
    // test starts without one.
    QVERIFY(folder_.isValid());
    QFile::remove(QString::fromStdString(ArchivePath()));
}

void ArchiveReaderTest::MakeArchive() {
    // Opening read-write makes the file; the handle is dropped at once, which leaves an archive
    // for the reader to open on its own.
    auto made = Archive::Open(ArchivePath(), kestrin::OpenMode::ReadWrite);
    QVERIFY2(made, made ? "" : made.Error().Message().c_str());
}

void ArchiveReaderTest::AReplacedReadIsToldToStopAndNeverDelivered() {
    MakeArchive();
    ArchiveReader reader(ArchivePath(), {});
    ReadLane lane(reader, &receiver_);
    std::vector<int> delivered;
    std::binary_semaphore first_goes_on(0);
    std::atomic<bool> first_started = false;
    std::atomic<bool> first_ended = false;
    std::atomic<bool> first_told_to_stop = false;

    // The first read is held after it has started, so the second Start replaces a read that is
    // already running, and the second read's result arrives while the first still waits.
    lane.Start([&](const ReadContext& context) {
        first_started = true;
        first_goes_on.acquire();
        first_told_to_stop = context.StopAsked();
        context.Post([&] { delivered.push_back(1); });
        first_ended = true;
    });
    QTRY_VERIFY(first_started);
    lane.Start([&](const ReadContext& context) { context.Post([&] { delivered.push_back(2); }); });
    QTRY_COMPARE(delivered, std::vector<int>{2});

    // Released only after the newer read was delivered. sendPostedEvents then flushes whatever the
    // first read posted, so its absence from delivered shows it was withheld, not merely late.
    first_goes_on.release();
    QTRY_VERIFY(first_ended);
    QCoreApplication::sendPostedEvents();
    QVERIFY(first_told_to_stop);
    QCOMPARE(delivered, std::vector<int>{2});
}

void ArchiveReaderTest::AWaitingReadThatIsReplacedNeverRuns() {
    MakeArchive();
    // With one thread, this lane's reads queue behind busy's read. The second Start replaces the
    // queued older read before it ever gets the thread, so older_runs must stay 0.
    ArchiveReader reader(ArchivePath(), {}, 1);  // one thread: the second lane's reads wait
    ReadLane busy(reader, &receiver_);
    ReadLane lane(reader, &receiver_);
    std::binary_semaphore busy_goes_on(0);
    std::atomic<bool> busy_started = false;
    busy.Start([&](const ReadContext&) {
        busy_started = true;
        busy_goes_on.acquire();
    });
    QTRY_VERIFY(busy_started);
    std::atomic<int> older_runs = 0;
    bool newer_delivered = false;
    lane.Start([&](const ReadContext&) { ++older_runs; });
    lane.Start([&](const ReadContext& context) { context.Post([&] { newer_delivered = true; }); });
    busy_goes_on.release();
    QTRY_VERIFY(newer_delivered);
    QCOMPARE(older_runs.load(), 0);
}

void ArchiveReaderTest::ALockWaitEndsWhenTheReadIsNoLongerWanted_data() {
    QTest::addColumn<bool>("dropped");
    // A newer read or a lane that went: nothing of the read arrives.
    QTest::newRow("dropped") << true;
    // Cancel: the read ends early, and says so.
    QTest::newRow("asked to stop") << false;
}

void ArchiveReaderTest::ALockWaitEndsWhenTheReadIsNoLongerWanted() {
    QFETCH(bool, dropped);
    MakeArchive();
    // Another program holds the archive so that no one else may read it.
    kestrin::sql::Database other;
    QVERIFY(!other.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
    // The lock lasts through the whole test, and the hour-long busy timeout below means that only
    // the lane's own action, not time, can end the read's wait.
    QVERIFY(!other.Execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"));
    ArchiveOptions patient;
    patient.busy_timeout = std::chrono::hours(1);
    ArchiveReader reader(ArchivePath(), patient);
    ReadLane lane(reader, &receiver_);
    std::atomic<bool> started = false;
    std::atomic<bool> ended = false;
    std::optional<ArchiveFailure> failure;
    bool delivered = false;
    lane.Start([&](const ReadContext& context) {
        started = true;
        // Not opened while the lock lasts, unless the read is no longer wanted.
        if (context.archive()) {
            auto count = (*context.archive())->CountBeacons({});
            if (!count) failure = count.Error().failure;
        } else {
            // The failure is written on the reader thread and is read here only after ended is
            // seen.
            failure = context.archive().Error().failure;
        }
        context.Post([&] { delivered = true; });
        ended = true;
    });
    QTRY_VERIFY(started);
    if (dropped) {
        lane.Drop();
    } else {
        lane.RequestStop();
    }
    QTRY_VERIFY(ended);
    QCoreApplication::sendPostedEvents();
    // Both rows must report Locked; only the row that asked for a stop still delivers.
    QCOMPARE(failure, std::optional(ArchiveFailure::Locked));
    QCOMPARE(delivered, !dropped);
}

void ArchiveReaderTest::AnArchiveThatCannotBeOpenedIsToldAndTriedAgain() {
    // No MakeArchive here: init removed the file, so the first read fails with Missing.
    ArchiveReader reader(ArchivePath(), {});
    ReadLane lane(reader, &receiver_);
    std::optional<ArchiveFailure> failure;
    bool read = false;
    const auto read_count = [&](const ReadContext& context) {
        std::optional<ArchiveFailure> failed;
        if (!context.archive()) failed = context.archive().Error().failure;
        // failed is copied into the callback, because the read's local is gone by the time the
        // callback runs.
        context.Post([&, failed] {
            failure = failed;
            read = true;
        });
    };
    lane.Start(read_count);
    QTRY_VERIFY(read);
    QCOMPARE(failure, std::optional(ArchiveFailure::Missing));

    // Made meanwhile, the archive is opened by the next read.
    MakeArchive();
    // Reset so that the second wait sees a fresh delivery, not the first one.
    read = false;
    lane.Start(read_count);
    QTRY_VERIFY(read);
    QCOMPARE(failure, std::nullopt);
}

void ArchiveReaderTest::NothingArrivesAfterTheLaneWent() {
    MakeArchive();
    ArchiveReader reader(ArchivePath(), {});
    auto receiver = std::make_unique<QObject>();
    auto lane = std::make_unique<ReadLane>(reader, receiver.get());
    std::binary_semaphore goes_on(0);
    std::atomic<bool> started = false;
    std::atomic<bool> ended = false;
    std::atomic<bool> told_to_stop = false;
    bool delivered = false;
    lane->Start([&](const ReadContext& context) {
        started = true;
        goes_on.acquire();
        told_to_stop = context.StopAsked();
        context.Post([&] { delivered = true; });
        ended = true;
    });
    QTRY_VERIFY(started);
    // The lane goes first, then its receiver, both while the read is blocked. The read must still
    // see StopAsked, and its Post must not reach the destroyed receiver.
    lane.reset();
    receiver.reset();
    goes_on.release();
    QTRY_VERIFY(ended);
    QCoreApplication::sendPostedEvents();
    QVERIFY(told_to_stop);
    QVERIFY(!delivered);
}

QTEST_MAIN(ArchiveReaderTest)
#include "archive_reader_test.moc"
