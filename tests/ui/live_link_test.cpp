// Live beacons in the window: File > Connect to TNC... against a KISS server on loopback.
#include "ui/live_link.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/file_io.h"
#include "output/settings.h"
#include "support/qt_events.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"

using kestrin::Form1;
using kestrin::LiveLink;

namespace {

constexpr int kBeacons = 300;

// Serves `bytes` to the first client that connects, in a few pieces.
class CaptureServer : public QObject {
  public:
    explicit CaptureServer(QByteArray bytes) : bytes_(std::move(bytes)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = server_.nextPendingConnection();
            const qsizetype piece = bytes_.size() / 3 + 1;
            for (qsizetype at = 0; at < bytes_.size(); at += piece) {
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

}  // namespace

class LiveLinkTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        window_ = std::make_unique<Form1>(folder_->path(), nullptr, quint16{0});
        window_->show();
    }
    void cleanup() {
        window_.reset();
        folder_.reset();
    }

    void beaconsArriveAreShownAndRecorded() {
        const std::string capture = kestrin::capture::MakeCapture(kBeacons, 11);
        CaptureServer server(QByteArray::fromStdString(capture));
        ConnectTo(server.port());

        const kestrin::Session& session = window_->session();
        QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), kBeacons, 10000);
        QVERIFY(window_->load().IsLive());
        QVERIFY(window_->ui().Text4->text().contains(QStringLiteral("connected")));
        // The after-file displays catch up within the link's one-second refresh.
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().HScroll1->maximum(), kBeacons, 3000);
        QCOMPARE(window_->ui().Text2->text(), QStringLiteral("#1 / %1").arg(kBeacons));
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
        window_->ui().MnuDisconnectTnc->trigger();
        QVERIFY(!window_->load().IsLive());

        kestrin::Session reopened;
        kestrin::NoLoadProgress quiet;
        QVERIFY(!kestrin::DecodeKissFile(recording.toStdString(), reopened, quiet));
        QCOMPARE(reopened.FrameCount(), kBeacons);
        for (int n = 1; n <= kBeacons; ++n) QVERIFY(reopened.Record(n) == session.Record(n));
    }

    void fifteenThousandBeaconsKeepTheWindowResponsive() {
        constexpr int kMany = 15000;
        CaptureServer server(QByteArray::fromStdString(kestrin::capture::MakeCapture(kMany, 5)));
        // A 10 ms timer's lateness is how long the window could not react.
        QElapsedTimer clock;
        clock.start();
        kestrin::testing_support::LatenessProbe probe;
        ConnectTo(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().FrameCount(), kMany, 30000);
        const qint64 arrival_ms = clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(window_->ui().HScroll1->maximum(), kMany, 3000);
        const qint64 worst_lateness_ms = probe.WorstMs();
        qInfo("15000 live beacons decoded in %lld ms; worst event-loop lateness %lld ms",
              static_cast<long long>(arrival_ms), static_cast<long long>(worst_lateness_ms));
        QVERIFY2(worst_lateness_ms < 100, qPrintable(QString::number(worst_lateness_ms)));
    }

    void aFileLoadWhileLiveAsksToDisconnectFirst() {
        CaptureServer server(QByteArray::fromStdString(kestrin::capture::MakeCapture(20, 3)));
        ConnectTo(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(window_->session().FrameCount(), 20, 10000);

        const QString file = folder_->path() + QStringLiteral("/pass.kss");
        QVERIFY(!kestrin::WriteWholeFile(file.toStdString(), kestrin::capture::MakeCapture(5, 4)));
        int questions = 0;
        bool answer = false;
        window_->live().SetQuestion([&](const QString&) {
            ++questions;
            return answer;
        });

        window_->load().LoadFiles({file});  // "no": stay live, load nothing
        QCOMPARE(questions, 1);
        QVERIFY(window_->load().IsLive());
        QCOMPARE(window_->session().FrameCount(), 20);

        answer = true;  // "yes": disconnect, then load the file
        window_->load().LoadFiles({file});
        QCOMPARE(questions, 2);
        QVERIFY(!window_->load().IsLive());
        QCOMPARE(window_->session().FrameCount(), 5);
        QCOMPARE(window_->CurrentFile(), file);
    }

    void aCancelledQuestionForTheTncConnectsNothing() {
        window_->live().SetEndpointAsker([](const LiveLink::Endpoint&) { return std::nullopt; });
        window_->ui().MnuConnectTnc->trigger();
        QVERIFY(!window_->load().IsLive());
        QVERIFY(!QFile::exists(folder_->path() + QStringLiteral("/conf.ini")));
    }

  private:
    void ConnectTo(quint16 port) {
        window_->live().SetEndpointAsker([port](const LiveLink::Endpoint& last) {
            // The last endpoint is offered: the defaults before any connection.
            return std::optional<LiveLink::Endpoint>(LiveLink::Endpoint{last.host, port});
        });
        window_->ui().MnuConnectTnc->trigger();
    }

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<Form1> window_;
};

QTEST_MAIN(LiveLinkTest)
#include "live_link_test.moc"
