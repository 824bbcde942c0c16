#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "decode/kiss_reader.h"
#include "net/client_wait.h"
#include "session/load.h"
#include "session/session.h"

// The live link to a sound modem or TNC that serves KISS over TCP, and the feed that decodes
// what it receives into the session.
namespace kestrin {

// A TCP client of a KISS server that only listens: it opens the socket read-only and never
// sends a byte (KISS would let the host send frames and commands; we have none to send).
// After a failed attempt or a lost link it tries again by itself, waiting 1 s, then 2, 4, ...
// up to 5 s between attempts (a TNC keeps nothing for a client that is away, so a long wait
// loses beacons); a connection that succeeds starts the waits from 1 s again. An attempt that
// gets no answer within 10 s counts as failed.
//
// StateChanged tells every step, for a status display; LinkNotice tells the link's story for
// a log without a line per retry: each connection, the first failure of an outage, a
// reminder at most every 10 minutes while it lasts, and the recovery.
//
// Two signals carry the bytes:
//   BytesReceived  each arrival exactly as it came off the socket (for counters);
//   StreamReceived the bytes to decode and to record: the arrivals of all connections as one
//                  KISS stream, plus one FEND when a connection ended inside a frame.
// That FEND ends the broken frame where the link broke, as the end of a cut-off capture file
// would, so the first frame of the next connection starts clean even when its sender puts
// FENDs only after frames. The decoder and the recording get the same stream, so a recorded
// capture holds every received byte plus that one FEND at each break, and reopens to exactly
// the records that the live view showed.
//
// Slots of these signals may let the window process its events. A nested arrival or break is
// then queued and delivered after the current one, so every receiver sees the same order.
class KissClient : public QObject {
    Q_OBJECT

  public:
    enum class State { Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(State)

    static constexpr quint16 kDefaultPort = 8001;
    static constexpr int kDefaultFirstRetryMs = 1000;
    static constexpr int kDefaultLongestRetryMs = 5000;
    // While the link stays down the log is reminded of it at most this often.
    static constexpr std::int64_t kOutageReminderMs = 10 * 60 * 1000;
    // An address that never answers would hold an attempt for the system's own timeout
    // (about two minutes); an attempt gives up after this long and waits as after a failure.
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    // The most taken off the socket in one read: a fast sender then waits for the decoder
    // instead of piling megabytes up in memory, and each arrival stays quick to decode.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    explicit KissClient(QObject* parent = nullptr);
    ~KissClient() override;

    KissClient(const KissClient&) = delete;
    KissClient& operator=(const KissClient&) = delete;

    QString Host() const { return host_; }
    quint16 Port() const { return port_; }
    // Both take effect at the next connection attempt.
    void SetHost(const QString& host) { host_ = host; }
    void SetPort(quint16 port) { port_ = port; }
    // The first wait after a failure and the longest one (the waits double in between).
    void SetRetryDelays(int first_ms, int longest_ms);
    // How long a connection attempt may take before it is given up.
    void SetConnectTimeout(int timeout_ms);
    // Replaces the retry wait and the attempt's time limit (while disconnected).
    void SetWaits(const ClientWaitMaker& make);
    // Replaces the clock that times an outage (milliseconds, only differences matter).
    void SetClock(std::function<std::int64_t()> clock_ms) { clock_ms_ = std::move(clock_ms); }

    // Starts connecting, from the shortest wait. Does nothing unless disconnected.
    void Connect();
    // Drops the link and stops trying again.
    void Disconnect();

    State CurrentState() const { return state_; }
    // The state in plain words: "disconnected", "connecting to 127.0.0.1:8001",
    // "connected to 127.0.0.1:8001", "reconnecting in 4 s: Connection refused".
    QString StateText() const;
    // The socket's reason for the last failure or lost link; empty until one happened.
    QString LastError() const { return last_error_; }
    // Bytes received over all connections since this client was made.
    qint64 BytesReceivedTotal() const { return bytes_received_; }

  signals:
    void StateChanged(kestrin::KissClient::State state, const QString& text);
    void BytesReceived(const QByteArray& bytes);
    void StreamReceived(const QByteArray& bytes);
    // A line for the log, a warning or not: "connected to 127.0.0.1:8001"; "could not connect
    // to 127.0.0.1:8001; reconnecting in 1 s: Connection refused" or "disconnected from
    // 127.0.0.1:8001: Connection reset by peer; reconnecting in 1 s" when an outage starts;
    // "still no link to 127.0.0.1:8001 after 10 min, 121 attempts failed: Connection refused;
    // reconnecting in 5 s" at most every kOutageReminderMs; "connected to 127.0.0.1:8001
    // after 12 min without a link" when it ends.
    void LinkNotice(const QString& line, bool warning);

  private:
    struct Piece {
        QByteArray bytes;
        bool arrival;  // false for the FEND that marks a broken link
    };

    void StartAttempt();
    void RetryNow();
    void GiveUpAttempt();
    void TakeConnected(QTcpSocket* socket);
    void TakeError(QTcpSocket* socket);
    void TakeDisconnected(QTcpSocket* socket);
    void TakeArrivals(QTcpSocket* socket);
    void LoseLink();
    // `lost_link`: a link that was up ended, rather than an attempt failing.
    void ScheduleRetry(bool lost_link);
    void TellFailure(bool lost_link);
    void TellConnected();
    void DropSocket();
    void ReleaseRetiredSockets();
    void EndStreamFrame();
    void Deliver(QByteArray bytes, bool arrival);
    void SetState(State state);
    // Runs a handler of one of the socket's signals, counting how deep such handlers nest.
    template <typename Handler>
    void InSocketSignal(Handler handler);

    QString host_ = QStringLiteral("127.0.0.1");
    quint16 port_ = kDefaultPort;
    int first_retry_ms_ = kDefaultFirstRetryMs;
    int longest_retry_ms_ = kDefaultLongestRetryMs;
    int next_wait_ms_ = kDefaultFirstRetryMs;  // before the next retry that gets scheduled
    int wait_ms_ = 0;                          // the retry being waited for
    State state_ = State::Disconnected;
    // Where the current attempt or link goes (SetHost and SetPort wait for the next one).
    QString link_host_;
    quint16 link_port_ = 0;
    QString last_error_;
    qint64 bytes_received_ = 0;
    std::function<std::int64_t()> clock_ms_;
    // The outage under way: since when, when it was last told, how many attempts failed.
    std::optional<std::int64_t> outage_since_ms_;
    std::int64_t outage_told_ms_ = 0;
    int outage_failed_attempts_ = 0;
    // A fresh socket per attempt, owned as a child. A link may end inside a handler of one of
    // its socket's signals, even a nested one while the window processes events; a dropped
    // socket is kept until the outermost handler has returned and only then deleteLater'd.
    QPointer<QTcpSocket> socket_;
    std::vector<QPointer<QTcpSocket>> retired_sockets_;
    int socket_signal_depth_ = 0;
    std::unique_ptr<ClientWait> retry_wait_;
    std::unique_ptr<ClientWait> connect_wait_;
    int connect_timeout_ms_ = kDefaultConnectTimeoutMs;
    // The last byte of the stream was not a FEND: the stream is inside a frame.
    bool stream_in_frame_ = false;
    std::deque<Piece> undelivered_;
    bool delivering_ = false;
};

// Decodes a live KISS stream into the caller's session through the load path's stream, so
// every beacon takes the same steps and reaches the caller's listener as a file's does. Bytes
// that arrive while a notification lets the window process events are decoded right after
// the current chunk. The stream load starts (the store is reset) when the feed is made.
// With the session's archive on, `origin` names the link as the beacons' source and the
// servers each reception is queued for; the archive is written in batches, so FlushArchive
// about once a second, and wake the forwarder after it.
class LiveKissFeed : public QObject {
    Q_OBJECT

  public:
    LiveKissFeed(Session& session, LoadListener& listener, StreamOrigin origin = {},
                 QObject* parent = nullptr);

    // Decodes client's StreamReceived from now on.
    void Follow(const KissClient& client);
    void Feed(const QByteArray& bytes);
    // Writes the beacons the archive holds back, with their queue entries.
    void FlushArchive() { load_.Flush(); }
    void ForwardTo(std::vector<std::string> servers) { load_.ForwardTo(std::move(servers)); }

    qint64 BytesFed() const { return bytes_fed_; }

  private:
    StreamLoad load_;
    QByteArray pending_;
    bool feeding_ = false;
    qint64 bytes_fed_ = 0;
};

}  // namespace kestrin
