#include "reception/reception.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/fault_vfs.h"
#include "archive/sql.h"
#include "capture_builder.h"
#include "reception/archive_service.h"
#include "session/session.h"
#include "support/kiss_server.h"
#include "support/live_beacons.h"
#include "support/qt_events.h"
#include "support/sids_server.h"

using kestrin::Archive;
using kestrin::ArchiveService;
using kestrin::Reception;
using kestrin::testing_support::ExpectedRecords;
using kestrin::testing_support::FakeSidsServer;
using kestrin::testing_support::KissFrames;
using kestrin::testing_support::KissServer;
using kestrin::testing_support::RecordsOf;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::SharedFrameHexes;

namespace capture = kestrin::capture;

namespace {

constexpr int kWaitMs = 20000;

// What a program's listener sees, and when its load started.
class Listener final : public kestrin::LoadListener {
  public:
    bool BeaconDone(const kestrin::DecodedBeacon&) override {
        ++beacons;
        return true;
    }
    int beacons = 0;
};

// The archive's beacons, read through a connection of its own.
std::vector<kestrin::FrameRecord> ArchivedRecords(const std::string& path) {
    auto archive = Archive::Open(path, kestrin::OpenMode::ReadOnly);
    if (!archive) return {};
    std::vector<kestrin::FrameRecord> records;
    (*archive)->VisitBeacons({}, [&](const kestrin::ArchivedBeacon& beacon) {
        records.push_back(beacon.record);
        return true;
    });
    return records;
}

// The frames as numbers of the expected ones ("?" for none), for a failure's message.
QString OrderOf(const std::vector<QByteArray>& got, const std::vector<QByteArray>& expected) {
    QStringList numbers;
    for (const QByteArray& frame : got) {
        const auto at = std::find(expected.begin(), expected.end(), frame);
        numbers << (at == expected.end() ? QStringLiteral("?")
                                         : QString::number(at - expected.begin()));
    }
    return numbers.join(QLatin1Char(' '));
}

}  // namespace

// The live reception as the window and the station both run it: a fake TNC, a fake telemetry
// server, an archive that fails for a while, and waits shortened to milliseconds.
class ReceptionTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<KissServer> tnc_;
    std::unique_ptr<FakeSidsServer> server_;
    std::unique_ptr<kestrin::Session> session_;
    std::unique_ptr<ArchiveService> archive_;
    std::unique_ptr<Reception> reception_;
    Listener listener_;
    bool load_started_ = false;
    QStringList notices_;
    std::vector<capture::BeaconFields> series_ = capture::MakeBeaconSeries(60, 31);

    std::string ArchivePath() const {
        return QDir(folder_->path()).filePath("a.sqlite").toStdString();
    }
    QString RecordFolder() const { return QDir(folder_->path()).filePath("rec"); }

    void StartReception(bool with_archive = true, bool share = true) {
        kestrin::ArchiveOptions options;
        options.vfs = kestrin::testing_support::kFaultVfsName;
        options.busy_timeout = std::chrono::milliseconds(50);
        kestrin::KeeperPolicy policy;
        policy.retry_delay_ms = [](int) -> std::int64_t { return 30; };
        if (with_archive) {
            archive_ = std::make_unique<ArchiveService>(ArchivePath(), options, policy,
                                                        kestrin::SystemClockMs, 20);
            connect(archive_.get(), &ArchiveService::Notice, this,
                    [this](const QString& text) { notices_ << text; });
            QVERIFY(!archive_->Open());
            session_->SetArchive(&archive_->keeper());
        }
        Reception::Wiring wiring;
        wiring.kiss_first_retry_ms = 20;
        wiring.kiss_longest_retry_ms = 100;
        wiring.forwarding.timeout_ms = 2000;
        reception_ =
            std::make_unique<Reception>(*session_, archive_.get(), QStringLiteral("test"), wiring);
        connect(reception_.get(), &Reception::Notice, this,
                [this](const QString& text) { notices_ << text; });
        if (share) {
            kestrin::SharingSettings sharing;
            sharing.servers.push_back(*kestrin::ParseSidsUrl(server_->Url().toStdString()));
            sharing.station = {99999, "DL1ABC", 48.1, 11.5};
            QVERIFY(!reception_->ShareTo(sharing));
        }
        reception_->Start(QStringLiteral("127.0.0.1"), tnc_->Port(), RecordFolder(),
                          [this]() -> kestrin::LoadListener& {
                              load_started_ = true;
                              return listener_;
                          });
        QVERIFY(RunEventsUntil([&] { return tnc_->Connected() == 1; }, kWaitMs));
    }

    bool Told(const QString& part) const { return notices_.filter(part).size() == 1; }

  private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        QDir(folder_->path()).mkdir("rec");
        tnc_ = std::make_unique<KissServer>();
        QVERIFY(tnc_->Listen());
        server_ = std::make_unique<FakeSidsServer>();
        QVERIFY(server_->Listen());
        session_ = std::make_unique<kestrin::Session>();
        session_->SetKeepsDumpText(false);
        listener_ = Listener();
        load_started_ = false;
        notices_.clear();
        kestrin::testing_support::FaultVfs();
    }
    void cleanup() {
        reception_.reset();
        archive_.reset();
        kestrin::testing_support::FaultVfs();
    }

    // No beacon is lost while the archive is held by another program or the disk is full for
    // a while: each is archived and delivered when the archive works again, and the failure and
    // its end are told once each.
    void anArchiveThatFailsForAWhileCostsNoBeacon_data() {
        QTest::addColumn<int>("write_error");
        QTest::newRow("held by another program") << 0;
        QTest::newRow("disk full") << SQLITE_FULL;
    }
    void anArchiveThatFailsForAWhileCostsNoBeacon() {
        QFETCH(int, write_error);
        StartReception();
        tnc_->Send(KissFrames(series_, 0, 10));
        QVERIFY2(RunEventsUntil([&] { return server_->StoredFrames().size() == 10; }, kWaitMs),
                 qPrintable(notices_.join('\n')));

        kestrin::sql::Database other;
        if (write_error == 0) {
            QVERIFY(!other.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
            QVERIFY(!other.Execute("BEGIN EXCLUSIVE"));
        }
        kestrin::testing_support::FaultVfs().write_error = write_error;
        for (int n = 10; n < 50; n += 5) {
            tnc_->Send(KissFrames(series_, n, n + 5));
            QVERIFY(RunEventsUntil([&] { return listener_.beacons == n + 5; }, kWaitMs));
        }
        QVERIFY(RunEventsUntil([&] { return archive_->Current().failing; }, kWaitMs));
        // Let several tries fail before the archive is given back.
        QVERIFY(RunEventsUntil([&] { return archive_->Current().waiting == 40; }, kWaitMs));
        kestrin::testing_support::RunEventsFor(200);
        QVERIFY(archive_->Current().failing);
        // Meanwhile the journal keeps every one of them.
        QCOMPARE(archive_->Current().in_journal, 40);

        kestrin::testing_support::FaultVfs().write_error = 0;
        if (write_error == 0) QVERIFY(!other.Execute("ROLLBACK"));
        QVERIFY(RunEventsUntil([&] { return server_->StoredFrames().size() == 50; }, kWaitMs));
        QVERIFY2(server_->StoredFrames() == SharedFrameHexes(series_, 0, 50),
                 qPrintable(OrderOf(server_->StoredFrames(), SharedFrameHexes(series_, 0, 50))));
        QCOMPARE(ArchivedRecords(ArchivePath()), ExpectedRecords(series_, 0, 50));
        // Told once, with the archive's path.
        const QStringList failure = notices_.filter(QStringLiteral("the beacons wait in memory"));
        QVERIFY2(failure.size() == 1, qPrintable(notices_.join('\n')));
        QVERIFY(failure.front().contains(QString::fromStdString(ArchivePath())));
        QVERIFY2(Told("the archive works again; 40 beacons"), qPrintable(notices_.join('\n')));
    }

    // A stop while another program holds the archive leaves the waiting beacons in the
    // journal, counted; the next program to open the archive archives and queues them, each
    // reception once, also those archived before the stop.
    void aStopUnderALockLeavesTheBeaconsInTheJournal() {
        StartReception();
        tnc_->Send(KissFrames(series_, 0, 5));
        QVERIFY(RunEventsUntil([&] { return server_->StoredFrames().size() == 5; }, kWaitMs));
        // Their entries removed, so that the queue holds only what the replay adds.
        QVERIFY(RunEventsUntil([&] { return reception_->Forwarder()->Waiting() == 0; }, kWaitMs));
        kestrin::sql::Database other;
        QVERIFY(!other.Open(ArchivePath(), SQLITE_OPEN_READWRITE));
        QVERIFY(!other.Execute("BEGIN EXCLUSIVE"));
        tnc_->Send(KissFrames(series_, 5, 25));
        QVERIFY(RunEventsUntil([&] { return listener_.beacons == 25; }, kWaitMs));
        reception_->Stop();
        archive_->Finish();
        QCOMPARE(archive_->Current().in_journal, 20);
        QCOMPARE(archive_->Current().not_kept, 0);
        reception_.reset();
        archive_.reset();
        QVERIFY(!other.Execute("ROLLBACK"));
        other.Close();

        notices_.clear();
        kestrin::ArchiveService next(ArchivePath());
        connect(&next, &ArchiveService::Notice, this,
                [this](const QString& text) { notices_ << text; });
        QVERIFY(!next.Open());
        QVERIFY(RunEventsUntil(
            [&] { return Told("20 beacons from the journal of a stopped run archived"); },
            kWaitMs));
        QCOMPARE(ArchivedRecords(ArchivePath()), ExpectedRecords(series_, 0, 25));
        auto archive = Archive::Open(ArchivePath(), kestrin::OpenMode::ReadOnly);
        QVERIFY(archive);
        kestrin::sql::Statement count;
        QVERIFY(!count.Prepare((*archive)->Database(), "SELECT count(*) FROM forward_entry"));
        QVERIFY(count.Step());
        QCOMPARE(count.Int64(0), 20);  // the 5 sent before are not queued again
    }

    // A link that never delivers makes no recording and starts no load; the first byte does
    // both, and the recording reopens to what was received.
    void theFirstByteStartsTheLoadAndTheRecording() {
        StartReception(false, false);
        kestrin::testing_support::RunEventsFor(100);
        QVERIFY(!load_started_);
        QVERIFY(QDir(RecordFolder()).isEmpty());
        QVERIFY(reception_->RecordingPath().isEmpty());

        tnc_->Send(KissFrames(series_, 0, 3));
        QVERIFY(RunEventsUntil([&] { return listener_.beacons == 3; }, kWaitMs));
        QVERIFY(load_started_);
        const QString path = reception_->RecordingPath();
        QVERIFY(path.startsWith(RecordFolder() + "/live-"));
        QVERIFY(Told("Recording into " + path));
        reception_->Stop();
        QCOMPARE(RecordsOf(path), ExpectedRecords(series_, 0, 3));
        QCOMPARE(reception_->BeaconsRecorded(), 3);
    }

    // Frames of another length are counted, and each length is told once.
    void framesThatAreNoBeaconsAreCountedAndToldOnce() {
        StartReception(false, false);
        const std::string odd(161, 'x');
        const std::string short_frame(20, 'y');
        QByteArray stream = KissFrames(series_, 0, 1);
        for (const std::string* frame : {&odd, &odd, &short_frame}) {
            stream += QByteArray::fromStdString(
                capture::KissFrame(std::vector<std::uint8_t>(frame->begin(), frame->end())));
        }
        stream += KissFrames(series_, 1, 2);
        tnc_->Send(stream);
        QVERIFY(RunEventsUntil([&] { return listener_.beacons == 2; }, kWaitMs));
        QCOMPARE(reception_->OtherFramesIgnored(), 3);
        QVERIFY(
            Told("a 161-byte frame is no beacon (beacons are 145 bytes); frames like it are "
                 "counted and ignored"));
        QVERIFY(Told("a 20-byte frame is no beacon"));
        QCOMPARE(reception_->BeaconsReceived(), 2);
    }

    void theSourceIsTheLinksAddress() {
        QCOMPARE(Reception::SourceText(QStringLiteral("tnc.local"), 8001),
                 std::string("tnc:tnc.local:8001"));
    }
};

QTEST_GUILESS_MAIN(ReceptionTest)
#include "reception_test.moc"
