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
#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/frame_store.h"
#include "report/record_export.h"
#include "station/daily_capture.h"
#include "support/kiss_server.h"
#include "support/live_beacons.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/sids_server.h"

using kestrin::DailyCapture;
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

constexpr int kWaitMs = 10000;

// A station on the test's loopback servers, with short waits, its output and log kept.
class TestStation {
  public:
    explicit TestStation(StationOptions options,
                         const std::function<void(Station::Wiring&)>& adapt = {}) {
        Station::Wiring wiring;
        wiring.kiss_first_retry_ms = 20;
        wiring.kiss_longest_retry_ms = 160;
        wiring.flush_delay_ms = 20;
        wiring.forwarding.timeout_ms = 500;
        wiring.forwarding.retry_delay_ms = [](int attempts) -> std::int64_t {
            return 10 << std::clamp(attempts - 1, 0, 3);
        };
        wiring.print = [this](std::string_view text) {
            out.append(text);
            return true;
        };
        wiring.log = [this](kestrin::LogLevel, std::string_view text) {
            log << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        };
        if (adapt) adapt(wiring);
        station = std::make_unique<Station>(std::move(options), std::move(wiring));
    }

    bool Logged(const QString& text) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const QString& line) { return line.contains(text); });
    }

    // Before the station, which logs while it goes.
    std::string out;
    QStringList log;
    std::unique_ptr<Station> station;
};

StationOptions Options(quint16 tnc_port, const QString& folder) {
    StationOptions options;
    options.tnc_host = "127.0.0.1";
    options.tnc_port = tnc_port;
    options.archive_path = (folder + QStringLiteral("/archive.sqlite")).toStdString();
    return options;
}

void ShareWith(StationOptions& options, const std::vector<QString>& urls) {
    for (const QString& url : urls) {
        options.sharing.servers.push_back(*kestrin::ParseSidsUrl(url.toStdString()));
    }
    options.sharing.station = {59051, "DL1ABC", 48.1372, 11.5753};
}

std::int64_t ArchivedBeacons(const std::string& path) {
    auto archive = kestrin::Archive::Open(path, kestrin::OpenMode::ReadOnly);
    if (!archive) return -1;
    auto count = (*archive)->CountBeacons({});
    return count ? *count : -1;
}

class StationTest : public QObject {
    Q_OBJECT

  private slots:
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
        QVERIFY(RunEventsUntil([&] { return sids.StoredFrames().size() == 5; }, kWaitMs));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, 5));

        std::string json;
        for (int n = 0; n < 5; ++n) {
            json += kestrin::RecordJsonLine(n + 1, capture::ExpectedRecord(series[n])) + "\n";
        }
        QCOMPARE(test.out, json);
        QVERIFY(RunEventsUntil([&] { return test.station->Forwarder()->Waiting() == 0; }, kWaitMs));
        test.station->Stop();

        QCOMPARE(ArchivedBeacons(options.archive_path), 5);
        const QStringList recordings =
            QDir(QString::fromStdString(options.record_folder)).entryList(QDir::Files);
        QCOMPARE(recordings.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^live-\\d{8}-\\d{6}\\.kss$"))
                    .match(recordings.front())
                    .hasMatch());
        QCOMPARE(
            RecordsOf(QString::fromStdString(options.record_folder) + "/" + recordings.front()),
            ExpectedRecords(series, 0, 5));
        const QString tnc_name = QStringLiteral("127.0.0.1:%1").arg(tnc.Port());
        QVERIFY2(test.Logged(QStringLiteral("connected to ") + tnc_name),
                 qPrintable(test.log.join('\n')));
        QVERIFY(test.Logged(QStringLiteral("recording into ")));
        QVERIFY(test.Logged(QStringLiteral("stopped after 5 beacons")));
    }

    void survivesTheServerAndTheTncGoingAwayAndComingBack() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(6, 4);
        KissServer tnc;
        FakeSidsServer sids;
        QVERIFY(tnc.Listen() && sids.Listen());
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
        QVERIFY(RunEventsUntil(
            [&] { return test.Logged(QStringLiteral("could not connect to ") + tnc_name); },
            kWaitMs));
        QVERIFY(tnc.Listen(tnc_port));
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 3, 6));
        QVERIFY2(RunEventsUntil([&] { return test.station->Forwarder()->Waiting() == 3; }, kWaitMs),
                 qPrintable(test.log.join('\n')));
        QVERIFY(RunEventsUntil([&] { return test.Logged(QStringLiteral("is sent again in")); },
                               kWaitMs));
        QVERIFY(sids.Listen(sids_port));
        QVERIFY(RunEventsUntil([&] { return sids.StoredFrames().size() == 6; }, kWaitMs));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, 6));
        QCOMPARE(test.station->BeaconsReceived(), 6);
        QVERIFY(test.Logged(QStringLiteral("reconnecting in 0.02 s")));
    }

    void keepsNoRecordsSoAStreamPastTheStoreIsPrintedWhole() {
        QTemporaryDir folder;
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
        QVERIFY(test.station->Forwarder() == nullptr);
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 2));
        QVERIFY(RunEventsUntil([&] { return test.station->BeaconsReceived() == 2; }, kWaitMs));
        RunEventsFor(200);  // flushes and wakes
        test.station->Stop();

        const QString out = QString::fromStdString(test.out);
        QCOMPARE(out.count(QStringLiteral("POST ") + sids.Url() +
                           "\nContent-Type: application/x-www-form-urlencoded\n\nnoradID=59051"
                           "&source=DL1ABC&timestamp="),
                 2);
        QVERIFY(out.contains("&frame=" + SharedFrameHex(series[1]) +
                             "&locator=longLat&longitude=11.5753E&latitude=48.1372N&version="));
        QVERIFY(sids.Requests().empty());
        QCOMPARE(ArchivedBeacons(options.archive_path), 2);
        auto archive = kestrin::Archive::Open(options.archive_path, kestrin::OpenMode::ReadWrite);
        QVERIFY(archive);
        auto waiting = kestrin::ForwardQueue(**archive).WaitingCounts();
        QVERIFY(waiting && waiting->empty());
    }

    void anArchiveThatFailsCostsOnlyTheBeaconsOfItsFailure() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(7, 12);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        kestrin::testing_support::FaultPlan& faults = kestrin::testing_support::FaultVfs();
        StationOptions options = Options(tnc.Port(), folder.path());
        options.record_folder = folder.filePath(QStringLiteral("recordings")).toStdString();
        TestStation test(options, [](Station::Wiring& wiring) {
            wiring.archive_options.vfs = kestrin::testing_support::kFaultVfsName;
            wiring.archive_retry_delay_ms = [](int) -> std::int64_t { return 100; };
        });
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        const auto archived = [&] { return ArchivedBeacons(options.archive_path); };
        tnc.Send(KissFrames(series, 0, 3));
        QVERIFY(RunEventsUntil([&] { return archived() == 3; }, kWaitMs));

        faults.write_error = SQLITE_FULL;  // the disk is full for a while
        tnc.Send(KissFrames(series, 3, 5));
        QVERIFY(RunEventsUntil([&] { return test.Logged(QStringLiteral("in the recording only")); },
                               kWaitMs));
        faults.write_error = 0;
        RunEventsFor(200);  // the wait before archiving again
        tnc.Send(KissFrames(series, 5, 7));
        QVERIFY2(RunEventsUntil([&] { return archived() == 5; }, kWaitMs),
                 qPrintable(test.log.join('\n')));
        QVERIFY(RunEventsUntil(
            [&] { return test.Logged(QStringLiteral("the archive takes beacons again")); },
            kWaitMs));
        test.station->Stop();
        QCOMPARE(archived(), 5);
        const QStringList files =
            QDir(QString::fromStdString(options.record_folder)).entryList(QDir::Files);
        QCOMPARE(RecordsOf(QString::fromStdString(options.record_folder) + "/" + files.front()),
                 ExpectedRecords(series, 0, 7));
    }

    void aNewRecordingStartsAfterUtcMidnightAtAFramesEnd() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(6, 8);
        QDateTime now(QDate(2026, 12, 13), QTime(23, 59, 58), QTimeZone::utc());
        DailyCapture recording(folder.path(), [&] { return now; });
        QStringList started;
        connect(&recording, &DailyCapture::FileStarted, this,
                [&](const QString& path) { started << QFileInfo(path).fileName(); });
        QVERIFY(recording.Open());
        const QByteArray before = KissFrames(series, 0, 3);
        const QByteArray cut = KissFrames(series, 3, 4);
        const QByteArray after = KissFrames(series, 4, 6);
        recording.Append(before + cut.left(70));
        now = now.addSecs(5);  // 00:00:03 the next day, in the middle of a frame
        recording.Append(cut.mid(70) + after.left(20));
        recording.Append(after.mid(20));
        now = now.addSecs(60);
        recording.Append(QByteArray());  // nothing to record starts no file
        recording.Close();

        QCOMPARE(started, (QStringList{"live-20261213-235958.kss", "live-20261214-000003.kss"}));
        const QString first = folder.filePath(started[0]);
        const QString second = folder.filePath(started[1]);
        // The frame in progress at midnight stays whole in the first day's file.
        QCOMPARE(RecordsOf(first), ExpectedRecords(series, 0, 4));
        QCOMPARE(RecordsOf(second), ExpectedRecords(series, 4, 6));
        QCOMPARE(ReadFile(first) + ReadFile(second), before + cut + after);
    }
};

}  // namespace

QTEST_GUILESS_MAIN(StationTest)
#include "station_test.moc"
