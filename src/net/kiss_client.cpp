/*
 * Runs the listening KISS client as a state machine over a fresh read-only socket for each
 * attempt, together with a feed that decodes its stream. StartAttempt arms the attempt's time
 * limit; the socket's signals reach the Take handlers through InSocketSignal and lead to
 * Connected, or through DropSocket and ScheduleRetry to Reconnecting, whose wait ends in RetryNow.
 * Bytes and the FEND of a broken frame pass through Deliver's queue. Any emit may run a receiver
 * that calls Disconnect, so socket_ and state_ are checked again after each one.
 */
#include "net/kiss_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include "model/numbers.h"

namespace kestrin {

namespace {

// A monotonic clock, so a change of the wall clock cannot lengthen or shorten a reported outage.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "40 s", "12 min", "3 h 5 min": how long an outage lasted, as a log says it.
QString Lasted(std::int64_t ms) {
    // Negative spans count as 0 and partial units are dropped: 3,900,000 ms gives 3900 s, then 65
    // min, then "1 h 5 min"; 7,200,000 ms gives "2 h".
    const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    const std::int64_t minutes = seconds / 60;
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0) return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

}  // namespace

KissClient::KissClient(QObject* parent) : QObject(parent), clock_ms_(SteadyMs) {
    SetWaits(MakeTimerWait);
}

void KissClient::SetWaits(const ClientWaitMaker& make) {
    retry_wait_ = make([this] { RetryNow(); });
    connect_wait_ = make([this] { GiveUpAttempt(); });
}

void KissClient::SetConnectTimeout(int timeout_ms) {
    connect_timeout_ms_ = std::max(timeout_ms, 1);
}

KissClient::~KissClient() {
    // Sockets still open abort as children go; nothing of that should reach this half-gone
    // object.
    if (socket_) socket_->disconnect(this);
    for (const QPointer<QTcpSocket>& socket : retired_sockets_) {
        if (socket) socket->disconnect(this);
    }
}

void KissClient::SetRetryDelays(int first_ms, int longest_ms) {
    // Both stay at least 1 ms, the longest never falls below the first, and the next wait starts
    // again from the first.
    first_retry_ms_ = std::max(first_ms, 1);
    longest_retry_ms_ = std::max(longest_ms, first_retry_ms_);
    next_wait_ms_ = first_retry_ms_;
}

void KissClient::Connect() {
    if (state_ != State::Disconnected) return;
    next_wait_ms_ = first_retry_ms_;
    StartAttempt();
}

void KissClient::Disconnect() {
    outage_since_ms_.reset();  // asked for: no outage to tell
    outage_failed_attempts_ = 0;
    // The waits stop before the socket goes, so neither a retry nor a time limit fires afterwards;
    // the FEND then ends a frame the user cut off.
    retry_wait_->Stop();
    connect_wait_->Stop();
    DropSocket();
    EndStreamFrame();
    if (state_ != State::Disconnected) SetState(State::Disconnected);
}

QString KissClient::StateText() const {
    const QString where = link_host_ + QLatin1Char(':') + QString::number(link_port_);
    switch (state_) {
        case State::Disconnected:
            return QStringLiteral("disconnected");
        case State::Connecting:
            return QStringLiteral("connecting to ") + where;
        case State::Connected:
            return QStringLiteral("connected to ") + where;
        case State::Reconnecting:
            return QStringLiteral("reconnecting in ") +
                   QString::fromStdString(NumberText(wait_ms_ / 1000.0)) + QStringLiteral(" s: ") +
                   last_error_;
    }
    return {};
}

template <typename Handler>
void KissClient::InSocketSignal(Handler handler) {
    // The depth falls back only after the handler returns, so retired sockets are deleteLater'd
    // when the outermost socket handler finishes, not while a nested one is still running.
    ++socket_signal_depth_;
    handler();
    --socket_signal_depth_;
    if (socket_signal_depth_ == 0) ReleaseRetiredSockets();
}

void KissClient::StartAttempt() {
    DropSocket();
    auto* socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadBufferBytes);
    socket_ = socket;
    // Each lambda keeps the socket it was made for, so a handler can tell a late signal from a
    // dropped socket apart from the current one by comparing with socket_.
    connect(socket, &QTcpSocket::connected, this,
            [this, socket] { InSocketSignal([&] { TakeConnected(socket); }); });
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { InSocketSignal([&] { TakeArrivals(socket); }); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this, socket] { InSocketSignal([&] { TakeDisconnected(socket); }); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket] { InSocketSignal([&] { TakeError(socket); }); });
    link_host_ = host_;
    link_port_ = port_;
    SetState(State::Connecting);
    if (socket != socket_) return;  // a receiver of StateChanged disconnected
    connect_wait_->Start(connect_timeout_ms_);
    // Read-only: this client has nothing to send, and the socket could not send it anyway.
    socket->connectToHost(link_host_, link_port_, QIODevice::ReadOnly);
}

void KissClient::RetryNow() {
    if (state_ == State::Reconnecting) StartAttempt();
}

void KissClient::GiveUpAttempt() {
    if (state_ != State::Connecting) return;
    // The limit is shown in seconds: 10000 ms gives "no answer within 10 s". The retry that
    // follows counts as a failed attempt.
    last_error_ = QStringLiteral("no answer within %1 s")
                      .arg(QString::fromStdString(NumberText(connect_timeout_ms_ / 1000.0)));
    DropSocket();
    ScheduleRetry(false);
}

void KissClient::TakeConnected(QTcpSocket* socket) {
    if (socket != socket_) return;
    connect_wait_->Stop();
    // A link that stays silent for a long time between passes must still notice a peer that
    // has gone.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A successful connection makes the next outage start again from the first wait.
    next_wait_ms_ = first_retry_ms_;
    SetState(State::Connected);
    if (state_ == State::Connected) TellConnected();
}

void KissClient::TellConnected() {
    QString line = StateText();
    if (outage_since_ms_) {
        line +=
            QStringLiteral(" after %1 without a link").arg(Lasted(clock_ms_() - *outage_since_ms_));
    }
    outage_since_ms_.reset();
    outage_failed_attempts_ = 0;
    emit LinkNotice(line, false);
}

void KissClient::TakeError(QTcpSocket* socket) {
    if (socket != socket_) return;
    last_error_ = socket->errorString();
    if (state_ == State::Connecting) {
        connect_wait_->Stop();
        DropSocket();
        ScheduleRetry(false);
    } else if (state_ == State::Connected && socket->state() == QAbstractSocket::UnconnectedState) {
        LoseLink();
    }
}

void KissClient::TakeDisconnected(QTcpSocket* socket) {
    if (socket != socket_ || state_ != State::Connected) return;
    LoseLink();
}

void KissClient::LoseLink() {
    QTcpSocket* socket = socket_;
    // What the peer sent just before it went is still in the socket.
    TakeArrivals(socket);
    if (socket != socket_ || state_ != State::Connected) return;  // handled while delivering
    if (last_error_.isEmpty()) last_error_ = QStringLiteral("the connection was closed");
    DropSocket();
    // The FEND enters the stream before the retry is announced, so receivers see the broken frame
    // end ahead of the state change.
    EndStreamFrame();
    ScheduleRetry(true);
}

void KissClient::TakeArrivals(QTcpSocket* socket) {
    // Bytes that come while a receiver lets events run get no readyRead of their own (Qt
    // does not nest it), so read on until the socket is empty.
    while (socket != nullptr && socket == socket_ && socket->bytesAvailable() > 0) {
        QByteArray bytes = socket->readAll();
        bytes_received_ += bytes.size();
        Deliver(std::move(bytes), true);
    }
}

void KissClient::ScheduleRetry(bool lost_link) {
    // With the defaults of 1000 and 5000 ms the waits run 1000, 2000, 4000, 5000, 5000, ...; each
    // call takes the wait that the previous call computed.
    wait_ms_ = next_wait_ms_;
    next_wait_ms_ = std::min(2 * wait_ms_, longest_retry_ms_);
    SetState(State::Reconnecting);
    if (state_ == State::Reconnecting) TellFailure(lost_link);
    // The wait counts from its announcement, unless a receiver disconnected meanwhile.
    if (state_ == State::Reconnecting) retry_wait_->Start(wait_ms_);
}

void KissClient::TellFailure(bool lost_link) {
    const std::int64_t now_ms = clock_ms_();
    // A lost link starts an outage but is not a failed attempt; only attempts that could not
    // connect are counted.
    if (!lost_link) ++outage_failed_attempts_;
    const QString where = link_host_ + QLatin1Char(':') + QString::number(link_port_);
    const QString retry = QStringLiteral("reconnecting in ") +
                          QString::fromStdString(NumberText(wait_ms_ / 1000.0)) +
                          QStringLiteral(" s");
    if (!outage_since_ms_) {
        outage_since_ms_ = now_ms;
        outage_told_ms_ = now_ms;
        emit LinkNotice(
            lost_link
                ? QStringLiteral("disconnected from %1: %2; %3").arg(where, last_error_, retry)
                : QStringLiteral("could not connect to %1; %2: %3").arg(where, retry, last_error_),
            true);
        return;
    }
    // An outage of hours would otherwise fill the log with a line per retry.
    if (now_ms - outage_told_ms_ < kOutageReminderMs) return;
    outage_told_ms_ = now_ms;
    emit LinkNotice(QStringLiteral("still no link to %1 after %2, %3 failed: %4; %5")
                        .arg(where, Lasted(now_ms - *outage_since_ms_),
                             outage_failed_attempts_ == 1
                                 ? QStringLiteral("1 attempt")
                                 : QStringLiteral("%1 attempts").arg(outage_failed_attempts_),
                             last_error_, retry),
                    true);
}

void KissClient::DropSocket() {
    if (!socket_) return;
    QTcpSocket* socket = socket_;
    // socket_ is cleared first, so any handler still running for this socket sees it as stale;
    // disconnecting before abort keeps abort's own signals away from the handlers.
    socket_.clear();
    socket->disconnect(this);
    socket->abort();
    retired_sockets_.emplace_back(socket);
    if (socket_signal_depth_ == 0) ReleaseRetiredSockets();
}

void KissClient::ReleaseRetiredSockets() {
    for (const QPointer<QTcpSocket>& socket : retired_sockets_) {
        if (socket) socket->deleteLater();
    }
    retired_sockets_.clear();
}

void KissClient::EndStreamFrame() {
    // The FEND is not an arrival, so it reaches only StreamReceived and leaves bytes_received_
    // unchanged; afterwards the stream is no longer inside a frame.
    if (stream_in_frame_) Deliver(QByteArray(1, static_cast<char>(kFend)), false);
}

void KissClient::Deliver(QByteArray bytes, bool arrival) {
    if (bytes.isEmpty()) return;
    // This is set when a piece is queued, not when it is emitted, so EndStreamFrame called from a
    // receiver already sees the end of the queued stream.
    stream_in_frame_ = static_cast<std::uint8_t>(bytes.back()) != kFend;
    undelivered_.push_back({std::move(bytes), arrival});
    if (delivering_) return;  // the outer Deliver below takes it in turn
    delivering_ = true;
    while (!undelivered_.empty()) {
        // The piece is moved out and popped before it is emitted, so a receiver that queues more
        // does not disturb it; pieces go out first in, first out.
        const Piece piece = std::move(undelivered_.front());
        undelivered_.pop_front();
        if (piece.arrival) emit BytesReceived(piece.bytes);
        emit StreamReceived(piece.bytes);
    }
    delivering_ = false;
}

void KissClient::SetState(State state) {
    state_ = state;
    emit StateChanged(state_, StateText());
}

LiveKissFeed::LiveKissFeed(Session& session, LoadListener& listener, StreamOrigin origin,
                           QObject* parent)
    : QObject(parent), load_(session, listener, std::move(origin)) {}

void LiveKissFeed::Follow(const KissClient& client) {
    connect(&client, &KissClient::StreamReceived, this, &LiveKissFeed::Feed);
}

void LiveKissFeed::Feed(const QByteArray& bytes) {
    bytes_fed_ += bytes.size();
    if (feeding_) {
        // Called from inside a notification: the decoder is in the middle of a frame.
        pending_.append(bytes);
        return;
    }
    feeding_ = true;
    QByteArray chunk = bytes;
    while (!chunk.isEmpty()) {
        load_.Feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                             static_cast<std::size_t>(chunk.size())));
        // This takes and empties pending_, so the loop ends once decoding a chunk queued nothing
        // more; bytes from several nested calls are decoded as one chunk, in arrival order.
        chunk = std::exchange(pending_, QByteArray());
    }
    feeding_ = false;
}

}  // namespace kestrin
