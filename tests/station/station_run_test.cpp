// Runs the kestrin-station program as a user runs it, in a home folder of its own.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/forward_queue.h"
#include "archive/small_disk.h"
#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/frame_store.h"
#include "support/kiss_server.h"
#include "support/live_beacons.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/sids_server.h"
#include "support/test_orbit.h"

using kestrin::testing_support::ExpectedRecords;
using kestrin::testing_support::FakeSidsServer;
using kestrin::testing_support::KissFrames;
using kestrin::testing_support::KissServer;
using kestrin::testing_support::RecordsOf;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::SharedFrameHexes;
using kestrin::testing_support::WriteFile;

namespace capture = kestrin::capture;

namespace {

constexpr int kWaitMs = 20000;
// SIGTERM must end the station this soon, files written.
constexpr int kStopLimitMs = 2000;

// The receptions waiting in the archive's queue, read while the station may be writing.
qint64 Waiting(const QString& archive_path) {
    auto archive = kestrin::Archive::Open(archive_path.toStdString(), kestrin::OpenMode::ReadOnly);
    return archive ? kestrin::testing_support::WaitingReceptions(**archive) : -1;
}

quint16 FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// kestrin-station in a home folder of its own: its settings in ~/.config/kestrin/conf.ini,
// its archive in ~/.local/share/kestrin, as for a user's service.
class StationRun {
  public:
    StationRun() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(".config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(".local/share"));
        environment.remove(QStringLiteral("JOURNAL_STREAM"));
        process_.setProcessEnvironment(environment);
        process_.setProgram(QStringLiteral(KESTRIN_STATION_BIN));
    }
    ~StationRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

    QString Path(const QString& name) const { return home_.filePath(name); }
    QString ArchivePath() const { return Path(".local/share/kestrin/archive.sqlite"); }
    void WriteConfig(const QByteArray& text) {
        QDir().mkpath(Path(".config/kestrin"));
        WriteFile(Path(".config/kestrin/conf.ini"), text);
    }

    // The same station started again, as a service manager does after a kill.
    static void Restart(StationRun& run, const QStringList& arguments) {
        run.err_ += QString::fromUtf8(run.process_.readAllStandardError());
        run.Start(arguments);
        run.process_.waitForStarted(kWaitMs);
    }
    void Start(const QStringList& arguments) {
        process_.setArguments(arguments);
        process_.start();
    }
    bool Started() { return process_.waitForStarted(kWaitMs); }
    // Runs the test's event loop (its servers) until the station has ended.
    bool WaitForEnd(int timeout_ms) {
        return RunEventsUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
    }
    void Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    int ExitCode() const {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QString Err() { return err_ += QString::fromUtf8(process_.readAllStandardError()); }
    QString Out() { return out_ += QString::fromUtf8(process_.readAllStandardOutput()); }

  private:
    QTemporaryDir home_;
    QProcess process_;
    QString out_;
    QString err_;
};

QByteArray Sharing(const QString& url) {
    return "SIDS_URL = " + url.toUtf8() +
           "\nNORAD_ID = 59051\nCALLSIGN = DL1ABC\nLATITUDE = 48.1372\nLONGITUDE = 11.5753\n";
}

class StationRunTest : public QObject {
    Q_OBJECT

  private slots:
    void tellsItsVersionAndUsage() {
        StationRun run;
        run.Start({"--version"});
        QVERIFY(run.WaitForEnd(kWaitMs));
        QCOMPARE(run.ExitCode(), 0);
        QCOMPARE(run.Out(), QStringLiteral("kestrin-station " KESTRIN_VERSION "\n"));
        StationRun help;
        help.Start({"--help"});
        QVERIFY(help.WaitForEnd(kWaitMs));
        QCOMPARE(help.ExitCode(), 0);
        QVERIFY(help.Out().startsWith(QStringLiteral("Usage: kestrin-station")));
    }

    void badOptionsOrSettingsEndItAtOnceWithStatusTwo_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QByteArray share = Sharing(QStringLiteral("http://127.0.0.1:9/sids"));
        QTest::newRow("forwarding without a callsign")
            << QByteArray(share).replace("CALLSIGN = DL1ABC", "") << QStringList()
            << "kestrin-station: Sharing needs the station's callsign.";
        QTest::newRow("a URL that is not http or https")
            << share << QStringList{"--sids", "gopher://127.0.0.1/"}
            << "kestrin-station: The server address \"gopher://127.0.0.1/\" is not an http or "
               "https URL.";
        QTest::newRow("latitude outside -90..90")
            << share << QStringList{"--latitude", "95"}
            << "kestrin-station: The latitude 95 is outside -90..90 degrees.";
        QTest::newRow("longitude outside -180..180")
            << share << QStringList{"--longitude=-180.01"}
            << "kestrin-station: The longitude -180.01 is outside -180..180 degrees.";
        QTest::newRow("forwarding with the archive off")
            << share + "ARCHIVE = NO\n"
            << QStringList() << "kestrin-station: Sharing needs the beacon archive";
        QTest::newRow("an unknown option") << QByteArray() << QStringList{"--daemon"}
                                           << "kestrin-station: unknown option --daemon";
        QTest::newRow("an option where a value belongs")
            << QByteArray() << QStringList{"--tnc", "--json"}
            << "kestrin-station: --tnc needs a value, not the option --json";
        QTest::newRow("elements that cannot be read")
            << QByteArray() << QStringList{"--tle", "/nonexistent/kestrin.tle"}
            << "kestrin-station: --tle: /nonexistent/kestrin.tle";
        QTest::newRow("passes without elements")
            << QByteArray("LATITUDE = 48.1\nLONGITUDE = 11.5\n") << QStringList{"--passes"}
            << "kestrin-station: --passes needs elements: give --tle FILE, or set TLE_FILE or "
               "TLE_URL";
        QTest::newRow("passes without a place")
            << QByteArray("TLE_URL = http://127.0.0.1:9/gp.php?CATNR=99901&FORMAT=TLE\n")
            << QStringList{"--passes"} << "kestrin-station: --passes: ";
        // CONFIG stands for the settings file's path; a misspelt key is told beside.
        QTest::newRow("a wrong value in the settings")
            << QByteArray("TNC_PROT = 8100\nTNC_PORT = 70000\n") << QStringList()
            << "kestrin-station: warning: CONFIG:1: TNC_PROT: No program of this system reads "
               "this key; the line is skipped.\nkestrin-station: CONFIG:2: TNC_PORT: The port "
               "\"70000\" is not a whole number from 1 to 65535.";
    }
    void badOptionsOrSettingsEndItAtOnceWithStatusTwo() {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        StationRun run;
        if (!config.isEmpty()) run.WriteConfig(config);
        run.Start(arguments);
        QVERIFY(run.WaitForEnd(kWaitMs));
        QCOMPARE(run.ExitCode(), 2);
        message.replace(QStringLiteral("CONFIG"),
                        run.Path(QStringLiteral(".config/kestrin/conf.ini")));
        QVERIFY2(run.Err().startsWith(message), qPrintable(run.Err()));
        QVERIFY(run.Err().contains(QStringLiteral("Usage: kestrin-station")));
        QVERIFY(!QFile::exists(run.ArchivePath()));
    }

    // The same passes as kestrin-decode's for the same elements and place: only the range's
    // times in the heading, taken a moment apart, may differ.
    void printsTheNextPassesAsKestrinDecodeDoes() {
        StationRun run;
        const QByteArray elements = kestrin::testing_support::kSunSynchronous;
        QDir().mkpath(run.Path(".config/kestrin"));
        WriteFile(run.Path(".config/kestrin/sso.tle"), elements);
        run.WriteConfig(
            "TLE_FILE = sso.tle\nLATITUDE = 48.1372\nLONGITUDE = 11.5753\nALTITUDE = 520\n"
            "MIN_ELEVATION = 5\n");
        run.Start({"--passes"});
        QVERIFY(run.WaitForEnd(kWaitMs));
        QCOMPARE(run.ExitCode(), 0);
        QProcess decode;
        decode.start(
            QStringLiteral(KESTRIN_DECODE_BIN),
            {"--passes", "--tle", run.Path(".config/kestrin/sso.tle"), "--latitude", "48.1372",
             "--longitude", "11.5753", "--altitude", "520", "--min-elevation", "5"});
        QVERIFY(decode.waitForFinished(kWaitMs));
        QStringList station_lines = run.Out().split(QLatin1Char('\n'));
        QStringList decode_lines = QString::fromUtf8(decode.readAllStandardOutput()).split('\n');
        QVERIFY2(station_lines.size() > 3, qPrintable(run.Out()));
        const QString heading = station_lines.takeFirst();
        QVERIFY2(
            heading.startsWith(QStringLiteral("Passes of KESTRIN TEST SSO (99901) over "
                                              "48.1372, 11.5753, 520 m, above 5.0 deg, from ")),
            qPrintable(heading));
        QCOMPARE(heading.section(QStringLiteral(", from "), 0, 0),
                 decode_lines.takeFirst().section(QStringLiteral(", from "), 0, 0));
        QCOMPARE(station_lines, decode_lines);
        // Old elements are named as old, fresh ones are not.
        const qint64 age_s = QDateTime::currentSecsSinceEpoch() - 1796990400;
        const bool named_old =
            run.Err().contains(QStringLiteral("days old (epoch 2026-12-11 12:00:00 UTC)"));
        if (age_s > 14 * 86400 + 60) QVERIFY2(named_old, qPrintable(run.Err()));
        if (age_s < 14 * 86400 - 60) QVERIFY2(!named_old, qPrintable(run.Err()));
    }

    // What can never work as the archive ends the start with status 1 and the real reason,
    // instead of a station that retries for ever and piles beacons up in memory.
    void anArchiveThatCanNeverWorkEndsItWithTheReason_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no archive") << "file"
                                    << "not an SQLite database";
        QTest::newRow("a folder") << "folder"
                                  << "Is a directory";
        QTest::newRow("a read-only file system") << "read-only"
                                                 << "Read-only file system";
    }
    void anArchiveThatCanNeverWorkEndsItWithTheReason() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        StationRun run;
        QString path = run.Path("notes.sqlite");
        std::unique_ptr<kestrin::testing_support::SmallDisk> disk;
        if (kind == "file") WriteFile(path, QByteArray(4096, 'x'));
        if (kind == "folder") QVERIFY(QDir().mkpath(path));
        if (kind == "read-only") {
            disk = std::make_unique<kestrin::testing_support::SmallDisk>(
                run.Path("ro").toStdString(), 1 << 20, true);
            if (!disk->Mounted()) QSKIP("needs root to mount a read-only file system");
            path = run.Path("ro/archive.sqlite");
        }
        run.Start({"--archive", path, "--tnc", "127.0.0.1:9"});
        QVERIFY(run.WaitForEnd(kWaitMs));
        QCOMPARE(run.ExitCode(), 1);
        QVERIFY2(run.Err().contains(QStringLiteral("Beacon archive ") + path),
                 qPrintable(run.Err()));
        QVERIFY2(run.Err().contains(reason), qPrintable(run.Err()));
        if (kind == "file") {
            QCOMPARE(kestrin::testing_support::ReadFile(path), QByteArray(4096, 'x'));
        }
    }

    // kill -9 in the middle of a burst: every beacon the station printed (so had received)
    // is archived and queued once by the next start, from the journal the killed run left.
    void sigkillInABurstLosesNoBeaconItReceived() {
        constexpr int kCount = 3000;
        const auto series = capture::MakeBeaconSeries(kCount, 12);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        StationRun run;
        // A server that is never there: every reception waits in the queue.
        run.WriteConfig(Sharing(QStringLiteral("http://127.0.0.1:9/")));
        const QStringList arguments = {"--tnc", QStringLiteral("127.0.0.1:%1").arg(tnc.Port()),
                                       "--json"};
        run.Start(arguments);
        QVERIFY(run.Started());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, kCount));
        QVERIFY(RunEventsUntil([&] { return run.Out().count(QLatin1Char('\n')) >= 300; }, kWaitMs));
        run.Signal(SIGKILL);
        QVERIFY(run.WaitForEnd(kWaitMs));
        const qsizetype printed = run.Out().count(QLatin1Char('\n'));

        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 0; }, kWaitMs));
        StationRun::Restart(run, arguments);
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        run.Signal(SIGTERM);
        QVERIFY(run.WaitForEnd(kWaitMs));
        auto archive =
            kestrin::Archive::Open(run.ArchivePath().toStdString(), kestrin::OpenMode::ReadOnly);
        QVERIFY(archive);
        const std::int64_t archived = *(*archive)->CountBeacons({});
        QVERIFY2(archived >= printed,
                 qPrintable(QStringLiteral("%1 archived, %2 printed").arg(archived).arg(printed)));
        // The first ones of the burst, none missing, each queued once.
        std::vector<kestrin::FrameRecord> records;
        (*archive)->VisitBeacons({}, [&](const kestrin::ArchivedBeacon& beacon) {
            records.push_back(beacon.record);
            return true;
        });
        QCOMPARE(records, ExpectedRecords(series, 0, static_cast<int>(archived)));
        QCOMPARE(Waiting(run.ArchivePath()), archived);
    }

    void forwardsACaptureThatSocatServesAndStopsCleanlyOnSigterm() {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty()) QSKIP("socat is not on PATH; the project's scripts install it");
        constexpr int kCount = 60;
        const auto series = capture::MakeBeaconSeries(kCount, 9);
        FakeSidsServer sids;
        QVERIFY(sids.Listen());
        StationRun run;
        const QString capture_path = run.Path("pass.kss");
        WriteFile(capture_path, QByteArray::fromStdString(capture::MakeCapture(kCount, 9)));
        const quint16 port = FreePort();
        QVERIFY(port != 0);
        QProcess server;
        server.setProgram(socat);
        server.setArguments({"-u", "OPEN:" + capture_path,
                             QStringLiteral("TCP-LISTEN:%1,reuseaddr,bind=127.0.0.1").arg(port)});
        server.start();
        QVERIFY(server.waitForStarted(kWaitMs));

        // Everything from conf.ini, as the service has it.
        run.WriteConfig("TNC_HOST = 127.0.0.1\nTNC_PORT = " + QByteArray::number(port) + "\n" +
                        Sharing(sids.Url()));
        const QString recordings = run.Path("recordings");
        run.Start({"--record", recordings, "--json"});
        QVERIFY(run.Started());
        QVERIFY2(RunEventsUntil([&] { return sids.StoredFrames().size() == kCount; }, kWaitMs),
                 qPrintable(run.Err()));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, kCount));
        QCOMPARE(sids.Requests().size(), std::size_t{kCount});
        // The last answers settled: a stop before them would leave those frames to be sent
        // again by the next start.
        QVERIFY(RunEventsUntil([&] { return Waiting(run.ArchivePath()) == 0; }, kWaitMs));

        QElapsedTimer stopping;
        stopping.start();
        run.Signal(SIGTERM);
        QVERIFY(run.WaitForEnd(kWaitMs));
        QVERIFY2(stopping.elapsed() < kStopLimitMs,
                 qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(run.ExitCode(), 0);
        QCOMPARE(run.Out().count(QLatin1Char('\n')), kCount);
        QVERIFY(run.Out().startsWith(QStringLiteral("{\"frame\": 1, \"timestamp\": ")));
        const QString err = run.Err();
        QVERIFY2(err.contains(QStringLiteral("connected to 127.0.0.1:%1").arg(port)),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("stopped after %1 beacons").arg(kCount)),
                 qPrintable(err));

        auto archive =
            kestrin::Archive::Open(run.ArchivePath().toStdString(), kestrin::OpenMode::ReadWrite);
        QVERIFY(archive);
        QCOMPARE(*(*archive)->CountBeacons({}), kCount);
        QCOMPARE(Waiting(run.ArchivePath()), 0);
        const QStringList files = QDir(recordings).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(RecordsOf(recordings + "/" + files.front()), ExpectedRecords(series, 0, kCount));
        server.waitForFinished(kWaitMs);
    }

    // The command the issue names, with the TNC and the server going away and coming back;
    // the program's own waits (1 s, doubling) make this take some seconds.
    void deliversEveryLiveBeaconThroughOutagesOfTheTncAndTheServer() {
        const auto series = capture::MakeBeaconSeries(6, 11);
        KissServer tnc;
        FakeSidsServer sids;
        QVERIFY(tnc.Listen() && sids.Listen());
        const quint16 tnc_port = tnc.Port();
        const quint16 sids_port = sids.Port();
        StationRun run;
        run.Start({"--tnc", QStringLiteral("127.0.0.1:%1").arg(tnc_port), "--sids",
                   QStringLiteral("http://127.0.0.1:%1/").arg(sids_port), "--norad", "59051",
                   "--callsign", "DL1ABC", "--latitude", "48.1372", "--longitude", "11.5753"});
        QVERIFY(run.Started());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 3));
        QVERIFY(RunEventsUntil([&] { return sids.StoredFrames().size() == 3; }, kWaitMs));
        QVERIFY(RunEventsUntil([&] { return Waiting(run.ArchivePath()) == 0; }, kWaitMs));

        sids.GoAway();
        tnc.GoAway();
        QVERIFY(RunEventsUntil([&] { return run.Err().contains("disconnected from"); }, kWaitMs));
        QVERIFY(tnc.Listen(tnc_port));
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 3, 6));
        QVERIFY(RunEventsUntil([&] { return run.Err().contains("is sent again in"); }, kWaitMs));
        QVERIFY(sids.Listen(sids_port));
        QVERIFY2(RunEventsUntil([&] { return sids.StoredFrames().size() == 6; }, kWaitMs),
                 qPrintable(run.Err()));
        QCOMPARE(sids.StoredFrames(), SharedFrameHexes(series, 0, 6));
        QVERIFY(RunEventsUntil([&] { return Waiting(run.ArchivePath()) == 0; }, kWaitMs));

        run.Signal(SIGINT);
        QVERIFY(run.WaitForEnd(kStopLimitMs));
        QCOMPARE(run.ExitCode(), 0);
        const QString err = run.Err();
        for (const QString& line :
             {QStringLiteral("connected to 127.0.0.1:%1").arg(tnc_port),
              QStringLiteral("disconnected from 127.0.0.1:%1: ").arg(tnc_port),
              QStringLiteral("reconnecting in 1 s"),
              QStringLiteral("http://127.0.0.1:%1/ takes frames again").arg(sids_port),
              QStringLiteral("stopped after 6 beacons")}) {
            QVERIFY2(err.contains(line), qPrintable(line + "\n" + err));
        }
    }

    void sigtermInTheMiddleOfAStreamLeavesRecordingAndArchiveWhole() {
        constexpr int kCount = 4000;
        const auto series = capture::MakeBeaconSeries(kCount, 10);
        const QByteArray stream = KissFrames(series, 0, kCount);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        StationRun run;
        const QString recordings = run.Path("recordings");
        run.Start(
            {"--tnc", QStringLiteral("127.0.0.1:%1").arg(tnc.Port()), "--record", recordings});
        QVERIFY(run.Started());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        // A steady stream in pieces that end inside frames, as a radio link delivers it.
        qsizetype sent = 0;
        QTimer sender;
        connect(&sender, &QTimer::timeout, this, [&] {
            const QByteArray piece = stream.mid(sent, 1000);
            tnc.Send(piece);
            sent += piece.size();
        });
        sender.start(2);
        QVERIFY(RunEventsUntil([&] { return sent > stream.size() / 4; }, kWaitMs));

        QElapsedTimer stopping;
        stopping.start();
        run.Signal(SIGTERM);
        QVERIFY(run.WaitForEnd(kWaitMs));
        QVERIFY2(stopping.elapsed() < kStopLimitMs,
                 qPrintable(QString::number(stopping.elapsed())));
        sender.stop();
        QCOMPARE(run.ExitCode(), 0);

        auto archive =
            kestrin::Archive::Open(run.ArchivePath().toStdString(), kestrin::OpenMode::ReadOnly);
        QVERIFY(archive);
        QCOMPARE(*(*archive)->CheckIntegrity(), std::string("ok"));
        const std::int64_t archived = *(*archive)->CountBeacons({});
        const QStringList files = QDir(recordings).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const std::vector<kestrin::FrameRecord> recorded =
            RecordsOf(recordings + "/" + files.front());
        // Whatever the station took before the signal is in both, in order, and nothing else.
        QVERIFY(archived > 0);
        QCOMPARE(static_cast<std::int64_t>(recorded.size()), archived);
        QCOMPARE(recorded, ExpectedRecords(series, 0, static_cast<int>(archived)));
        QVERIFY2(run.Err().contains(QStringLiteral("stopped after %1 beacons").arg(archived)),
                 qPrintable(run.Err()));
    }
};

}  // namespace

QTEST_GUILESS_MAIN(StationRunTest)
#include "station_run_test.moc"
