#include "net/kiss_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "manual_wait.h"
#include "model/frame_store.h"
#include "model/load_progress.h"
#include "net/capture_recorder.h"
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

using kestrin::testing_support::EventListener;
using kestrin::testing_support::ReadFile;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::SeriesMismatch;
using kestrin::testing_support::StatusKb;
using kestrin::testing_support::ToBytes;
using kestrin::testing_support::TurnProbe;
// Short waits between attempts, so that reconnecting tests run in a fraction of a second.
constexpr int kFirstRetryMs = 20;
constexpr int kLongestRetryMs = 160;

QByteArray Frame(const BeaconFields& fields) {
    return ToBytes(capture::KissFrame(capture::MakeBeacon(fields)));
}

QByteArray Frames(const std::vector<BeaconFields>& series, std::size_t first, std::size_t end) {
    QByteArray bytes;
    for (std::size_t i = first; i < end; ++i) bytes += Frame(series[i]);
    return bytes;
}

const QByteArray kFendByte(1, static_cast<char>(kestrin::kFend));

// Empty when the session holds exactly the records that `series` encodes, in order.
QString RecordMismatch(const FrameStore& session, const std::vector<BeaconFields>& series) {
    if (session.FrameCount() != static_cast<int>(series.size())) {
        return QStringLiteral("%1 beacons instead of %2")
            .arg(session.FrameCount())
            .arg(series.size());
    }
    return SeriesMismatch(session, 1, series);
}

using kestrin::testing_support::SessionMismatch;

// What the capture reader makes of a file.
std::unique_ptr<FrameStore> LoadFile(const QString& path) {
    auto session = std::make_unique<FrameStore>();
    NoLoadProgress progress;
    const auto error = kestrin::DecodeKissFile(path.toStdString(), *session, progress);
    if (error) qWarning("%s", error->Message().c_str());
    return session;
}

using kestrin::testing_support::WriteFile;

// A port on which nothing listens (for as long as nobody else takes it).
quint16 FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// A listening socket that never answers: its backlog is filled by connections nobody
// accepts, so the system drops every further connection request without a reply.
class SilentListener {
  public:
    SilentListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, Raw(&address), length) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, Raw(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            filler = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(filler, F_SETFL, O_NONBLOCK);
            connect(filler, Raw(&address), sizeof address);
        }
        QTest::qWait(100);  // the fillers' handshakes
    }
    ~SilentListener() {
        for (const int filler : fillers_) close(filler);
        close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    quint16 Port() const { return port_; }

  private:
    static sockaddr* Raw(sockaddr_in* address) { return reinterpret_cast<sockaddr*>(address); }
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    quint16 port_ = 0;
};

using kestrin::testing_support::ManualWait;

// A client's two waits, put in by ManualWaits::Install: the retry's, then the attempt's limit.
struct ManualWaits {
    ManualWait* retry = nullptr;
    ManualWait* attempt = nullptr;

    void Install(KissClient& client) {
        client.SetWaits([this](std::function<void()> over) {
            auto wait = std::make_unique<ManualWait>(std::move(over));
            (retry == nullptr ? retry : attempt) = wait.get();
            return wait;
        });
    }
};

std::unique_ptr<KissClient> MakeClient(quint16 port) {
    auto client = std::make_unique<KissClient>();
    client->SetPort(port);
    client->SetRetryDelays(kFirstRetryMs, kLongestRetryMs);
    return client;
}

// What one connection of a LoopbackServer sends.
struct Script {
    QByteArray bytes;
    std::vector<qsizetype> chunk_sizes;  // taken in turn; none: everything at once
    int delay_ms = 0;                    // between two chunks
    bool close_after = false;            // an orderly close once everything is written
};

// A server on the test's own thread that gives its n-th connection the n-th script and
// counts every byte a client sends it.
class LoopbackServer : public QObject {
  public:
    LoopbackServer() {
        connect(&server_, &QTcpServer::newConnection, this, &LoopbackServer::Accept);
    }

    bool Listen(quint16 port = 0) {
        if (!server_.listen(QHostAddress::LocalHost, port)) return false;
        port_ = server_.serverPort();
        return true;
    }
    quint16 Port() const { return port_; }
    void AddScript(Script script) { scripts_.push_back(std::move(script)); }
    // Stops listening and closes every connection in order.
    void GoAway() {
        server_.close();
        for (const QPointer<QTcpSocket>& peer : peers_) {
            if (peer) peer->disconnectFromHost();
        }
    }
    int Connections() const { return connections_; }
    // Connections the client has ended. Whatever a client sent arrives before its end does.
    int Ended() const { return ended_; }
    qint64 BytesFromClients() const { return bytes_from_clients_; }

  private:
    void Accept() {
        while (QTcpSocket* peer = server_.nextPendingConnection()) {
            peer->setParent(this);
            peers_.emplace_back(peer);
            connect(peer, &QTcpSocket::readyRead, this,
                    [this, peer] { bytes_from_clients_ += peer->readAll().size(); });
            connect(peer, &QTcpSocket::disconnected, this, [this] { ++ended_; });
            const auto script = static_cast<std::size_t>(connections_++);
            if (script < scripts_.size()) SendFrom(peer, script, 0, 0);
        }
    }

    void SendFrom(QPointer<QTcpSocket> peer, std::size_t script, qsizetype at, std::size_t chunk) {
        if (!peer || peer->state() != QAbstractSocket::ConnectedState) return;
        const Script& s = scripts_[script];
        if (at >= s.bytes.size()) {
            if (s.close_after) peer->disconnectFromHost();
            return;
        }
        const qsizetype size =
            s.chunk_sizes.empty() ? s.bytes.size() : s.chunk_sizes[chunk % s.chunk_sizes.size()];
        peer->write(s.bytes.mid(at, size));
        QTimer::singleShot(s.delay_ms, this,
                           [=, this] { SendFrom(peer, script, at + size, chunk + 1); });
    }

    QTcpServer server_;
    quint16 port_ = 0;
    std::vector<Script> scripts_;
    std::vector<QPointer<QTcpSocket>> peers_;
    int connections_ = 0;
    int ended_ = 0;
    qint64 bytes_from_clients_ = 0;
};

// Writes everything and waits until the system has taken it.
void WriteAll(QTcpSocket& peer, const QByteArray& bytes) {
    peer.write(bytes);
    while (peer.bytesToWrite() > 0 && peer.waitForBytesWritten(kWaitMs)) {
    }
}

// A server on a thread of its own that writes with blocking calls, as fast as the loopback
// takes the bytes, so the test's event loop runs only the client. It serves one connection,
// then stays until the client leaves, counting what the client sends.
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
    // Meaningful after Join().
    qint64 BytesFromClient() const { return bytes_from_client_; }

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
        const QDeadlineTimer deadline(4 * kWaitMs);
        while (peer->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            peer->waitForReadyRead(20);
            bytes_from_client_ += peer->readAll().size();
        }
        bytes_from_client_ += peer->readAll().size();
    }

    std::promise<quint16> port_promise_;
    quint16 port_ = 0;
    qint64 bytes_from_client_ = 0;
    std::unique_ptr<QThread> thread_;
};

}  // namespace

class KissClientTest : public QObject {
    Q_OBJECT

  private slots:
    void StartsDisconnectedWithDefaults();
    void LiveCaptureName_data();
    void LiveCaptureName();
    void RetryWaitsDoubleUpToLongest();
    void SilentAddressIsGivenUpAndRetried();
    void AnOutageIsToldAtItsStartEveryTenMinutesAndAtItsEnd();
    void ServedCaptureDecodesAndRecordsAsFile();
    void SocatServesCaptureFile();
    void ServerGoesAwayAndComesBack();
    void LinkCutInsideFrame_data();
    void LinkCutInsideFrame();
    void GarbageDoesNotStopSession();
    void FeedFromInsideNotificationWaitsItsTurn();
    void RecordingFailureStopsOnlyRecording();
    void ClientSendsNothing();
    void FifteenThousandBeaconsKeepEventsRunning();
};

void KissClientTest::StartsDisconnectedWithDefaults() {
    KissClient client;
    QCOMPARE(client.Host(), QString("127.0.0.1"));
    QCOMPARE(client.Port(), quint16{8001});
    QCOMPARE(client.CurrentState(), KissClient::State::Disconnected);
    QCOMPARE(client.StateText(), QString("disconnected"));
    QVERIFY(client.LastError().isEmpty());
    // Disconnecting a client that never connected changes nothing and says nothing.
    QSignalSpy states(&client, &KissClient::StateChanged);
    client.Disconnect();
    QCOMPARE(states.count(), 0);
}

void KissClientTest::LiveCaptureName_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("name");
    QTest::newRow("UTC as it is") << QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59),
                                               QTimeZone::utc())
                                  << "live-20161231-235959.kss";
    // Two hours ahead of UTC just after midnight is the day before in UTC.
    QTest::newRow("local time two hours ahead")
        << QDateTime(QDate(2024, 3, 5), QTime(1, 2, 3), QTimeZone(7200))
        << "live-20240304-230203.kss";
}

void KissClientTest::LiveCaptureName() {
    QFETCH(QDateTime, time);
    QFETCH(QString, name);
    QCOMPARE(CaptureRecorder::LiveCaptureName(time), name);
}

void KissClientTest::RetryWaitsDoubleUpToLongest() {
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    const auto client = MakeClient(port);
    ManualWaits waits;
    waits.Install(*client);
    std::vector<std::pair<KissClient::State, QString>> changes;
    QObject::connect(
        client.get(), &KissClient::StateChanged,
        [&](KissClient::State state, const QString& text) { changes.emplace_back(state, text); });
    client->Connect();

    // Waits of 20 ms doubling to the longest, 160 ms, and staying there; no attempt is made
    // before its wait is over.
    const QString connecting = QStringLiteral("connecting to 127.0.0.1:%1").arg(port);
    const std::vector<int> waits_ms = {20, 40, 80, 160, 160, 160};
    const std::vector<QString> waits_text = {"0.02", "0.04", "0.08", "0.16", "0.16", "0.16"};
    for (std::size_t i = 0; i < waits_ms.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2 * i + 2, kWaitMs);
        QCOMPARE(changes[2 * i].first, KissClient::State::Connecting);
        QCOMPARE(changes[2 * i].second, connecting);
        QCOMPARE(changes[2 * i + 1].first, KissClient::State::Reconnecting);
        QCOMPARE(changes[2 * i + 1].second,
                 QStringLiteral("reconnecting in %1 s: Connection refused").arg(waits_text[i]));
        QCOMPARE(waits.retry->Starts().size(), i + 1);
        QCOMPARE(waits.retry->Starts().back(), waits_ms[i]);
        QVERIFY(waits.retry->Running());
        if (i + 1 < waits_ms.size()) waits.retry->Pass();
    }
    QCOMPARE(client->LastError(), QString("Connection refused"));

    // Disconnect stops the waiting retry, and nothing is tried after it.
    client->Disconnect();
    QVERIFY(!waits.retry->Running());
    QVERIFY(!waits.attempt->Running());
    QCOMPARE(changes.back().first, KissClient::State::Disconnected);
    QCOMPARE(client->StateText(), QString("disconnected"));
    QCOMPARE(changes.size(), 2 * waits_ms.size() + 1);
}

void KissClientTest::SilentAddressIsGivenUpAndRetried() {
    const SilentListener silent;
    QVERIFY(silent.Port() != 0);
    const auto client = MakeClient(silent.Port());
    client->SetConnectTimeout(300);
    ManualWaits waits;
    waits.Install(*client);
    std::vector<std::pair<KissClient::State, QString>> changes;
    QObject::connect(
        client.get(), &KissClient::StateChanged,
        [&](KissClient::State state, const QString& text) { changes.emplace_back(state, text); });
    client->Connect();
    // The attempt is limited to the timeout and stays an attempt until the limit is over.
    QCOMPARE(waits.attempt->Starts(), std::vector<int>{300});
    QCoreApplication::processEvents();
    QCOMPARE(changes.size(), std::size_t{1});
    QCOMPARE(changes[0].first, KissClient::State::Connecting);
    // Given up then, and tried again after the usual wait, with a limit of its own.
    waits.attempt->Pass();
    QCOMPARE(changes.size(), std::size_t{2});
    QCOMPARE(changes[1].first, KissClient::State::Reconnecting);
    QCOMPARE(changes[1].second, QStringLiteral("reconnecting in 0.02 s: no answer within 0.3 s"));
    QCOMPARE(waits.retry->Starts(), std::vector<int>{20});
    waits.retry->Pass();
    QCOMPARE(changes.size(), std::size_t{3});
    QCOMPARE(changes[2].first, KissClient::State::Connecting);
    QCOMPARE(waits.attempt->Starts(), (std::vector<int>{300, 300}));
    client->Disconnect();
}

void KissClientTest::AnOutageIsToldAtItsStartEveryTenMinutesAndAtItsEnd() {
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    KissClient client;  // the real waits: 1 s doubling to 5 s
    client.SetPort(port);
    ManualWaits waits;
    waits.Install(client);
    std::int64_t now_ms = 0;
    client.SetClock([&] { return now_ms; });
    std::vector<std::pair<QString, bool>> notices;  // the line, whether a warning
    QObject::connect(&client, &KissClient::LinkNotice, [&](const QString& line, bool warning) {
        notices.emplace_back(line, warning);
    });
    const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
    client.Connect();

    // Nothing listens for 25 minutes: the waits grow to 5 s and stay there; the log hears of
    // the first failure and once every ten minutes after, not of every retry.
    constexpr std::int64_t kOutageMs = 25 * 60 * 1000;
    std::vector<int> expected_waits;
    std::vector<std::pair<QString, bool>> expected;
    std::int64_t told_ms = 0;
    for (std::size_t n = 0;; ++n) {
        QTRY_VERIFY_WITH_TIMEOUT(waits.retry->Starts().size() == n + 1 && waits.retry->Running(),
                                 kWaitMs);
        const int wait_ms = n < 3 ? 1000 << n : 5000;
        expected_waits.push_back(wait_ms);
        const QString retry = QStringLiteral("reconnecting in %1 s").arg(wait_ms / 1000);
        if (n == 0) {
            expected.emplace_back(
                QStringLiteral("could not connect to %1; %2: Connection refused").arg(where, retry),
                true);
        } else if (now_ms - told_ms >= KissClient::kOutageReminderMs) {
            told_ms = now_ms;
            expected.emplace_back(QStringLiteral("still no link to %1 after %2 min, %3 attempts "
                                                 "failed: Connection refused; %4")
                                      .arg(where)
                                      .arg(now_ms / 60000)
                                      .arg(n + 1)
                                      .arg(retry),
                                  true);
        }
        QCOMPARE(notices, expected);
        now_ms += wait_ms;
        if (now_ms >= kOutageMs) break;
        waits.retry->Pass();
    }
    QCOMPARE(waits.retry->Starts(), expected_waits);
    QCOMPARE(expected.size(), std::size_t{3});  // the start and two reminders

    // Back: the recovery, with how long it lasted; a link lost later starts a new outage.
    LoopbackServer server;
    QVERIFY(server.Listen(port));
    waits.retry->Pass();
    QTRY_COMPARE_WITH_TIMEOUT(client.CurrentState(), KissClient::State::Connected, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), std::size_t{4}, kWaitMs);
    QCOMPARE(notices.back(), std::make_pair(QStringLiteral("connected to %1 after %2 min without "
                                                           "a link")
                                                .arg(where)
                                                .arg(now_ms / 60000),
                                            false));
    server.GoAway();
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), std::size_t{5}, kWaitMs);
    QVERIFY2(notices.back().first.startsWith(QStringLiteral("disconnected from ") + where + ": ") &&
                 notices.back().first.endsWith(QStringLiteral("; reconnecting in 1 s")) &&
                 notices.back().second,
             qPrintable(notices.back().first));
    client.Disconnect();
}

void KissClientTest::ServedCaptureDecodesAndRecordsAsFile() {
    constexpr int kCount = 300;
    const QByteArray served = ToBytes(capture::MakeCapture(kCount, 11));
    LoopbackServer server;
    QVERIFY(server.Listen());
    // Odd chunks that cut frames, escapes and FEND pairs anywhere, a few ms apart.
    server.AddScript({served, {1, 7, 146, 13, 1000, 2, 145, 333, 64, 5}, 2, false});

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath("live.kss");
    kestrin::Session live;
    kestrin::LoadListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    CaptureRecorder recorder(recording);
    QVERIFY2(recorder.Open(), qPrintable(recorder.ErrorText()));
    const auto client = MakeClient(server.Port());
    feed.Follow(*client);
    recorder.Follow(*client);
    qint64 arrived = 0;
    QObject::connect(client.get(), &KissClient::BytesReceived,
                     [&](const QByteArray& bytes) { arrived += bytes.size(); });
    client->Connect();

    QTRY_COMPARE_WITH_TIMEOUT(client->CurrentState(), KissClient::State::Connected, kWaitMs);
    QCOMPARE(client->StateText(), QStringLiteral("connected to 127.0.0.1:%1").arg(server.Port()));
    // The link asks the system to notice a peer that vanished without a word.
    auto* socket = client->findChild<QTcpSocket*>();
    QVERIFY(socket != nullptr);
    QCOMPARE(socket->socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), kCount, kWaitMs);
    QCOMPARE(arrived, served.size());
    QCOMPARE(client->BytesReceivedTotal(), served.size());
    QCOMPARE(feed.BytesFed(), served.size());
    const QString wrong = RecordMismatch(session, capture::MakeBeaconSeries(kCount, 11));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // The same bytes read from a file give the same records and dump text.
    const QString served_file = dir.filePath("served.kss");
    WriteFile(served_file, served);
    const QString differs = SessionMismatch(session, *LoadFile(served_file));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));

    // Within about a second the recording holds everything, while it is still open.
    QTRY_COMPARE_WITH_TIMEOUT(QFile(recording).size(), served.size(), 3000);
    QVERIFY(recorder.IsRecording());
    QCOMPARE(recorder.BytesRecorded(), served.size());
    client->Disconnect();
    recorder.Close();
    QCOMPARE(ReadFile(recording), served);
    QVERIFY(recorder.ErrorText().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(server.Ended(), 1, kWaitMs);
    QCOMPARE(server.BytesFromClients(), qint64{0});
}

void KissClientTest::SocatServesCaptureFile() {
    const QString socat = QStandardPaths::findExecutable("socat");
    if (socat.isEmpty()) QSKIP("socat is not on PATH; the project's scripts install it");
    constexpr int kCount = 500;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("capture.kss");
    WriteFile(path, ToBytes(capture::MakeCapture(kCount, 5)));
    const quint16 port = FreePort();
    QVERIFY(port != 0);

    QProcess server;
    server.setProgram(socat);
    server.setArguments(
        {"-u", "OPEN:" + path, QStringLiteral("TCP-LISTEN:%1,reuseaddr,bind=127.0.0.1").arg(port)});
    server.start();
    QVERIFY2(server.waitForStarted(kWaitMs), qPrintable(server.errorString()));

    kestrin::Session live;
    // Events run per beacon as in the window, so socat's close comes while a chunk decodes.
    EventListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    // Until socat listens, attempts are refused and retried.
    const auto client = MakeClient(port);
    feed.Follow(*client);
    client->Connect();
    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), kCount, kWaitMs);
    client->Disconnect();
    const QString wrong = RecordMismatch(session, capture::MakeBeaconSeries(kCount, 5));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // socat ends by itself once the file is sent.
    if (!server.waitForFinished(kWaitMs)) {
        server.kill();
        server.waitForFinished(kWaitMs);
    }
}

void KissClientTest::ServerGoesAwayAndComesBack() {
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(10, 23);
    LoopbackServer server;
    QVERIFY(server.Listen());
    const quint16 port = server.Port();
    server.AddScript({Frames(series, 0, 5), {}, 0, false});
    server.AddScript({Frames(series, 5, 10), {150, 150}, 5, false});

    kestrin::Session live;
    kestrin::LoadListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    const auto client = MakeClient(port);
    feed.Follow(*client);
    std::vector<KissClient::State> states;
    QObject::connect(client.get(), &KissClient::StateChanged,
                     [&](KissClient::State state, const QString&) { states.push_back(state); });
    client->Connect();
    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), 5, kWaitMs);

    server.GoAway();
    QTRY_COMPARE_WITH_TIMEOUT(client->CurrentState(), KissClient::State::Reconnecting, kWaitMs);
    // The first wait after a link that worked is the shortest again.
    QVERIFY2(client->StateText().startsWith("reconnecting in 0.02 s: "),
             qPrintable(client->StateText()));
    // While the server is away, attempts are refused.
    QTRY_VERIFY_WITH_TIMEOUT(client->StateText().endsWith(": Connection refused"), kWaitMs);
    QCOMPARE(session.FrameCount(), 5);

    QVERIFY(server.Listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), 10, kWaitMs);
    QCOMPARE(client->CurrentState(), KissClient::State::Connected);
    const QString wrong = RecordMismatch(session, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // Connected, lost, retried while refused, connected again.
    using State = KissClient::State;
    const auto at = [&](State state, std::size_t from) {
        return static_cast<std::size_t>(
            std::find(states.begin() + static_cast<std::ptrdiff_t>(from), states.end(), state) -
            states.begin());
    };
    const std::size_t connected = at(State::Connected, 0);
    const std::size_t lost = at(State::Reconnecting, connected);
    const std::size_t back = at(State::Connected, lost);
    QVERIFY(connected < lost && lost < back && back < states.size());
    QCOMPARE(back, states.size() - 1);
    QCOMPARE(server.Connections(), 2);

    client->Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(server.Ended(), 2, kWaitMs);
    QCOMPARE(server.BytesFromClients(), qint64{0});
}

void KissClientTest::LinkCutInsideFrame_data() {
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(3, 31);
    const QByteArray first = Frame(series[0]);
    const QByteArray second = Frame(series[1]);
    const QByteArray third = Frame(series[2]);
    // The third beacon as a sender that puts FENDs only after frames sends it.
    const QByteArray third_fend_after = third.mid(1);
    const capture::BeaconBytes second_beacon = capture::MakeBeacon(series[1]);
    const QByteArray second_head = ToBytes(capture::KissEscape(std::span(second_beacon).first(40)));

    QTest::addColumn<QByteArray>("old_link");
    QTest::addColumn<QByteArray>("new_link");
    QTest::addColumn<QList<int>>("beacons");  // indices into the series, in record order
    QTest::newRow("cut between frames") << first << third << QList<int>{0, 2};
    QTest::newRow("cut inside a beacon, next link opens with FEND")
        << first + second.left(70) << third << QList<int>{0, 2};
    // Joined to the old half, the third beacon would be 215 bytes long and lost.
    QTest::newRow("cut inside a beacon, next link ends frames with FEND only")
        << first + second.left(70) << third_fend_after << QList<int>{0, 2};
    // All 145 bytes came: as at the end of a cut-off capture, that is a beacon.
    QTest::newRow("cut just before a beacon's closing FEND")
        << first + second.chopped(1) << third << QList<int>{0, 1, 2};
    QTest::newRow("cut right after an FESC")
        << first + kFendByte + second_head + QByteArray(1, static_cast<char>(kestrin::kFesc))
        << third_fend_after << QList<int>{0, 2};
}

void KissClientTest::LinkCutInsideFrame() {
    QFETCH(QByteArray, old_link);
    QFETCH(QByteArray, new_link);
    QFETCH(QList<int>, beacons);
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(3, 31);
    std::vector<BeaconFields> expected;
    for (const int i : beacons) expected.push_back(series[static_cast<std::size_t>(i)]);

    LoopbackServer server;
    QVERIFY(server.Listen());
    server.AddScript({old_link, {}, 0, true});
    server.AddScript({new_link, {}, 0, false});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath("live.kss");
    kestrin::Session live;
    // Events run per beacon as in the window: the break is seen in the middle of decoding.
    EventListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    CaptureRecorder recorder(recording);
    QVERIFY(recorder.Open());
    const auto client = MakeClient(server.Port());
    feed.Follow(*client);
    recorder.Follow(*client);
    client->Connect();

    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), static_cast<int>(expected.size()), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(client->BytesReceivedTotal(), old_link.size() + new_link.size(),
                              kWaitMs);
    QCOMPARE(server.Connections(), 2);
    QCOMPARE(client->CurrentState(), KissClient::State::Connected);
    const QString wrong = RecordMismatch(session, expected);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // The recording holds what came, with one FEND where a link broke inside a frame, and
    // reopens to exactly what the live view shows.
    client->Disconnect();
    recorder.Close();
    const QByteArray mark = old_link.endsWith(kFendByte) ? QByteArray() : kFendByte;
    QCOMPARE(ReadFile(recording), old_link + mark + new_link);
    const QString differs = SessionMismatch(session, *LoadFile(recording));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void KissClientTest::GarbageDoesNotStopSession() {
    constexpr int kCount = 20;
    constexpr qint64 kEndlessFrameBytes = qint64{8} << 20;
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(kCount, 41);
    const QByteArray beacons = Frames(series, 0, series.size());

    // Random bytes without FEND or FESC, so their lengths are what the decoder counts.
    capture::Rng rng(97);
    const auto noise = [&rng](qsizetype length) {
        QByteArray bytes(length, '\0');
        for (char& byte : bytes) {
            auto value = static_cast<std::uint8_t>(rng.Next());
            if (value == kestrin::kFend || value == kestrin::kFesc) value = 0x55;
            byte = static_cast<char>(value);
        }
        return bytes;
    };
    const char fend = static_cast<char>(kestrin::kFend);
    const char fesc = static_cast<char>(kestrin::kFesc);
    QByteArray garbage = noise(3000);  // before any FEND
    // Frames of every length but a beacon's, FEND pairs and escapes at frame ends.
    for (const qsizetype length : {0, 1, 2, 3, 144, 146, 200, 511, 512, 513, 1000}) {
        garbage += noise(length) + fend + fend;
    }
    garbage += QByteArray(1, fesc) + fend + fesc + fesc + static_cast<char>(kestrin::kTfend) +
               fend + static_cast<char>(kestrin::kTfend) + fend;
    garbage += noise(143) + fesc + fend;  // the FESC is kept: 144 bytes, one short of a beacon
    const QByteArray endless_piece = noise(1 << 16);

    kestrin::Session live;
    kestrin::LoadListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    ThreadServer server([&](QTcpSocket& peer) {
        WriteAll(peer, garbage);
        // One frame that never ends: megabytes without a FEND.
        for (qint64 sent = 0; sent < kEndlessFrameBytes; sent += endless_piece.size()) {
            WriteAll(peer, endless_piece);
        }
        WriteAll(peer, kFendByte + beacons);
    });
    QVERIFY(server.Port() != 0);
    const auto client = MakeClient(server.Port());
    feed.Follow(*client);
    const qint64 resident_before_kb = StatusKb("VmRSS");
    qint64 largest_arrival = 0;
    QObject::connect(client.get(), &KissClient::BytesReceived, [&](const QByteArray& bytes) {
        largest_arrival = std::max(largest_arrival, bytes.size());
    });
    client->Connect();

    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), kCount, 4 * kWaitMs);
    const qint64 resident_growth_kb = StatusKb("VmRSS") - resident_before_kb;
    client->Disconnect();
    server.Join();
    QCOMPARE(server.BytesFromClient(), qint64{0});
    const QString wrong = RecordMismatch(session, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Megabytes went through as one frame; keeping them would have grown the process by as
    // much. Only the decoder's 512 bytes of a frame and one bounded read at a time are held
    // (unbounded, a read takes all the system has buffered: megabytes on a loopback).
    qInfo("resident memory grew by %lld kB while %lld kB of garbage came; largest read %lld",
          resident_growth_kb, (garbage.size() + kEndlessFrameBytes) / 1024, largest_arrival);
    QVERIFY2(largest_arrival <= KissClient::kReadBufferBytes,
             qPrintable(QString::number(largest_arrival)));
#if !defined(__SANITIZE_ADDRESS__)  // there, freed memory stays resident in quarantine
    QVERIFY2(resident_growth_kb < 2048, qPrintable(QString::number(resident_growth_kb)));
#endif
}

void KissClientTest::FeedFromInsideNotificationWaitsItsTurn() {
    // Bytes handed over while the window runs events inside a notification come after the
    // beacon being decoded, not into the middle of it.
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(3, 71);
    class FeedingListener final : public kestrin::LoadListener {
      public:
        bool BeaconCounted(int frame_count) override {
            if (frame_count == 1) feed->Feed(late_bytes);
            return true;
        }
        LiveKissFeed* feed = nullptr;
        QByteArray late_bytes;
    };
    kestrin::Session live;
    FeedingListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    progress.feed = &feed;
    progress.late_bytes = Frame(series[2]);
    feed.Feed(Frames(series, 0, 2));
    const QString wrong = RecordMismatch(session, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(feed.BytesFed(), Frames(series, 0, 3).size());
}

void KissClientTest::RecordingFailureStopsOnlyRecording() {
    // A folder that does not exist: nothing opens, the reason is told.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CaptureRecorder nowhere(dir.filePath("missing/live.kss"));
    QVERIFY(!nowhere.Open());
    QVERIFY(!nowhere.ErrorText().isEmpty());
    QVERIFY(!nowhere.IsRecording());

    // /dev/full opens but takes no byte: every write ends in "no space".
    if (!QFile::exists("/dev/full")) QSKIP("this system has no /dev/full");
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(10, 53);
    const QByteArray first_half = Frames(series, 0, 5);
    LoopbackServer server;
    QVERIFY(server.Listen());
    // The second half comes after the recorder's one-second flush has failed.
    server.AddScript({first_half + Frames(series, 5, 10),
                      {first_half.size(), first_half.size()},
                      CaptureRecorder::kFlushIntervalMs + 500,
                      false});
    kestrin::Session live;
    kestrin::LoadListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    CaptureRecorder recorder("/dev/full");
    QVERIFY(recorder.Open());
    QSignalSpy failures(&recorder, &CaptureRecorder::RecordingFailed);
    const auto client = MakeClient(server.Port());
    feed.Follow(*client);
    recorder.Follow(*client);
    client->Connect();

    QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, kWaitMs);
    QVERIFY(!recorder.IsRecording());
    const QString reason = failures.at(0).at(0).toString();
    QVERIFY(!reason.isEmpty());
    QCOMPARE(recorder.ErrorText(), reason);

    // Decoding went on, and the failure was told once.
    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), 10, kWaitMs);
    const QString wrong = RecordMismatch(session, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    recorder.Close();
    QCOMPARE(failures.count(), 1);
    client->Disconnect();
}

void KissClientTest::ClientSendsNothing() {
    LoopbackServer server;
    QVERIFY(server.Listen());
    server.AddScript({Frames(capture::MakeBeaconSeries(2, 3), 0, 2), {}, 0, false});
    kestrin::Session live;
    kestrin::LoadListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    const auto client = MakeClient(server.Port());
    feed.Follow(*client);
    client->Connect();
    QTRY_COMPARE_WITH_TIMEOUT(session.FrameCount(), 2, kWaitMs);

    // The socket is not even open for writing.
    const auto* socket = client->findChild<QTcpSocket*>();
    QVERIFY(socket != nullptr);
    QVERIFY(!socket->isWritable());
    // A disconnect and a second connection: over both connections' whole lives, not one byte
    // towards the server (it has seen both end, so it has everything they sent).
    client->Disconnect();
    client->Connect();
    QTRY_COMPARE_WITH_TIMEOUT(server.Connections(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(client->CurrentState(), KissClient::State::Connected, kWaitMs);
    client->Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(server.Ended(), 2, kWaitMs);
    QCOMPARE(server.BytesFromClients(), qint64{0});
}

void KissClientTest::FifteenThousandBeaconsKeepEventsRunning() {
    constexpr int kCount = kestrin::kMaxFrames;
    const QByteArray served = ToBytes(capture::MakeCapture(kCount, 61));
    const std::vector<BeaconFields> series = capture::MakeBeaconSeries(kCount, 61);

    // First with a progress that does nothing: how fast the beacons come through.
    {
        kestrin::Session live;
        kestrin::LoadListener progress;
        LiveKissFeed feed(live, progress);
        const FrameStore& session = live.store();
        ThreadServer server([&](QTcpSocket& peer) { WriteAll(peer, served); });
        const auto client = MakeClient(server.Port());
        feed.Follow(*client);
        QElapsedTimer clock;
        clock.start();
        client->Connect();
        QVERIFY(RunEventsUntil([&] { return session.FrameCount() == kCount; }, 6 * kWaitMs));
        qInfo("%d beacons (%lld bytes) over the loopback, decoded in %lld ms", kCount,
              static_cast<long long>(served.size()), static_cast<long long>(clock.elapsed()));
        client->Disconnect();
        server.Join();
        const QString wrong = RecordMismatch(session, series);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Then as the window does it: events run once per beacon, so the loop turns between any
    // two beacons, however fast they come.
    kestrin::Session live;
    EventListener progress;
    LiveKissFeed feed(live, progress);
    const FrameStore& session = live.store();
    ThreadServer server([&](QTcpSocket& peer) { WriteAll(peer, served); });
    const auto client = MakeClient(server.Port());
    feed.Follow(*client);
    TurnProbe probe([&] { return qint64{session.FrameCount()}; });
    client->Connect();
    QVERIFY(RunEventsUntil([&] { return session.FrameCount() == kCount; }, 6 * kWaitMs));
    client->Disconnect();
    server.Join();
    qInfo("with events run per beacon: %d beacons, at most %lld decoded between two turns", kCount,
          static_cast<long long>(probe.WorstStep()));
    const QString wrong = RecordMismatch(session, series);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(probe.WorstStep() <= 1, qPrintable(QString::number(probe.WorstStep())));
}

QTEST_GUILESS_MAIN(KissClientTest)
#include "kiss_client_test.moc"
