// Live beacons in the window: File > Connect to TNC... against a KISS server on loopback.
#include "ui/main/live_link.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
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
#include "archive/fault_vfs.h"
#include "archive/sql.h"
#include "capture_builder.h"
#include "decode/beacon.h"
#include "decode/kiss_reader.h"
#include "model/file_io.h"
#include "net/kiss_client.h"
#include "settings/settings.h"
#include "support/live_beacons.h"
#include "support/process_stats.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/sids_server.h"
#include "ui/main/category_chart.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"
#include "ui/main/share_dialog.h"
#include "ui/main/value_chart.h"

using kestrin::LiveLink;
using kestrin::MainWindow;

namespace {

// Beacon count for the first test; it must match the capture's size, the expected frame count, the
// browser maximum and the "#300 / 300" counter.
constexpr int kBeacons = 300;

// Serves `bytes` to the first client that connects, in a few pieces.
class CaptureServer : public QObject {
  public:
    // Listening on port 0 lets the system pick a free loopback port, which port() reports. Each
    // connection gets the whole byte array in up to three writes, so the reader must join frames
    // that span socket reads.
    explicit CaptureServer(QByteArray bytes) : bytes_(std::move(bytes)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = server_.nextPendingConnection();
            // Rounding up by one keeps the pieces at three or fewer: 10 bytes give a piece of 4
            // and writes of 4, 4 and 2. An empty array gives a piece of 1, and nothing is written.
            const qsizetype piece = bytes_.size() / 3 + 1;
            for (qsizetype at = 0; at < bytes_.size(); at += piece) {
                peer->write(bytes_.mid(at, piece));
                // Flushing after each piece pushes it towards the socket at once, so the pieces
                // can reach the client as separate reads rather than one.
                peer->flush();
            }
        });
    }
    // Only meaningful once the constructor's listen() has succeeded; the tests connect to this
    // port.
    quint16 port() const { return server_.serverPort(); }

  private:
    QByteArray bytes_;
    QTcpServer server_;
};

// Serves beacons when the test asks, to the one client that connected.
class BatchServer : public QObject {
  public:
    // Unlike CaptureServer, it sends nothing when a client connects. It only stores the accepted
    // socket, and the test decides when beacons go out by calling Send().
    BatchServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this,
                [this] { peer_ = server_.nextPendingConnection(); });
    }
    quint16 port() const { return server_.serverPort(); }
    // Tests wait on this before Send(), because Send() writes through peer_ and needs a connected
    // client.
    bool HasPeer() const { return peer_ != nullptr; }
    // Beacon k of a series: Out Curr #1 and Temp #1 carry the number.
    static kestrin::capture::BeaconBytes Beacon(int k) {
        // Only the time and two values are set; every other field keeps its default from
        // BeaconFields.
        kestrin::capture::BeaconFields fields;
        // Each beacon's time is a fixed base plus k, so the archive tests can select beacons k to
        // k+n by a time range built from the same base.
        fields.timestamp_s = 1451606400 + k;
        // Index 4 is the value whose field the tests read back as the text of k.
        fields.values[4] = k;
        // Index 16 is the value the tests chart; for k = 30 the chart's row 30 reads 30.0.
        fields.values[16] = k;
        return kestrin::capture::MakeBeacon(fields);
    }
    // Beacons first..first+count-1 of the series.
    void Send(int first, int count) {
        // The frames are joined and written in a single call, so a whole batch can reach the
        // window in one read.
        std::string bytes;
        for (int k = first; k < first + count; ++k) {
            bytes += kestrin::capture::KissFrame(Beacon(k));
        }
        // peer_ must not be null here; callers wait for HasPeer() first.
        peer_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        peer_->flush();
    }

  private:
    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
};

}  // namespace

// Each test drives a real MainWindow against loopback servers and checks what the window shows,
// records, archives and shares.
class LiveLinkTest : public QObject {
    Q_OBJECT

  private slots:
    // Each test starts with a fresh temporary folder and a window built on it, so settings,
    // recordings and archives never leak between tests.
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
        window_->show();
    }
    // The window goes first and the folder second, so the window is gone before its folder is
    // removed.
    void cleanup() {
        window_.reset();
        folder_.reset();
    }

    void beaconsArriveAreShownAndRecorded() {
        // The capture is a stream of KISS-framed beacons that CaptureServer sends as soon as the
        // window connects.
        const std::string capture = kestrin::capture::MakeCapture(kBeacons, 11);
        CaptureServer server(QByteArray::fromStdString(capture));
        ConnectTo(server.port());

        const kestrin::FrameStore& session = window_->session().store();
        // The session's store holds every decoded beacon; the frame count reaches kBeacons only
        // once all of them have been decoded.
        QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), kBeacons, 10000);
        QVERIFY(window_->load().IsLive());
        // The browser follows the newest beacon while the user stays on it.
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().browser->maximum(), kBeacons, 3000);
        // Both placeholders take kBeacons: the browser stands on the last frame of the last frame
        // count, which shows it followed the newest beacon.
        QCOMPARE(window_->ui().frame_counter->text(), QStringLiteral("#%1 / %1").arg(kBeacons));
        QVERIFY(window_->ui().report_list->model()->rowCount() > 0);

        // The host and port are remembered for the next start.
        const kestrin::Settings settings = kestrin::ReadSettings(folder_->path().toStdString());
        QCOMPARE(settings.tnc_host, std::string("127.0.0.1"));
        QCOMPARE(settings.tnc_port, int{server.port()});

        // The recording reopens to the same records.
        const QString recording = window_->live().RecordingPath();
        // Live recordings go into the window's folder with the live- prefix and the .kss suffix,
        // and the window treats the recording as its current file.
        QVERIFY(recording.startsWith(folder_->path() + QStringLiteral("/live-")));
        QVERIFY(recording.endsWith(QStringLiteral(".kss")));
        QCOMPARE(window_->CurrentFile(), recording);
        // Disconnecting ends the live state, and the recording can then be reopened.
        window_->ui().disconnect_tnc->trigger();
        QVERIFY(!window_->load().IsLive());

        kestrin::FrameStore reopened;
        kestrin::NoLoadProgress quiet;
        // The decoder reports success with a value that tests false, hence the negation.
        QVERIFY(!kestrin::DecodeKissFile(recording.toStdString(), reopened, quiet));
        QCOMPARE(reopened.FrameCount(), kBeacons);
        // Records are numbered from 1, so record n of the reopened file must equal record n of the
        // live session for every beacon.
        for (int n = 1; n <= kBeacons; ++n) QVERIFY(reopened.Record(n) == session.Record(n));
    }

    void fifteenThousandBeaconsKeepTheWindowResponsive() {
        constexpr int kMany = 15000;
        // 15000 beacons in three large writes give the client far more bytes than a single read
        // takes.
        CaptureServer server(QByteArray::fromStdString(kestrin::capture::MakeCapture(kMany, 5)));
        // The beacons decoded between two turns of the loop: as long as the window could not
        // react, counted in beacons. Live beacons come from the loop itself, one read of the
        // socket at a time, and the loop turns after each read.
        const kestrin::FrameStore& store = window_->session().store();
        // The probe is built before connecting so the earliest decoded beacons are counted too. It
        // records the largest rise in frame count between two turns of the event loop.
        kestrin::testing_support::TurnProbe probe([&] { return qint64{store.FrameCount()}; });
        ConnectTo(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(store.FrameCount(), kMany, 30000);
        // Waiting for the browser as well as the store makes sure the display has caught up, not
        // just the decoder.
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().browser->maximum(), kMany, 3000);
        qInfo("15000 live beacons decoded; at most %lld between two turns of the loop",
              static_cast<long long>(probe.WorstStep()));
        // The most beacons a single read buffer can hold. Integer division rounds down, so a
        // partial beacon left over at the end of a buffer does not count.
        constexpr qint64 kBeaconsPerRead =
            kestrin::KissClient::kReadBufferBytes / kestrin::kBeaconLength;
        // If a turn of the loop decoded more than one buffer's worth of beacons, the window was
        // blocked for longer than one read; the message gives the worst step.
        QVERIFY2(probe.WorstStep() <= kBeaconsPerRead,
                 qPrintable(QString::number(probe.WorstStep())));
    }

    void aFileLoadWhileLiveAsksToDisconnectFirst() {
        CaptureServer server(QByteArray::fromStdString(kestrin::capture::MakeCapture(20, 3)));
        ConnectTo(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 20, 10000);

        const QString file = folder_->path() + QStringLiteral("/pass.kss");
        // The file holds 5 beacons, so a count of 5 can only come from loading it, never from the
        // live link's 20.
        QVERIFY(!kestrin::WriteWholeFile(file.toStdString(), kestrin::capture::MakeCapture(5, 4)));
        int questions = 0;
        bool answer = false;
        // The callback stands in for the yes/no dialog. It counts how often the window asks and
        // replies with `answer`.
        window_->live().SetQuestion([&](const QString&) {
            ++questions;
            return answer;
        });

        window_->load().LoadPaths({file});  // "no": stay live, load nothing
        QCOMPARE(questions, 1);
        QVERIFY(window_->load().IsLive());
        // Saying no leaves the live session untouched: still 20 frames and still live.
        QCOMPARE(window_->session().store().FrameCount(), 20);

        answer = true;  // "yes": disconnect, then load the file
        window_->load().LoadPaths({file});
        QCOMPARE(questions, 2);
        // Saying yes disconnects before the load, so the store then holds the file's 5 beacons and
        // the file becomes current.
        QVERIFY(!window_->load().IsLive());
        QCOMPARE(window_->session().store().FrameCount(), 5);
        QCOMPARE(window_->CurrentFile(), file);
    }

    void theViewStaysWhereTheUserPutIt() {
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        const MainWindow::Controls& ui = window_->ui();
        // Beacons 1 to 20 go out together; the browser ends on 20 because it follows the newest.
        server.Send(1, 20);
        // On the newest frame the view follows each new beacon.
        QTRY_COMPARE_WITH_TIMEOUT(ui.browser->value(), 20, 10000);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#20 / 20"));
        // Row 4's field shows the value 20, set by Beacon(20).
        QCOMPARE(ui.rows[4].field->text(), QStringLiteral("20"));

        // The user goes to frame 5 and charts value 16.
        ui.browser->setValue(5);
        ui.rows[16].selector->click();
        // The chart of value 16 already has one row per received beacon.
        QTRY_COMPARE_WITH_TIMEOUT(ui.chart->Chart().RowCount(), 20, 3000);
        server.Send(21, 10);
        QTRY_COMPARE_WITH_TIMEOUT(ui.browser->maximum(), 30, 10000);
        // The browser's maximum grows to 30 while its value stays at 5, where the user left it.
        QCOMPARE(ui.browser->value(), 5);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#5 / 30"));
        // The fields still show frame 5's values, even though beacons 21 to 30 have arrived.
        QCOMPARE(ui.rows[4].field->text(), QStringLiteral("5"));
        // The chart of value 16 follows the new beacons within the second.
        QTRY_COMPARE_WITH_TIMEOUT(ui.chart->Chart().RowCount(), 30, 3000);
        QCOMPARE(ui.chart_frame->title(), QStringLiteral("Temp #1 (C)"));
        // Row 30 of the chart holds 30.0 because Beacon(30) sets value 16 to 30.
        QCOMPARE(ui.chart->Chart().RowData(30), 30.0);
        // The chosen value and its selector survive the new beacons.
        QCOMPARE(window_->SelectedValue(), 16);
        QVERIFY(ui.rows[16].selector->isChecked());

        // Back on the newest frame, the view follows again.
        QTest::keyClick(ui.browser, Qt::Key_End);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#30 / 30"));
        server.Send(31, 5);
        // After beacons 31 to 35, the browser, the counter and row 4's field all follow to frame
        // 35.
        QTRY_COMPARE_WITH_TIMEOUT(ui.browser->value(), 35, 10000);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#35 / 35"));
        QCOMPARE(ui.rows[4].field->text(), QStringLiteral("35"));
    }

    void theLinkStateIsInTheTitleAndTheMenu() {
        const QString caption = QStringLiteral("KESTRIN Telemetry Decoder (VELDAR)");
        const MainWindow::Controls& ui = window_->ui();
        // The status line is set beforehand so the test can show that link changes go to the title
        // and never overwrite it.
        window_->SetStatusText(QStringLiteral("the last message"));
        auto server = std::make_unique<BatchServer>();
        ConnectTo(server->port());
        QTRY_COMPARE_WITH_TIMEOUT(
            window_->windowTitle(),
            caption + QStringLiteral(" - connected to 127.0.0.1:%1").arg(server->port()), 10000);
        // Connect is disabled and Disconnect enabled while a link exists, even one that is still
        // connecting.
        QVERIFY(!ui.connect_tnc->isEnabled());
        QVERIFY(ui.disconnect_tnc->isEnabled());
        QCOMPARE(ui.status_line->text(), QStringLiteral("the last message"));

        // While it reconnects the link still runs.
        window_->live().reception()->client().SetPort(FreePort());
        window_->live().reception()->client().SetRetryDelays(50, 50);
        QTRY_VERIFY_WITH_TIMEOUT(server->HasPeer(), 3000);
        // Destroying the server closes the accepted socket, which Qt makes a child of the
        // QTcpServer, so the client loses its connection and starts to reconnect.
        server.reset();  // the peer and the listener go
        QTRY_VERIFY_WITH_TIMEOUT(window_->windowTitle().startsWith(caption + " - reconnecting in "),
                                 10000);
        // While reconnecting, the window stays live and the menu is in its connected state.
        QVERIFY(window_->load().IsLive());
        QVERIFY(!ui.connect_tnc->isEnabled());
        QVERIFY(ui.disconnect_tnc->isEnabled());

        ui.disconnect_tnc->trigger();
        // Disconnecting brings the title back to the bare caption and swaps the menu items back.
        QCOMPARE(window_->windowTitle(), caption);
        QVERIFY(ui.connect_tnc->isEnabled());
        QVERIFY(!ui.disconnect_tnc->isEnabled());
        QCOMPARE(ui.status_line->text(), QStringLiteral("the last message"));
    }

    void aCancelledFileDialogKeepsTheLink() {
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        server.Send(1, 20);
        const MainWindow::Controls& ui = window_->ui();
        QTRY_COMPARE_WITH_TIMEOUT(ui.browser->maximum(), 20, 10000);
        // Waiting for the chart too ensures that everything compared after the cancelled dialogs
        // was already settled.
        QTRY_COMPARE_WITH_TIMEOUT(ui.chart->Chart().RowCount(), 20, 3000);
        int questions = 0;
        window_->live().SetQuestion([&](const QString&) {
            ++questions;
            return true;
        });
        // The chooser returns an empty optional, which is how a cancelled file dialog is
        // signalled.
        window_->load().SetFileChooser(
            [](kestrin::InputFormat) { return std::optional<QStringList>(); });

        // Both open commands are triggered, covering KISS files and text files.
        for (QAction* command : {ui.open_kiss_file, ui.open_text_file}) command->trigger();

        // Neither command asked to disconnect, because no file was chosen.
        QCOMPARE(questions, 0);  // asked only once files are chosen
        QVERIFY(window_->load().IsLive());
        QCOMPARE(window_->session().store().FrameCount(), 20);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#20 / 20"));
        QCOMPARE(ui.rows[4].field->text(), QStringLiteral("20"));
        QCOMPARE(ui.chart->Chart().RowCount(), 20);
        // Beacons still arrive.
        server.Send(21, 1);
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 21, 10000);
    }

    void liveBeaconsAreArchivedWithTheirArrival() {
        // The window builds its own beacon archive; its path is read before connecting so it can
        // be reopened after the link ends.
        QVERIFY(window_->BeaconArchive() != nullptr);
        const std::string archive_path = window_->BeaconArchive()->Path();
        BatchServer server;
        // The arrival time must fall between this stamp and the one taken after disconnecting.
        const qint64 before_ms = QDateTime::currentMSecsSinceEpoch();
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        // Beacons 500 to 503 have times base+500 to base+503, which is the range visited below.
        server.Send(500, 4);
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 4, 10000);
        window_->ui().disconnect_tnc->trigger();  // writes the last second's beacons out
        const qint64 after_ms = QDateTime::currentMSecsSinceEpoch();

        // The archive is opened read-only, separately from the window, so this checks what was
        // actually written to it.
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
            // Each live beacon is tagged with the TNC host and port it arrived from.
            QCOMPARE(QString::fromStdString(beacon.source),
                     QStringLiteral("tnc:127.0.0.1:%1").arg(server.port()));
            QVERIFY(beacon.received_ms.has_value());
            QVERIFY(*beacon.received_ms >= before_ms && *beacon.received_ms <= after_ms);
            // Every archived frame has the same stored length of 145 bytes.
            QCOMPARE(beacon.frame.size(), std::size_t{145});
        }
    }

    void shareBeaconsForwardsTheLinksNextBeaconsAndCountsTheWaitingOnes() {
        // The fake sharing server listens locally and records each request and frame it receives.
        kestrin::testing_support::FakeSidsServer sids;
        QVERIFY(sids.Listen());
        const QString caption = QStringLiteral("KESTRIN Telemetry Decoder (VELDAR)");
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        const QString connected =
            caption + QStringLiteral(" - connected to 127.0.0.1:%1").arg(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(window_->windowTitle(), connected, 10000);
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
        window_->ui().share_beacons->trigger();
        // Accepting the dialog starts a forwarder on the running link at once and saves the
        // callsign to the settings.
        QVERIFY(window_->live().Forwarder() != nullptr);
        QCOMPARE(kestrin::ReadSettings(folder_->path().toStdString()).callsign,
                 std::string("DL1ABC"));

        // Only beacons that arrive after sharing starts are forwarded: three here, none of the
        // earlier two.
        server.Send(702, 3);
        QTRY_COMPARE_WITH_TIMEOUT(sids.StoredFrames().size(), std::size_t{3}, 10000);
        for (int k = 0; k < 3; ++k) {
            const kestrin::capture::BeaconBytes beacon = BatchServer::Beacon(702 + k);
            // Frames reach the server in arrival order, each matching the beacon built for the
            // same number.
            QCOMPARE(sids.StoredFrames()[static_cast<std::size_t>(k)],
                     kestrin::testing_support::SharedFrameHex(beacon));
            QCOMPARE(sids.Requests()[static_cast<std::size_t>(k)].Field("source"),
                     QByteArray("DL1ABC"));
        }
        // One request per beacon, each naming the callsign as its source.
        QCOMPARE(sids.Requests().size(), std::size_t{3});
        // While sharing, the title adds the count of beacons waiting to be shared, which is zero
        // once all three have been accepted.
        QTRY_COMPARE_WITH_TIMEOUT(window_->windowTitle(),
                                  connected + QStringLiteral("; 0 waiting to be shared"), 5000);

        // A server that does not answer: the beacons wait, and the title counts them.
        sids.GoAway();
        server.Send(705, 2);
        QTRY_COMPARE_WITH_TIMEOUT(window_->windowTitle(),
                                  connected + QStringLiteral("; 2 waiting to be shared"), 10000);
        window_->ui().disconnect_tnc->trigger();
        // Disconnecting also stops sharing: the forwarder is gone and the title loses its count.
        QCOMPARE(window_->windowTitle(), caption);
        QVERIFY(window_->live().Forwarder() == nullptr);
    }

    void sharingSettingsThatAreWrongAreNamedAndNothingIsShared() {
        // The settings are written before the window is rebuilt, so the new window reads them when
        // it is constructed. Unlike the archive test's file, this one has no CALLSIGN line.
        kestrin::testing_support::WriteFile(
            folder_->filePath(QStringLiteral("conf.ini")),
            "SIDS_URL = http://127.0.0.1:9/sids\r\nNORAD_ID = 59051\r\nLATITUDE = 48.1\r\n"
            "LONGITUDE = 11.5\r\n");
        window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        // With these settings no forwarder is created, yet the link still connects.
        QVERIFY(window_->live().Forwarder() == nullptr);
        // The failure message is passed to QVERIFY2, so a failing test prints what the status line
        // actually said.
        QVERIFY2(window_->ui().status_line->text().startsWith(
                     QStringLiteral("The beacons are not shared: ")),
                 qPrintable(window_->ui().status_line->text()));
        QVERIFY(!window_->windowTitle().contains(QStringLiteral("waiting")));
    }

    // Following the newest beacon, the fields show its values, as stepping away and back does.
    void theNewestBeaconShowsItsValues() {
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        const MainWindow::Controls& ui = window_->ui();
        // last takes the values 3, 6, 9 and 12, and each round sends the three beacons ending at
        // last, e.g. 1 to 3, then 4 to 6.
        for (int last = 3; last <= 12; last += 3) {
            server.Send(last - 2, 3);
            QTRY_COMPARE_WITH_TIMEOUT(ui.browser->value(), last, 10000);
            const QStringList followed = FieldTexts();
            QCOMPARE(ui.rows[4].field->text(), QString::number(last));
            QVERIFY(!ui.timestamp->text().isEmpty());
            // Stepping off the newest frame and back must give exactly the fields shown while
            // following it.
            QTest::keyClick(ui.browser, Qt::Key_Left);
            QTest::keyClick(ui.browser, Qt::Key_Right);
            QCOMPARE(ui.browser->value(), last);
            QCOMPARE(FieldTexts(), followed);
        }
    }

    // A link that never delivers leaves the loaded records, the browser and the fields alone.
    void aRefusedConnectionKeepsTheLoad() {
        const QString file = folder_->path() + QStringLiteral("/pass.kss");
        QVERIFY(
            !kestrin::WriteWholeFile(file.toStdString(), kestrin::capture::MakeCapture(200, 6)));
        // Loading the file first gives the window 200 records and a current file that the failed
        // link must leave alone.
        window_->load().LoadPaths({file});
        const MainWindow::Controls& ui = window_->ui();
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#1 / 200"));
        const QStringList shown = FieldTexts();

        // Nothing listens on this port, so every attempt fails and the window keeps reconnecting.
        ConnectTo(FreePort());
        QTRY_VERIFY_WITH_TIMEOUT(window_->windowTitle().contains(QStringLiteral("reconnecting in")),
                                 10000);
        ui.disconnect_tnc->trigger();
        QCOMPARE(window_->session().store().FrameCount(), 200);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#1 / 200"));
        QCOMPARE(FieldTexts(), shown);
        QCOMPARE(window_->CurrentFile(), file);
        QTest::keyClick(ui.browser, Qt::Key_Right);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#2 / 200"));
        // Stepping still works and shows values after the failed link.
        QVERIFY(!ui.rows[0].field->text().isEmpty());
        // No live- recording was created, because no beacon ever arrived.
        QVERIFY(QDir(folder_->path()).entryList({QStringLiteral("live-*")}).isEmpty());
    }

    // The status line names the recording when it starts and counts it when the link ends.
    void theRecordingIsNamed() {
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        // Four beacons are sent so the closing message can be checked against a known count.
        server.Send(1, 4);
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), 4, 10000);
        const QString recording = window_->live().RecordingPath();
        QVERIFY(!recording.isEmpty());
        // The status line names the recording while it runs; after disconnecting it gives the path
        // and the beacon count.
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().status_line->text(),
                                  QStringLiteral("Recording into ") + recording, 3000);
        window_->ui().disconnect_tnc->trigger();
        QCOMPARE(window_->ui().status_line->text(),
                 recording + QStringLiteral(": 4 beacons recorded"));
    }

    // Another program holding the window's archive, or a disk full for a while, costs no live
    // beacon: each is archived and shared when the archive works again, and the status line
    // tells the failure and its end.
    void anArchiveThatFailsForAWhileCostsNoLiveBeacon_data() {
        QTest::addColumn<int>("write_error");
        // Code 0 means no fault is injected: instead a second connection holds an exclusive lock
        // on the archive.
        QTest::newRow("held by another program") << 0;
        // SQLITE_FULL is injected through the fault VFS for every write while the fault is on.
        QTest::newRow("disk full") << SQLITE_FULL;
    }
    void anArchiveThatFailsForAWhileCostsNoLiveBeacon() {
        QFETCH(int, write_error);
        kestrin::testing_support::FakeSidsServer sids;
        QVERIFY(sids.Listen());
        // Unlike the settings in the earlier sharing test, this file includes a callsign, so the
        // link shares from its start.
        kestrin::testing_support::WriteFile(
            folder_->filePath(QStringLiteral("conf.ini")),
            "SIDS_URL = " + sids.Url().toUtf8() +
                "\r\nNORAD_ID = 59051\r\nCALLSIGN = DL1ABC\r\nLATITUDE = 48.1\r\n"
                "LONGITUDE = 11.5\r\n");
        kestrin::testing_support::FaultPlan& faults = kestrin::testing_support::FaultVfs();
        MainWindow::Wiring wiring;
        // The archive goes through the fault VFS, with a 50 ms busy timeout, 30 ms between retries
        // and a 20 ms flush delay, so failures and retries happen within a test's timeouts.
        wiring.archive_options.vfs = kestrin::testing_support::kFaultVfsName;
        wiring.archive_options.busy_timeout = std::chrono::milliseconds(50);
        wiring.archive_policy.retry_delay_ms = [](int) -> std::int64_t { return 30; };
        wiring.archive_flush_delay_ms = 20;
        window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0}, wiring);
        const std::string archive_path = window_->BeaconArchive()->Path();
        // Every text the status line shows: the forwarder's own line may follow the archive's.
        QStringList told;
        const QObject listening;  // ends the connection with this test, before `told` goes
        connect(window_->ui().status_line, &QLineEdit::textChanged, &listening,
                [&told](const QString& text) { told << text; });
        const auto was_told = [&told](const QString& start) {
            return std::any_of(told.begin(), told.end(),
                               [&start](const QString& text) { return text.startsWith(start); });
        };
        BatchServer server;
        ConnectTo(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(server.HasPeer(), 10000);
        constexpr int kBase = 1000000;  // times of this test alone: the archive outlives the tests
        // The first five beacons are archived and shared before any fault starts.
        server.Send(kBase + 1, 5);
        QTRY_COMPARE_WITH_TIMEOUT(sids.StoredFrames().size(), std::size_t{5}, 10000);

        kestrin::sql::Database other;
        if (write_error == 0) {
            // Both calls report success with a value that tests false. BEGIN EXCLUSIVE keeps the
            // window's connection from writing until ROLLBACK.
            QVERIFY(!other.Open(archive_path, SQLITE_OPEN_READWRITE));
            QVERIFY(!other.Execute("BEGIN EXCLUSIVE"));
        }
        faults.write_error = write_error;
        // first runs 6, 11, 16, 21, 26, so beacons base+6 to base+30, 25 in all, arrive while the
        // archive fails; the store still counts each one at once.
        for (int first = 6; first <= 26; first += 5) {
            server.Send(kBase + first, 5);
            QTRY_COMPARE_WITH_TIMEOUT(window_->session().store().FrameCount(), first + 4, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(told.begin(), told.end(),
                        [&archive_path](const QString& text) {
                            // The failure message must name both the waiting beacons and the
                            // archive's path.
                            return text.contains(QStringLiteral("the beacons wait in memory")) &&
                                   text.contains(QString::fromStdString(archive_path));
                        }),
            10000);
        kestrin::testing_support::RunEventsFor(200);  // several tries fail
        faults.write_error = 0;
        // Releasing the lock, or clearing the injected error, lets the pending writes succeed.
        if (write_error == 0) QVERIFY(!other.Execute("ROLLBACK"));
        // All 30 reach the sharing server: 5 from before the failure and the 25 held in memory.
        QTRY_COMPARE_WITH_TIMEOUT(sids.StoredFrames().size(), std::size_t{30}, 10000);
        // The recovery message counts the 25 beacons held during the failure; on a timeout, every
        // text the status line showed is printed.
        QTRY_VERIFY2_WITH_TIMEOUT(was_told(QStringLiteral("the archive works again; 25 beacons")),
                                  qPrintable(told.join(QLatin1Char('\n'))), 10000);
        // Sharing kept the arrival order across the failure: stored frame k matches beacon
        // base+k+1.
        for (int k = 0; k < 30; ++k) {
            QCOMPARE(sids.StoredFrames()[static_cast<std::size_t>(k)],
                     kestrin::testing_support::SharedFrameHex(BatchServer::Beacon(kBase + k + 1)));
        }
        window_->ui().disconnect_tnc->trigger();
        auto archive = kestrin::Archive::Open(archive_path, kestrin::OpenMode::ReadOnly);
        QVERIFY(archive);
        // All 30 beacons are in the archive, counted by their time range after the link ends.
        QCOMPARE(*(*archive)->CountBeacons({1451606400 + kBase + 1, 1451606400 + kBase + 30}), 30);
        kestrin::testing_support::FaultVfs();
    }

    void aCancelledQuestionForTheTncConnectsNothing() {
        // An asker that returns no endpoint stands for a cancelled connect dialog.
        window_->live().SetEndpointAsker([](const LiveLink::Endpoint&) { return std::nullopt; });
        window_->ui().connect_tnc->trigger();
        QVERIFY(!window_->load().IsLive());
        // Nothing is saved when connecting is cancelled: no conf.ini appears in the folder.
        QVERIFY(!QFile::exists(folder_->path() + QStringLiteral("/conf.ini")));
    }

  private:
    // The 52 value fields and the two times, as shown.
    QStringList FieldTexts() const {
        QStringList texts;
        // One text per row, in row order, followed by the timestamp and the position time.
        for (const auto& row : window_->ui().rows) texts << row.field->text();
        texts << window_->ui().timestamp->text() << window_->ui().position_time->text();
        return texts;
    }

    // A port on which nothing listens.
    static quint16 FreePort() {
        // The listener takes a free port and releases it when it goes out of scope on return, so
        // the port is left with nothing listening.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    void ConnectTo(quint16 port) {
        // The asker skips the dialog: it keeps the host it is offered and puts in the test
        // server's port.
        window_->live().SetEndpointAsker([port](const LiveLink::Endpoint& last) {
            // The last endpoint is offered: the defaults before any connection.
            return std::optional<LiveLink::Endpoint>(LiveLink::Endpoint{last.host, port});
        });
        // Triggering Connect calls the asker and then connects to the endpoint it returns.
        window_->ui().connect_tnc->trigger();
    }

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
};

// QTEST_MAIN creates the application object that the widgets need and runs every private slot as a
// test.
QTEST_MAIN(LiveLinkTest)
#include "live_link_test.moc"
