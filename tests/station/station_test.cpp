/*
 * Runs a Station end to end against loopback KISS and SIDS servers, checking that live beacons are
 * forwarded, printed, archived and recorded. Each test builds a beacon series, starts local
 * servers, fills options with Options and ShareWith, and builds a TestStation whose wiring
 * shortens retry and flush delays and captures printed text and log lines. The test then runs the
 * Qt event loop until a condition holds, and afterwards reopens the archive file to count what
 * reached it. Some tests route SQLite through the fault VFS so that reads or writes fail until the
 * test clears the fault.
 */
#include "station/station.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/fault_vfs.h"
#include "archive/forward_queue.h"
#include "archive/sql.h"
#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/frame_store.h"
#include "report/record_export.h"
#include "support/kiss_server.h"
#include "support/live_beacons.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/sids_server.h"

using kestrin::Station;
using kestrin::StationOptions;
using kestrin::testing_support::ExpectedRecords;
using kestrin::testing_support::FakeSidsServer;
using kestrin::testing_support::KissFrames;
using kestrin::testing_support::KissServer;
using kestrin::testing_support::ReadFile;
using kestrin::testing_support::RecordsOf;
using kestrin::testing_support::RunEventsFor;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::SharedFrameHex;
using kestrin::testing_support::SharedFrameHexes;

namespace capture = kestrin::capture;

namespace {

// Upper bound in milliseconds for each RunEventsUntil wait, so a condition that never comes true
// fails the test instead of hanging it.
constexpr int kWaitMs = 10000;

// A station on the test's loopback servers, with short waits, its output and log kept.
class TestStation {
  public:
    // The defaults are set first and adapt runs afterwards, so a test can override any of them;
    // the Station is built last because its callbacks capture this and write into out and log.
    explicit TestStation(StationOptions options,
                         const std::function<void(Station::Wiring&)>& adapt = {}) {
        Station::Wiring wiring;
        wiring.reception.kiss_first_retry_ms = 20;
        wiring.reception.kiss_longest_retry_ms = 160;
        wiring.flush_delay_ms = 20;
        wiring.reception.forwarding.timeout_ms = 500;
        // Backoff doubles per attempt and is capped by the clamp: attempt 1 gives 10 ms, 2 gives
        // 20, 3 gives 40, and 4 or more give 80; an attempt count of 0 or below clamps to 0 and
        // gives 10.
        wiring.reception.forwarding.retry_delay_ms = [](int attempts) -> std::int64_t {
            return 10 << std::clamp(attempts - 1, 0, 3);
        };
        // Everything the station prints is appended to out, which the tests compare against the
        // expected JSON lines or dry-run requests.
        wiring.print = [this](std::string_view text) {
            out.append(text);
            return true;
        };
        // The level is ignored, and each call adds one entry; the size is passed explicitly
        // because a string_view need not end in a null character.
        wiring.log = [this](kestrin::LogLevel, std::string_view text) {
            log << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        };
        // Tests use this hook to switch the archive to the fault VFS and shorten its retry and
        // busy waits.
        if (adapt) adapt(wiring);
        station = std::make_unique<Station>(std::move(options), std::move(wiring));
    }

    // Matches a substring of any entry, so a test can look for a fragment such as "connected to "
    // followed by the TNC address without knowing the rest of the line.
    bool Logged(const QString& text) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const QString& line) { return line.contains(text); });
    }

    // Before the station, which logs while it goes.
    std::string out;
    QStringList log;
    std::unique_ptr<Station> station;
};

// Sets only the TNC endpoint and an archive file inside the test folder; sharing, JSON output and
// recording keep their defaults unless a test sets them.
StationOptions Options(quint16 tnc_port, const QString& folder) {
    StationOptions options;
    options.tnc_host = "127.0.0.1";
    options.tnc_port = tnc_port;
    options.archive_path = (folder + QStringLiteral("/archive.sqlite")).toStdString();
    return options;
}

// Adds one SIDS server per URL and a fixed station identity; the dry-run test expects
// noradID=59051, source=DL1ABC, longitude=11.5753E and latitude=48.1372N, which come from these
// values.
void ShareWith(StationOptions& options, const std::vector<QString>& urls) {
    for (const QString& url : urls) {
        options.sharing.servers.push_back(*kestrin::ParseSidsUrl(url.toStdString()));
    }
    options.sharing.station = {59051, "DL1ABC", 48.1372, 11.5753};
}

// Opens a fresh read-only handle on every call, so each poll reads whatever the file holds at that
// moment; it returns -1 if the open or the count fails, which keeps a failure distinct from an
// archive with zero beacons.
std::int64_t ArchivedBeacons(const std::string& path) {
    auto archive = kestrin::Archive::Open(path, kestrin::OpenMode::ReadOnly);
    if (!archive) return -1;
    auto count = (*archive)->CountBeacons({});
    return count ? *count : -1;
}

class StationTest : public QObject {
    Q_OBJECT

  private slots:
    // Five beacons with sharing, JSON output and recording enabled must reach the server in order,
    // be printed as numbered JSON lines, be archived, and land in one recording file.
    void forwardsPrintsArchivesAndRecordsEveryLiveBeacon() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(5, 3);
        KissServer tnc;
        FakeSidsServer sids;
        QVERIFY(tnc.Listen() && sids.Listen());
        StationOptions options = Options(tnc.Port(), folder.path());
        ShareWith(options, {sids.Url()});
        options.json = true;
        options.record_folder = folder.filePath(QStringLiteral("recordings")).toStdString();
        TestStation test(options);
        QVERIFY2(test.station->Start(), qPrintable(test.station->ErrorText()));
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 5));
        // Waits for all five frames to arrive before comparing them, so the comparison also checks
        // their order.
        QVERIFY(RunEventsUntil([&] { return sids.StoredFrames().size() == 5; }, kWaitMs));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, 5));

        std::string json;
        // Record numbers start at 1, so beacon n is printed as record n + 1.
        for (int n = 0; n < 5; ++n) {
            json += kestrin::RecordJsonLine(n + 1, capture::ExpectedRecord(series[n])) + "\n";
        }
        QCOMPARE(test.out, json);
        // Waits until the forwarder has nothing left waiting before Stop, so the archive count
        // afterwards covers settled beacons.
        QVERIFY(RunEventsUntil([&] { return test.station->Forwarder()->Waiting() == 0; }, kWaitMs));
        test.station->Stop();

        QCOMPARE(ArchivedBeacons(options.archive_path), 5);
        const QStringList recordings =
            QDir(QString::fromStdString(options.record_folder)).entryList(QDir::Files);
        QCOMPARE(recordings.size(), 1);
        // The recording name must be "live-" followed by eight digits, a dash, six digits and
        // ".kss".
        QVERIFY(QRegularExpression(QStringLiteral("^live-\\d{8}-\\d{6}\\.kss$"))
                    .match(recordings.front())
                    .hasMatch());
        QCOMPARE(
            RecordsOf(QString::fromStdString(options.record_folder) + "/" + recordings.front()),
            ExpectedRecords(series, 0, 5));
        const QString tnc_name = QStringLiteral("127.0.0.1:%1").arg(tnc.Port());
        QVERIFY2(test.Logged(QStringLiteral("connected to ") + tnc_name),
                 qPrintable(test.log.join('\n')));
        QVERIFY(test.Logged(QStringLiteral("Recording into ")));
        QVERIFY(test.Logged(QStringLiteral("stopped after 5 beacons")));
    }

    void survivesTheServerAndTheTncGoingAwayAndComingBack() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(6, 4);
        KissServer tnc;
        FakeSidsServer sids;
        QVERIFY(tnc.Listen() && sids.Listen());
        // The ports are kept so both servers can listen again at the same address the station is
        // configured for.
        const quint16 tnc_port = tnc.Port();
        const quint16 sids_port = sids.Port();
        StationOptions options = Options(tnc_port, folder.path());
        ShareWith(options, {sids.Url()});
        TestStation test(options);
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 3));
        // Answered and settled: a server that went before its answer came would get it again.
        QVERIFY(
            RunEventsUntil([&] { return test.station->Forwarder()->Forwarded() == 3; }, kWaitMs));

        // Both go; the TNC comes back first and sends while the server is still away.
        sids.GoAway();
        tnc.GoAway();
        const QString tnc_name = QStringLiteral("127.0.0.1:%1").arg(tnc_port);
        QVERIFY(RunEventsUntil(
            [&] { return test.Logged(QStringLiteral("disconnected from ") + tnc_name); }, kWaitMs));
        // Only the TNC returns at first, so the station reconnects while the SIDS server is still
        // unreachable.
        QVERIFY(tnc.Listen(tnc_port));
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 3, 6));
        // The three beacons sent during the outage must all be waiting in the forwarder, because
        // the server cannot take them yet.
        QVERIFY2(RunEventsUntil([&] { return test.station->Forwarder()->Waiting() == 3; }, kWaitMs),
                 qPrintable(test.log.join('\n')));
        QVERIFY(RunEventsUntil([&] { return test.Logged(QStringLiteral("is sent again in")); },
                               kWaitMs));
        QVERIFY(sids.Listen(sids_port));
        QVERIFY(RunEventsUntil([&] { return sids.StoredFrames().size() == 6; }, kWaitMs));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, 6));
        QCOMPARE(test.station->BeaconsReceived(), 6);
        // 0.02 s matches kiss_first_retry_ms = 20 set by TestStation.
        QVERIFY(test.Logged(QStringLiteral("reconnecting in 0.02 s")));
    }

    void keepsNoRecordsSoAStreamPastTheStoreIsPrintedWhole() {
        QTemporaryDir folder;
        // Three beacons more than kMaxFrames, so the stream runs past what the store holds.
        constexpr int kBeacons = kestrin::kMaxFrames + 3;
        const auto series = capture::MakeBeaconSeries(kBeacons, 5);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        StationOptions options = Options(tnc.Port(), folder.path());
        options.archive_path.clear();  // without an archive the store decodes nothing past itself
        options.json = true;
        TestStation test(options);
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, kBeacons));
        QVERIFY(
            RunEventsUntil([&] { return test.station->BeaconsReceived() == kBeacons; }, kWaitMs));
        const std::string last =
            kestrin::RecordJsonLine(kBeacons, capture::ExpectedRecord(series.back())) + "\n";
        // The last printed line must be the record numbered kBeacons, and there must be exactly
        // kBeacons newlines, so every beacon was printed, including the ones past the store.
        QVERIFY(test.out.size() > last.size());
        QCOMPARE(test.out.substr(test.out.size() - last.size()), last);
        QCOMPARE(std::count(test.out.begin(), test.out.end(), '\n'), std::ptrdiff_t{kBeacons});
    }

    void aDryRunPrintsTheRequestsAndSendsAndQueuesNothing() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(2, 6);
        KissServer tnc;
        FakeSidsServer sids;
        QVERIFY(tnc.Listen() && sids.Listen());
        StationOptions options = Options(tnc.Port(), folder.path());
        ShareWith(options, {sids.Url()});
        options.dry_run = true;
        TestStation test(options);
        QVERIFY(test.station->Start());
        // In a dry run the station has no forwarder at all.
        QVERIFY(test.station->Forwarder() == nullptr);
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 2));
        QVERIFY(RunEventsUntil([&] { return test.station->BeaconsReceived() == 2; }, kWaitMs));
        RunEventsFor(200);  // flushes and wakes
        test.station->Stop();

        const QString out = QString::fromStdString(test.out);
        // One request header per beacon, so the count must be 2.
        QCOMPARE(out.count(QStringLiteral("POST ") + sids.Url() +
                           "\nContent-Type: application/x-www-form-urlencoded\n\nnoradID=59051"
                           "&source=DL1ABC&timestamp="),
                 2);
        QVERIFY(out.contains("&frame=" + SharedFrameHex(series[1]) +
                             "&locator=longLat&longitude=11.5753E&latitude=48.1372N&version="));
        // Nothing reaches the server and the archive's forward queue stays empty, while both
        // beacons are still archived.
        QVERIFY(sids.Requests().empty());
        QCOMPARE(ArchivedBeacons(options.archive_path), 2);
        auto archive = kestrin::Archive::Open(options.archive_path, kestrin::OpenMode::ReadWrite);
        QVERIFY(archive);
        auto waiting = kestrin::ForwardQueue(**archive).WaitingCounts();
        QVERIFY(waiting && waiting->empty());
    }

    // An archive that fails when the station starts (a disk that is full for a while) is no
    // reason not to start: the beacons are recorded and wait, and the archive is opened later.
    void anArchiveThatFailsAtStartIsOpenedLater() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(6, 5);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        StationOptions options = Options(tnc.Port(), folder.path());
        {
            auto made = kestrin::Archive::Open(options.archive_path, kestrin::OpenMode::ReadWrite);
            QVERIFY(made);
        }
        // The fault plan is shared state, so the read error stays in force until the test clears
        // it.
        kestrin::testing_support::FaultPlan& faults = kestrin::testing_support::FaultVfs();
        faults.read_error = SQLITE_IOERR_READ;
        TestStation test(options, [](Station::Wiring& wiring) {
            wiring.archive_options.vfs = kestrin::testing_support::kFaultVfsName;
            // Retries the archive every 30 ms, so recovery after the fault is cleared is quick.
            wiring.archive_policy.retry_delay_ms = [](int) -> std::int64_t { return 30; };
        });
        QVERIFY2(test.station->Start(), qPrintable(test.station->ErrorText()));
        QVERIFY(RunEventsUntil(
            [&] { return test.Logged(QStringLiteral("the beacons wait in memory")); }, kWaitMs));
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 6));
        QVERIFY(RunEventsUntil([&] { return test.station->BeaconsReceived() == 6; }, kWaitMs));
        // With reads working again, the next retry opens the archive and stores the six beacons
        // that were waiting.
        faults.read_error = 0;
        QVERIFY2(
            RunEventsUntil([&] { return ArchivedBeacons(options.archive_path) == 6; }, kWaitMs),
            qPrintable(test.log.join('\n')));
        QVERIFY(test.Logged(QStringLiteral("is open")));

        // An archive that can never work still stops the start.
        kestrin::testing_support::WriteFile(folder.filePath(QStringLiteral("notes.sqlite")),
                                            QByteArray("shopping list: coax, connectors\n"));
        // Points the archive at a plain text file, which can never open as a database, so Start
        // must fail and report it.
        StationOptions never = Options(tnc.Port(), folder.path());
        never.archive_path = folder.filePath(QStringLiteral("notes.sqlite")).toStdString();
        TestStation refused(never);
        QVERIFY(!refused.station->Start());
        QVERIFY(refused.station->ErrorText().contains(QStringLiteral("not an SQLite database")));
    }

    // Another program holding the archive, or a disk full for a while, costs no beacon: the
    // beacons wait, are archived and forwarded when the archive works again, and the log
    // tells the failure and its end.
    void anArchiveThatFailsForAWhileCostsNoBeacon_data() {
        // Row 0 injects no VFS error but locks the archive from a second connection; the
        // SQLITE_FULL row makes every write fail through the fault VFS.
        QTest::addColumn<int>("write_error");
        QTest::newRow("held by another program") << 0;
        QTest::newRow("disk full") << SQLITE_FULL;
    }
    void anArchiveThatFailsForAWhileCostsNoBeacon() {
        QFETCH(int, write_error);
        QTemporaryDir folder;
        // Thirty beacons sent in six batches of five: one before the failure, four during it and
        // one after.
        const auto series = capture::MakeBeaconSeries(30, 12);
        KissServer tnc;
        FakeSidsServer sids;
        QVERIFY(tnc.Listen() && sids.Listen());
        kestrin::testing_support::FaultPlan& faults = kestrin::testing_support::FaultVfs();
        StationOptions options = Options(tnc.Port(), folder.path());
        ShareWith(options, {sids.Url()});
        options.record_folder = folder.filePath(QStringLiteral("recordings")).toStdString();
        TestStation test(options, [](Station::Wiring& wiring) {
            wiring.archive_options.vfs = kestrin::testing_support::kFaultVfsName;
            // A 50 ms busy timeout makes writes blocked by the other connection give up quickly
            // instead of waiting long.
            wiring.archive_options.busy_timeout = std::chrono::milliseconds(50);
            wiring.archive_policy.retry_delay_ms = [](int) -> std::int64_t { return 30; };
        });
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        const auto archived = [&] { return ArchivedBeacons(options.archive_path); };
        tnc.Send(KissFrames(series, 0, 5));
        QVERIFY(RunEventsUntil([&] { return archived() == 5; }, kWaitMs));

        // A second connection to the same file; the negated checks expect Open and Execute to
        // return a false value on success.
        kestrin::sql::Database other;
        if (write_error == 0) {
            QVERIFY(!other.Open(options.archive_path, SQLITE_OPEN_READWRITE));
            // The exclusive transaction holds the database lock, so the station's writes find it
            // busy.
            QVERIFY(!other.Execute("BEGIN EXCLUSIVE"));
        }
        faults.write_error = write_error;
        // Sends beacons 5 to 24 in four batches of five, waiting for each batch to be received
        // while the archive is failing.
        for (int n = 5; n < 25; n += 5) {
            tnc.Send(KissFrames(series, n, n + 5));
            QVERIFY(
                RunEventsUntil([&] { return test.station->BeaconsReceived() == n + 5; }, kWaitMs));
        }
        QVERIFY(RunEventsUntil([&] { return test.Logged(QStringLiteral("the beacons wait")); },
                               kWaitMs));
        RunEventsFor(200);  // several tries fail
        faults.write_error = 0;
        // Rolling back releases the lock, letting the station's next retry write.
        if (write_error == 0) QVERIFY(!other.Execute("ROLLBACK"));
        // The final batch arrives after recovery, and all thirty frames must then reach the server
        // in order.
        tnc.Send(KissFrames(series, 25, 30));
        QVERIFY2(RunEventsUntil([&] { return sids.StoredFrames().size() == 30; }, kWaitMs),
                 qPrintable(test.log.join('\n')));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, 30));
        QVERIFY(test.Logged(QStringLiteral("the archive works again")));
        test.station->Stop();
        // All thirty beacons are in the archive after Stop, including the ones held back during
        // the failure.
        QCOMPARE(archived(), 30);
        const QStringList files =
            QDir(QString::fromStdString(options.record_folder)).entryList(QDir::Files);
        // The recording holds all thirty records in order, so the archive failure did not affect
        // recording.
        QCOMPARE(RecordsOf(QString::fromStdString(options.record_folder) + "/" + files.front()),
                 ExpectedRecords(series, 0, 30));
    }
};

}  // namespace

// Runs the tests with a Qt core application and no GUI, which gives RunEventsUntil an event loop
// to drive sockets and timers.
QTEST_GUILESS_MAIN(StationTest)
#include "station_test.moc"
