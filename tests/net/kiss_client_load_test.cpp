// The KISS client against hostile servers on the loopback: one that sends a hundred
// megabytes of garbage, one that stalls, one that closes in the middle of a frame again and
// again.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/frame_store.h"
#include "model/load_progress.h"
#include "net/capture_recorder.h"
#include "net/kiss_client.h"
#include "support/process_stats.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/session_compare.h"

using kestrin::CaptureRecorder;
using kestrin::FrameStore;
using kestrin::KissClient;
using kestrin::LiveKissFeed;
using kestrin::NoLoadProgress;
using kestrin::capture::BeaconFields;

namespace capture = kestrin::capture;

namespace {

constexpr int kWaitMs = 10000;
const char kFend = static_cast<char>(kestrin::kFend);
const char kFesc = static_cast<char>(kestrin::kFesc);

using kestrin::testing_support::EventListener;
using kestrin::testing_support::ReadFile;
using kestrin::testing_support::RunEventsFor;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::SeriesMismatch;
using kestrin::testing_support::SessionMismatch;
using kestrin::testing_support::SizeFromEnvironment;
using kestrin::testing_support::StatusKb;
using kestrin::testing_support::ToBytes;

// A beacon's escaped bytes without the FENDs around them.
QByteArray EscapedBeacon(const BeaconFields& fields) {
    return ToBytes(capture::KissEscape(capture::MakeBeacon(fields)));
}

std::unique_ptr<KissClient> MakeClient(quint16 port, int first_retry_ms, int longest_retry_ms) {
    auto client = std::make_unique<KissClient>();
    client->SetPort(port);
    client->SetRetryDelays(first_retry_ms, longest_retry_ms);
    return client;
}

// A server on a thread of its own that writes with blocking calls, as fast as the loopback
// takes the bytes, to one connection; then it stays until the client leaves.
class ThreadServer {
  public:
    explicit ThreadServer(std::function<void(QTcpSocket&)> serve)
        : thread_(QThread::create([this, serve = std::move(serve)] { Run(serve); })) {
        thread_->start();
        port_ = port_promise_.get_future().get();
    }
    ~ThreadServer() { Join(); }
    quint16 Port() const { return port_; }
    void Join() { thread_->wait(); }

  private:
    void Run(const std::function<void(QTcpSocket&)>& serve) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            port_promise_.set_value(0);
            return;
        }
        port_promise_.set_value(server.serverPort());
        if (!server.waitForNewConnection(kWaitMs)) return;
        QTcpSocket* peer = server.nextPendingConnection();  // owned by the server
        serve(*peer);
        QElapsedTimer clock;
        clock.start();
        while (peer->state() == QAbstractSocket::ConnectedState && clock.elapsed() < 6 * kWaitMs) {
            peer->waitForReadyRead(20);
            peer->readAll();
        }
    }

    std::promise<quint16> port_promise_;
    quint16 port_ = 0;
    std::unique_ptr<QThread> thread_;
};

// Writes everything and waits until the system has taken it; false once the client is gone.
bool WriteAll(QTcpSocket& peer, const QByteArray& bytes) {
    peer.write(bytes);
    while (peer.bytesToWrite() > 0) {
        if (!peer.waitForBytesWritten(kWaitMs)) return false;
    }
    return true;
}

// A server on the test's thread that keeps every connection it takes, in order.
class HoldingServer : public QObject {
  public:
    explicit HoldingServer(std::function<void(QTcpSocket*, int)> on_connection = {})
        : on_connection_(std::move(on_connection)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection()) {
                peer->setParent(this);
                peers_.emplace_back(peer);
                if (on_connection_) on_connection_(peer, static_cast<int>(peers_.size()) - 1);
            }
        });
    }
    bool Listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return server_.serverPort(); }
    int Connections() const { return static_cast<int>(peers_.size()); }
    QTcpSocket* Peer(int n) const { return peers_.at(static_cast<std::size_t>(n)); }

  private:
    std::function<void(QTcpSocket*, int)> on_connection_;
    QTcpServer server_;
    std::vector<QPointer<QTcpSocket>> peers_;
};

}  // namespace

class KissClientLoadTest : public QObject {
    Q_OBJECT

  private slots:
    void HundredMegabytesOfGarbage();
    void StallingServer_data();
    void StallingServer();
    void ServerClosesMidFrameAgainAndAgain();
};

void KissClientLoadTest::HundredMegabytesOfGarbage() {
    // About 2 s here; another size by hand: KESTRIN_KISS_GARBAGE_MB=...
    const qint64 total = SizeFromEnvironment("KESTRIN_KISS_GARBAGE_MB", 100) << 20;
    // Frames of random bytes (every value, escaped as KISS escapes them), so each frame's
    // length is known: mostly 0 to 300 bytes, one in 512 exactly a beacon's 145, one in 512
    // thousands of raw bytes with stray FESCs and no FEND. A frame of 145 bytes that does not
    // start with 9 is a beacon, whatever it holds; a frame starting with 9 is a message.
    struct Sent {
        qint64 bytes = 0;
        int beacons = 0;
        int messages = 0;
    };
    Sent sent;
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(5, 83);
    QByteArray closing = QByteArray(1, kFend);
    for (const BeaconFields& fields : series) {
        closing += ToBytes(capture::KissFrame(capture::MakeBeacon(fields)));
    }
    ThreadServer server([&](QTcpSocket& peer) {
        capture::Rng rng(101);
        QByteArray block;
        capture::Bytes frame;
        while (sent.bytes < total) {
            // The first FEND opens the first frame; nothing before it would count.
            block = sent.bytes == 0 ? QByteArray(1, kFend) : QByteArray();
            while (block.size() < 256 * 1024) {
                const std::uint32_t kind = rng.Next() % 512;
                if (kind == 0) {
                    // A run without FEND; FESCs in it stay or pair up as they come.
                    const auto length = rng.Between(1000, 20000);
                    for (qint64 i = 0; i < length; ++i) {
                        auto byte = static_cast<char>(rng.Next());
                        block += byte == kFend ? 'x' : byte;
                    }
                    if (static_cast<std::uint8_t>(block.at(block.size() - length)) ==
                        kestrin::kMessageCommand) {
                        ++sent.messages;
                    }
                } else {
                    frame.resize(static_cast<std::size_t>(kind == 1 ? 145 : rng.Between(0, 300)));
                    for (std::uint8_t& byte : frame) byte = static_cast<std::uint8_t>(rng.Next());
                    if (!frame.empty() && frame[0] == kestrin::kMessageCommand) {
                        ++sent.messages;
                    } else if (frame.size() == 145) {
                        ++sent.beacons;
                    }
                    block += ToBytes(capture::KissEscape(frame));
                }
                block += kFend;
            }
            if (!WriteAll(peer, block)) return;
            sent.bytes += block.size();
        }
        WriteAll(peer, closing);
    });
    QVERIFY(server.Port() != 0);

    kestrin::Session live;
    EventListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    const auto client = MakeClient(server.Port(), 20, 160);
    feed.Follow(*client);
    const qint64 peak_before_kb = StatusKb("VmHWM");
    QElapsedTimer clock;
    clock.start();
    client->Connect();
    // Done once the closing beacons are in: the last one is the series' last.
    QVERIFY(RunEventsUntil(
        [&] {
            return client->BytesReceivedTotal() >= total + closing.size() &&
                   session.FrameCount() > 0 &&
                   session.Record(std::min(session.FrameCount(), kestrin::kMaxFrames)) ==
                       capture::ExpectedRecord(series.back());
        },
        12 * kWaitMs));
    const qint64 elapsed_ms = clock.elapsed();
    const qint64 peak_growth_kb = StatusKb("VmHWM") - peak_before_kb;
    client->Disconnect();
    server.Join();
    qInfo(
        "%lld MB of garbage (%d beacon-length frames, %d messages) decoded in %lld ms; "
        "peak memory grew by %lld kB, the dump text is %lld kB",
        static_cast<long long>(sent.bytes >> 20), sent.beacons, sent.messages,
        static_cast<long long>(elapsed_ms), static_cast<long long>(peak_growth_kb),
        static_cast<long long>(session.DumpText().size() / 1024));

    QCOMPARE(client->BytesReceivedTotal(), sent.bytes + closing.size());
    QCOMPARE(session.FrameCount(), sent.beacons + static_cast<int>(series.size()));
    QVERIFY(session.FrameCount() <= kestrin::kMaxFrames);
    const QString wrong =
        SeriesMismatch(session, session.FrameCount() - static_cast<int>(series.size()) + 1, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
#if !defined(__SANITIZE_ADDRESS__)  // there, freed memory stays resident in quarantine
    QVERIFY2(peak_growth_kb < 64 * 1024, qPrintable(QString::number(peak_growth_kb)));
#endif
}

void KissClientLoadTest::StallingServer_data() {
    const BeaconFields beacon = capture::MakeBeaconSeries(4, 59)[3];  // one that needs escapes
    const QByteArray escaped = EscapedBeacon(beacon);
    const QByteArray fend(1, kFend);
    const qsizetype first_escape = escaped.indexOf(kFesc);
    QTest::addColumn<QByteArray>("before");  // sent at once
    QTest::addColumn<QByteArray>("after");   // sent after the stall
    QTest::newRow("silent from the start") << QByteArray() << fend + escaped + fend;
    QTest::newRow("after the opening FEND") << fend << escaped + fend;
    QTest::newRow("in the middle of the beacon")
        << fend + escaped.left(70) << escaped.mid(70) + fend;
    QTest::newRow("between FESC and what it escapes")
        << fend + escaped.left(first_escape + 1) << escaped.mid(first_escape + 1) + fend;
}

void KissClientLoadTest::StallingServer() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const BeaconFields beacon = capture::MakeBeaconSeries(4, 59)[3];
    const int stall_ms = static_cast<int>(SizeFromEnvironment("KESTRIN_KISS_STALL_MS", 1500));
    HoldingServer server([&](QTcpSocket* peer, int) { peer->write(before); });
    QVERIFY(server.Listen());

    // The beacon comes after the stall, on the same link.
    {
        kestrin::Session live;
        kestrin::LoadListener progress;
        LiveKissFeed feed(live, progress);
        const FrameStore& session = live.store();
        const auto client = MakeClient(server.Port(), 20, 160);
        feed.Follow(*client);
        client->Connect();
        QVERIFY(RunEventsUntil(
            [&] { return client->CurrentState() == KissClient::State::Connected; }, kWaitMs));
        RunEventsFor(stall_ms);
        QCOMPARE(client->CurrentState(), KissClient::State::Connected);
        QCOMPARE(client->BytesReceivedTotal(), before.size());
        QCOMPARE(session.FrameCount(), 0);
        server.Peer(0)->write(after);
        QVERIFY(RunEventsUntil([&] { return session.FrameCount() == 1; }, kWaitMs));
        QVERIFY(session.Record(1) == capture::ExpectedRecord(beacon));
        QCOMPARE(server.Connections(), 1);
        client->Disconnect();
    }

    // Disconnect() in the middle of a stall ends the link for good before it returns, without
    // waiting for the server to say anything more.
    kestrin::Session live;
    kestrin::LoadListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    const auto client = MakeClient(server.Port(), 20, 160);
    feed.Follow(*client);
    client->Connect();
    QVERIFY(RunEventsUntil([&] { return server.Connections() == 2; }, kWaitMs));
    QVERIFY(RunEventsUntil(
        [&] {
            return client->BytesReceivedTotal() == before.size() &&
                   client->CurrentState() == KissClient::State::Connected;
        },
        kWaitMs));
    RunEventsFor(stall_ms / 3);
    client->Disconnect();
    QCOMPARE(client->CurrentState(), KissClient::State::Disconnected);
    QPointer<QTcpSocket> served = server.Peer(1);
    QVERIFY(RunEventsUntil(
        [&] { return !served || served->state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
    // What the server sends now reaches no one; the half frame never becomes a beacon, and
    // no new attempt is made.
    RunEventsFor(3 * 160);
    QCOMPARE(server.Connections(), 2);
    QCOMPARE(session.FrameCount(), 0);
    QCOMPARE(client->CurrentState(), KissClient::State::Disconnected);
}

void KissClientLoadTest::ServerClosesMidFrameAgainAndAgain() {
    const int breaks = static_cast<int>(SizeFromEnvironment("KESTRIN_KISS_BREAKS", 100));
    // Connection k sends beacon k whole and then the start of another beacon, which the
    // close cuts off; the last connection sends its beacon and stays. Even connections open
    // with a FEND, odd ones do not (a sender that puts FENDs only after frames). Every cut
    // leaves fewer than a beacon's 145 bytes, some of them right after an FESC.
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(breaks + 1, 67);
    const std::vector<BeaconFields> lost = capture::MakeBeaconSeries(breaks, 89);
    std::vector<QByteArray> scripts;
    capture::Rng rng(7);
    for (int k = 0; k <= breaks; ++k) {
        QByteArray script = k % 2 == 0 ? QByteArray(1, kFend) : QByteArray();
        script += EscapedBeacon(series[static_cast<std::size_t>(k)]) + kFend;
        if (k < breaks) {
            const QByteArray head = EscapedBeacon(lost[static_cast<std::size_t>(k)]);
            const qsizetype escape = head.indexOf(kFesc);
            const qsizetype cut = escape >= 0 && escape < 140 && k % 3 == 0
                                      ? escape + 1
                                      : static_cast<qsizetype>(rng.Between(1, 140));
            script += head.left(cut);
        }
        scripts.push_back(script);
    }
    HoldingServer server([&](QTcpSocket* peer, int n) {
        if (n >= static_cast<int>(scripts.size())) return;
        peer->write(scripts[static_cast<std::size_t>(n)]);
        if (n < breaks) peer->disconnectFromHost();
    });
    QVERIFY(server.Listen());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath("live.kss");
    kestrin::Session live;
    // Events run per beacon as in the window, so breaks come while a chunk decodes.
    EventListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    CaptureRecorder recorder(recording);
    QVERIFY(recorder.Open());
    const auto client = MakeClient(server.Port(), 1, 8);
    feed.Follow(*client);
    recorder.Follow(*client);
    int connected = 0;
    QObject::connect(client.get(), &KissClient::StateChanged,
                     [&](KissClient::State state, const QString&) {
                         if (state == KissClient::State::Connected) ++connected;
                     });
    QElapsedTimer clock;
    clock.start();
    client->Connect();
    QVERIFY(RunEventsUntil([&] { return session.FrameCount() == breaks + 1; }, 6 * kWaitMs));
    const qint64 elapsed_ms = clock.elapsed();
    qInfo("%d links cut inside a frame and taken up again in %lld ms", breaks,
          static_cast<long long>(elapsed_ms));
    QCOMPARE(server.Connections(), breaks + 1);
    QCOMPARE(connected, breaks + 1);
    QCOMPARE(client->CurrentState(), KissClient::State::Connected);
    const QString wrong = SeriesMismatch(session, 1, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // The recording holds every byte received, plus one FEND at each break, and reopens to
    // exactly what the live session holds.
    client->Disconnect();
    recorder.Close();
    QByteArray expected_recording;
    for (int k = 0; k <= breaks; ++k) {
        expected_recording += scripts[static_cast<std::size_t>(k)];
        if (k < breaks) expected_recording += kFend;
    }
    QCOMPARE(ReadFile(recording), expected_recording);
    FrameStore from_file;
    NoLoadProgress quiet;
    QVERIFY(!kestrin::DecodeKissFile(recording.toStdString(), from_file, quiet));
    const QString differs = SessionMismatch(session, from_file);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

QTEST_GUILESS_MAIN(KissClientLoadTest)
#include "kiss_client_load_test.moc"
