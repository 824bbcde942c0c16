// Live beacons in the window: File > Connect to TNC... against a KISS server on loopback.
#include "ui/live_link.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "capture_builder.h"
#include "decode/beacon.h"
#include "decode/kiss_reader.h"
#include "model/file_io.h"
#include "net/kiss_client.h"
#include "output/settings.h"
#include "support/live_beacons.h"
#include "support/process_stats.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/sids_server.h"
#include "ui/category_chart.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"
#include "ui/share_dialog.h"
#include "ui/value_chart.h"

using kestrin::LiveLink;
using kestrin::MainWindow;

namespace {

constexpr int kBeacons = 300;

// Serves `bytes` to the first client that connects, in a few pieces.
class CaptureServer : public QObject {
  public:
    // Listens on loopback port 0 so the system picks a free port, which port() then reports to the
    // test. Each pending connection is answered from the newConnection handler, with no waiting
    // for the client to read.
    explicit CaptureServer(QByteArray bytes) : bytes_(std::move(bytes)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = server_.nextPendingConnection();
            // Adding 1 makes each piece longer than a third, so there are at most three pieces,
            // and piece is never zero. For example, 10 bytes give pieces of 4, 4 and 2, and the
            // piece ends need not fall on frame boundaries.
            const qsizetype piece = bytes_.size() / 3 + 1;
            for (qsizetype at = 0; at < bytes_.size(); at += piece) {
                // mid() clips the last piece to the bytes that are left, so the loop never reads
                // past the end.
                peer->write(bytes_.mid(at, piece));
                peer->flush();
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

  private:
    QByteArray bytes_;
    QTcpServer server_;
};

// Serves beacons when the test asks, to the one client that connected.
class BatchServer : public QObject {
  public:
    // Only keeps the socket of the latest connection; the tests poll HasPeer() before Send()
    // because Send() dereferences peer_ without checking it.
    BatchServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this,
                [this] { peer_ = server_.nextPendingConnection(); });
    }
    quint16 port() const { return server_.serverPort(); }
    bool HasPeer() const { return peer_ != nullptr; }
    // Beacon k of a series: Out Curr #1 and Temp #1 carry the number.
    static kestrin::capture::BeaconBytes Beacon(int k) {
        kestrin::capture::BeaconFields fields;
        fields.timestamp_s = 1451606400 + k;
        fields.values[4] = k;
        fields.values[16] = k;
        return kestrin::capture::MakeBeacon(fields);
    }
    // Beacons first..first+count-1 of the series.
    void Send(int first, int count) {
        // The whole batch is framed into one buffer and written at once, so several beacons can
        // arrive in a single read.
        std::string bytes;
        for (int k = first; k < first + count; ++k) {
            bytes += kestrin::capture::KissFrame(Beacon(k));
        }
        peer_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        peer_->flush();
    }

  private:
    QTcpServer server_;
    // The socket comes from nextPendingConnection and is a child of server_, so destroying the
    // BatchServer also drops the connection.
    QTcpSocket* peer_ = nullptr;
};

}  // namespace

// Each test slot gets a fresh temporary folder and a fresh window from init(), and cleanup() tears
// both down again.
class LiveLinkTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        // The window is given the temporary folder, which is where settings, conf.ini and live
        // recordings are read and written.
        window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
        window_->show();
    }
    void cleanup() {
        // The window goes first because its live recording lives in the folder, and the folder
        // must outlive anything that writes there.
        window_.reset();
        folder_.reset();
    }

    void beaconsArriveAreShownAndRecorded() {
        // The MakeCapture call yields a byte stream of kBeacons KISS frames that CaptureServer
        // sends without being asked.
        const std::string capture = kestrin::capture::MakeCapture(kBeacons, 11);
        CaptureServer server(QByteArray::fromStdString(capture));
        ConnectTo(server.port());

        const kestrin::FrameStore& session = window_->session().store();
        // QTRY polls while running the event loop, which is what lets the socket reads and the
        // decoding happen at all.
        QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), kBeacons, 10000);
        QVERIFY(window_->load().IsLive());
        // The browser follows the newest beacon while the user stays on it.
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().HScroll1->maximum(), kBeacons, 3000);
        QCOMPARE(window_->ui().Text2->text(), QStringLiteral("#%1 / %1").arg(kBeacons));
        QVERIFY(window_->ui().List2->model()->rowCount() > 0);

        // The host and port are remembered for the next start.
        const kestrin::Settings settings = kestrin::ReadSettings(folder_->path().toStdString());
        QCOMPARE(settings.tnc_host, std::string("127.0.0.1"));
        QCOMPARE(settings.tnc_port, int{server.port()});

        // The recording reopens to the same records.
        const QString recording = window_->live().RecordingPath();
        QVERIFY(recording.startsWith(folder_->path() + QStringLiteral("/live-")));
        QVERIFY(recording.endsWith(QStringLiteral(".kss")));
        QCOMPARE(window_->CurrentFile(), recording);
        // Disconnecting is synchronous: IsLive() is false right after trigger() returns, with no
        // waiting.
        window_->ui().MnuDisconnectTnc->trigger();
        QVERIFY(!window_->load().IsLive());

        kestrin::FrameStore reopened;
        kestrin::NoLoadProgress quiet;
        // DecodeKissFile, like WriteWholeFile, returns a value that is false on success, hence the
        // negation. The recording must hold exactly the session's records, compared one by one
        // from 1.
        QVERIFY(!kestrin::DecodeKissFile(recording.toStdString(), reopened, quiet));
        QCOMPARE(reopened.FrameCount(), kBeacons);
        for (int n = 1; n <= kBeacons; ++n) QVERIFY(reopened.Record(n) == session.Record(n));
    }

    void fifteenThousandBeaconsKeepTheWindowResponsive() {
        constexpr int kMany = 15000;
        CaptureServer server(QByteArray::fromStdString(kestrin::capture::MakeCapture(kMany, 5)));
        // The beacons decoded between two turns of the loop: as long as the window could not
        // react, counted in beacons. Live beacons come from the loop itself, one read of the
        // socket at a time, and the loop turns after each read.
        const kestrin::FrameStore& store = window_->session().store();
        // The probe is set up before connecting so that the very first reads are measured too.
        // WorstStep() is the largest growth in FrameCount seen between two samples.
        kestrin::testing_support::TurnProbe probe([&] { return qint64{store.FrameCount()}; });
        ConnectTo(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(store.FrameCount(), kMany, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().HScroll1->maximum(), kMany, 3000);
        qInfo("15000 live beacons decoded; at most %lld between two turns of the loop",
              static_cast<long long>(probe.WorstStep()));
        // This is integer division: the number of whole beacons that fit into one read buffer,
        // which caps how many beacons one read can decode.
        constexpr qint64 kBeaconsPerRead =
            kestrin::KissClient::kReadBufferBytes / kestrin::kBeaconLength;
        // On failure the message prints the worst step that was measured.
        QVERIFY2(probe.WorstStep() <= kBeaconsPerRead,
                 qPrintable(QString::number(probe.WorstStep())));
    }

    void aFileLoadWhileLiveAsksToDisconnectFirst() {
        CaptureServer server(QByteArray::fromStdString(kestrin::capture::MakeCapture(20, 3)));
        ConnectTo(server.port());
        // The link must be live and filled before the file load, or no question would be asked.
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 20, 10000);

        const QString file = folder_->path() + QStringLiteral("/pass.kss");
        QVERIFY(!kestrin::WriteWholeFile(file.toStdString(), kestrin::capture::MakeCapture(5, 4)));
        int questions = 0;
        bool answer = false;
        // The question is stubbed out, so no modal dialog blocks the test. The stub counts its
        // calls and gives whatever answer the test has set.
        window_->live().SetQuestion([&](const QString&) {
            ++questions;
            return answer;
        });

        // With answer still false the load is refused. The store keeps the 20 live frames and the
        // file is not read.
        window_->load().LoadPaths({file});  // "no": stay live, load nothing
        QCOMPARE(questions, 1);
        QVERIFY(window_->load().IsLive());
        QCOMPARE(window_->session().store().FrameCount(), 20);

        answer = true;  // "yes": disconnect, then load the file
        // The same call now disconnects and loads at once, so the checks that follow need no
        // waiting.
        window_->load().LoadPaths({file});
        QCOMPARE(questions, 2);
        QVERIFY(!window_->load().IsLive());
        QCOMPARE(window_->session().store().FrameCount(), 5);
        QCOMPARE(window_->CurrentFile(), file);
    }

    void theViewStaysWhereTheUserPutIt() {
        BatchServer server;
        ConnectTo(server.port());
        // Send() needs the accepted socket, so the test waits for it first.
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        const MainWindow::Controls& ui = window_->ui();
        server.Send(1, 20);
        // On the newest frame the view follows each new beacon.
        QTRY_COMPARE_WITH_TIMEOUT(ui.HScroll1->value(), 20, 10000);
        QCOMPARE(ui.Text2->text(), QStringLiteral("#20 / 20"));
        // rows[4] shows values[4] of the current frame, which Beacon(k) sets to k, so it reads the
        // frame number.
        QCOMPARE(ui.rows[4].Text1->text(), QStringLiteral("20"));

        // The user goes to frame 5 and charts value 16.
        ui.HScroll1->setValue(5);
        ui.rows[16].Option1->click();
        // The chart holds one row per frame, so 20 rows means it covers every beacon so far.
        QTRY_COMPARE_WITH_TIMEOUT(ui.MSChart1->Chart().RowCount(), 20, 3000);
        server.Send(21, 10);
        QTRY_COMPARE_WITH_TIMEOUT(ui.HScroll1->maximum(), 30, 10000);
        QCOMPARE(ui.HScroll1->value(), 5);
        QCOMPARE(ui.Text2->text(), QStringLiteral("#5 / 30"));
        QCOMPARE(ui.rows[4].Text1->text(), QStringLiteral("5"));
        // The chart of value 16 follows the new beacons within the second.
        QTRY_COMPARE_WITH_TIMEOUT(ui.MSChart1->Chart().RowCount(), 30, 3000);
        QCOMPARE(ui.Frame1->title(), QStringLiteral("Temp #1 (C)"));
        // Beacon(30) carries 30 in values[16], so the chart's row 30 must be 30.0, which proves
        // the new rows hold the new data.
        QCOMPARE(ui.MSChart1->Chart().RowData(30), 30.0);
        QCOMPARE(window_->SelectedValue(), 16);
        QVERIFY(ui.rows[16].Option1->isChecked());

        // Back on the newest frame, the view follows again.
        QTest::keyClick(ui.HScroll1, Qt::Key_End);
        QCOMPARE(ui.Text2->text(), QStringLiteral("#30 / 30"));
        server.Send(31, 5);
        QTRY_COMPARE_WITH_TIMEOUT(ui.HScroll1->value(), 35, 10000);
        QCOMPARE(ui.Text2->text(), QStringLiteral("#35 / 35"));
        QCOMPARE(ui.rows[4].Text1->text(), QStringLiteral("35"));
    }

    void theLinkStateIsInTheTitleAndTheMenu() {
        const QString caption = QStringLiteral("KESTRIN Telemetry Decoder (VELDAR)");
        const MainWindow::Controls& ui = window_->ui();
        // The status text is set before connecting, and it must survive both the connect and the
        // disconnect; the link state goes to the title instead.
        window_->SetStatusText(QStringLiteral("the last message"));
        auto server = std::make_unique<BatchServer>();
        ConnectTo(server->port());
        QTRY_COMPARE_WITH_TIMEOUT(
            window_->windowTitle(),
            caption + QStringLiteral(" - connected to 127.0.0.1:%1").arg(server->port()), 10000);
        QVERIFY(!ui.MnuConnectTnc->isEnabled());
        QVERIFY(ui.MnuDisconnectTnc->isEnabled());
        QCOMPARE(ui.Text4->text(), QStringLiteral("the last message"));

        // While it reconnects the link still runs.
        window_->live().client().SetPort(FreePort());
        window_->live().client().SetRetryDelays(50, 50);
        // The connection has to exist before the server goes, so that destroying it drops a live
        // link and starts the reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(server->HasPeer(), 3000);
        server.reset();  // the peer and the listener go
        QTRY_VERIFY_WITH_TIMEOUT(window_->windowTitle().startsWith(caption + " - reconnecting in "),
                                 10000);
        // Reconnecting still counts as live: the menu keeps Connect disabled and Disconnect
        // enabled.
        QVERIFY(window_->load().IsLive());
        QVERIFY(!ui.MnuConnectTnc->isEnabled());
        QVERIFY(ui.MnuDisconnectTnc->isEnabled());

        // Disconnecting restores the plain caption and the menus synchronously, even while a retry
        // is pending.
        ui.MnuDisconnectTnc->trigger();
        QCOMPARE(window_->windowTitle(), caption);
        QVERIFY(ui.MnuConnectTnc->isEnabled());
        QVERIFY(!ui.MnuDisconnectTnc->isEnabled());
        QCOMPARE(ui.Text4->text(), QStringLiteral("the last message"));
    }

    void aCancelledFileDialogKeepsTheLink() {
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        server.Send(1, 20);
        const MainWindow::Controls& ui = window_->ui();
        QTRY_COMPARE_WITH_TIMEOUT(ui.HScroll1->maximum(), 20, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.MSChart1->Chart().RowCount(), 20, 3000);
        int questions = 0;
        window_->live().SetQuestion([&](const QString&) {
            ++questions;
            return true;
        });
        // A chooser that returns an empty optional stands for the user cancelling the file dialog.
        window_->load().SetFileChooser(
            [](kestrin::InputFormat) { return std::optional<QStringList>(); });

        // Both open commands are triggered, and neither of them may break the link.
        for (QAction* command : {ui.MnuOpenKissFile, ui.MenuFileOpen}) command->trigger();

        QCOMPARE(questions, 0);  // asked only once files are chosen
        QVERIFY(window_->load().IsLive());
        QCOMPARE(window_->session().store().FrameCount(), 20);
        QCOMPARE(ui.Text2->text(), QStringLiteral("#20 / 20"));
        QCOMPARE(ui.rows[4].Text1->text(), QStringLiteral("20"));
        QCOMPARE(ui.MSChart1->Chart().RowCount(), 20);
        // Beacons still arrive.
        server.Send(21, 1);
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 21, 10000);
    }

    void liveBeaconsAreArchivedWithTheirArrival() {
        QVERIFY(window_->BeaconArchive() != nullptr);
        const std::string archive_path = window_->BeaconArchive()->Path();
        BatchServer server;
        // The two wall-clock reads bracket the whole connection, so every arrival time must lie
        // between them.
        const qint64 before_ms = QDateTime::currentMSecsSinceEpoch();
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        // Beacons 500 to 503 are stamped 1451606900 to 1451606903, which is the range queried
        // below.
        server.Send(500, 4);
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 4, 10000);
        window_->ui().MnuDisconnectTnc->trigger();  // writes the last second's beacons out
        const qint64 after_ms = QDateTime::currentMSecsSinceEpoch();

        auto archive = kestrin::Archive::Open(archive_path, kestrin::OpenMode::ReadOnly);
        QVERIFY(archive);
        std::vector<kestrin::ArchivedBeacon> archived;
        (*archive)->VisitBeacons({1451606400 + 500, 1451606400 + 503},
                                 [&](const kestrin::ArchivedBeacon& beacon) {
                                     archived.push_back(beacon);
                                     return true;
                                 });
        QCOMPARE(archived.size(), std::size_t{4});
        for (const kestrin::ArchivedBeacon& beacon : archived) {
            // The archive source names the link as tnc:host:port.
            QCOMPARE(QString::fromStdString(beacon.source),
                     QStringLiteral("tnc:127.0.0.1:%1").arg(server.port()));
            QVERIFY(beacon.received_ms.has_value());
            QVERIFY(*beacon.received_ms >= before_ms && *beacon.received_ms <= after_ms);
            QCOMPARE(beacon.frame.size(), std::size_t{145});
        }
    }

    void shareBeaconsForwardsTheLinksNextBeaconsAndCountsTheWaitingOnes() {
        kestrin::testing_support::FakeSidsServer sids;
        QVERIFY(sids.Listen());
        const QString caption = QStringLiteral("KESTRIN Telemetry Decoder (VELDAR)");
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        const QString connected =
            caption + QStringLiteral(" - connected to 127.0.0.1:%1").arg(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(window_->windowTitle(), connected, 10000);
        // These two beacons arrive before sharing begins, and they must never reach the SIDS
        // server; the count of exactly 3 below checks that.
        server.Send(700, 2);  // before sharing: not shared
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 2, 10000);

        // File > Share beacons..., filled in as a user would, applies to the running link.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<kestrin::ShareDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("sidsUrls"))
                ->setPlainText(sids.Url());
            dialog->findChild<QLineEdit*>(QStringLiteral("noradId"))->setText("59051");
            dialog->findChild<QLineEdit*>(QStringLiteral("callsign"))->setText("DL1ABC");
            dialog->findChild<QLineEdit*>(QStringLiteral("latitude"))->setText("48.1372");
            dialog->findChild<QLineEdit*>(QStringLiteral("longitude"))->setText("11.5753");
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        window_->ui().MnuShare->trigger();
        // The forwarder exists as soon as the dialog closes, and it applies to the link already
        // running.
        QVERIFY(window_->live().Forwarder() != nullptr);
        QCOMPARE(kestrin::ReadSettings(folder_->path().toStdString()).callsign,
                 std::string("DL1ABC"));

        server.Send(702, 3);
        QTRY_COMPARE_WITH_TIMEOUT(sids.StoredFrames().size(), std::size_t{3}, 10000);
        for (int k = 0; k < 3; ++k) {
            // The expected frames are rebuilt from the same deterministic Beacon(k), in the order
            // they were sent.
            const kestrin::capture::BeaconBytes beacon = BatchServer::Beacon(702 + k);
            QCOMPARE(sids.StoredFrames()[static_cast<std::size_t>(k)],
                     kestrin::testing_support::SharedFrameHex(beacon));
            // Each upload names the callsign entered in the dialog as its source.
            QCOMPARE(sids.Requests()[static_cast<std::size_t>(k)].Field("source"),
                     QByteArray("DL1ABC"));
        }
        QCOMPARE(sids.Requests().size(), std::size_t{3});
        QTRY_COMPARE_WITH_TIMEOUT(window_->windowTitle(),
                                  connected + QStringLiteral("; 0 waiting to be shared"), 5000);

        // A server that does not answer: the beacons wait, and the title counts them.
        sids.GoAway();
        server.Send(705, 2);
        QTRY_COMPARE_WITH_TIMEOUT(window_->windowTitle(),
                                  connected + QStringLiteral("; 2 waiting to be shared"), 10000);
        // Disconnecting drops the forwarder and the waiting count from the title in the same step.
        window_->ui().MnuDisconnectTnc->trigger();
        QCOMPARE(window_->windowTitle(), caption);
        QVERIFY(window_->live().Forwarder() == nullptr);
    }

    void sharingSettingsThatAreWrongAreNamedAndNothingIsShared() {
        kestrin::testing_support::WriteFile(
            folder_->filePath(QStringLiteral("conf.ini")),
            "SIDS_URL = http://127.0.0.1:9/sids\r\nNORAD_ID = 59051\r\nLATITUDE = 48.1\r\n"
            "LONGITUDE = 11.5\r\n");
        // The window is built again so that it reads the conf.ini just written. The settings are
        // loaded when the window is constructed.
        window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        // The link itself connects, but with these settings no forwarder is made. The reason is
        // shown in the status text instead.
        QVERIFY(window_->live().Forwarder() == nullptr);
        QVERIFY2(
            window_->ui().Text4->text().startsWith(QStringLiteral("The beacons are not shared: ")),
            qPrintable(window_->ui().Text4->text()));
        QVERIFY(!window_->windowTitle().contains(QStringLiteral("waiting")));
    }

    void aCancelledQuestionForTheTncConnectsNothing() {
        // An asker that returns nullopt acts as a cancelled dialog.
        window_->live().SetEndpointAsker([](const LiveLink::Endpoint&) { return std::nullopt; });
        window_->ui().MnuConnectTnc->trigger();
        QVERIFY(!window_->load().IsLive());
        // Settings are written only when a connection is made, so a cancelled question leaves no
        // conf.ini behind.
        QVERIFY(!QFile::exists(folder_->path() + QStringLiteral("/conf.ini")));
    }

  private:
    // A port on which nothing listens.
    static quint16 FreePort() {
        // Listening on port 0 gets a port from the system, and the probe closes it when it is
        // destroyed on return, so nothing listens there afterwards.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    void ConnectTo(quint16 port) {
        window_->live().SetEndpointAsker([port](const LiveLink::Endpoint& last) {
            // The last endpoint is offered: the defaults before any connection.
            return std::optional<LiveLink::Endpoint>(LiveLink::Endpoint{last.host, port});
        });
        // This only starts the connection; each test then waits for the peer, the frames or the
        // title.
        window_->ui().MnuConnectTnc->trigger();
    }

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
};

// QTEST_MAIN creates the application, then runs each private slot with init() before it and
// cleanup() after it.
QTEST_MAIN(LiveLinkTest)
#include "live_link_test.moc"
