#include "net/link_monitor.h"

#include <QByteArray>
#include <QHostAddress>
#include <string>
#include <string_view>

#include "model/code_page.h"

namespace kestrin {

LinkStateLook LinkStateLookFor(int state) {
    constexpr LinkColour grey{192, 192, 192};
    constexpr LinkColour yellow{255, 255, 0};
    constexpr LinkColour green{0, 255, 0};
    constexpr LinkColour red{255, 0, 0};
    switch (state) {
        case kLinkClosed:
            return {QStringLiteral("Closed"), grey};
        case kLinkOpen:
            return {QStringLiteral("Open"), yellow};
        case kLinkListening:
            return {QStringLiteral("Listening"), yellow};
        case kLinkConnectionPending:
            return {QStringLiteral("Connection pending"), yellow};
        case kLinkResolvingHost:
            return {QStringLiteral("Resolving host"), yellow};
        case kLinkHostResolved:
            return {QStringLiteral("Host resolved"), yellow};
        case kLinkConnecting:
            return {QStringLiteral("Connecting"), yellow};
        case kLinkConnected:
            return {QStringLiteral("Connected"), green};
        case kLinkPeerClosing:
            return {QStringLiteral("Peer is closing the connection"), red};
        case kLinkError:
            return {QStringLiteral("Error"), red};
        default:
            return {QString(), std::nullopt};
    }
}

LinkMonitor::LinkMonitor(quint16 local_port, QObject* parent)
    : QObject(parent), local_port_(local_port) {
    // The server hands over one connection at a time; any further handshake stays in the
    // system's backlog and is reset when the listening socket closes.
    server_.setMaxPendingConnections(1);
    connect(&server_, &QTcpServer::newConnection, this, &LinkMonitor::AcceptPeer);
    // Qt stops accepting after such an error, so the listener is of no more use.
    connect(&server_, &QTcpServer::acceptError, this, [this] {
        StopServer();
        failed_ = true;
    });
}

void LinkMonitor::Listen() {
    const int state = SocketState();
    if (state == kLinkListening || state == kLinkConnected) return;
    Close();
    ListenOn(local_port_);
}

void LinkMonitor::Close() {
    DropPeer();
    StopServer();
    failed_ = false;
}

int LinkMonitor::SocketState() const {
    if (failed_) return kLinkError;
    if (peer_) {
        switch (peer_->state()) {
            case QAbstractSocket::BoundState:
                return kLinkOpen;
            case QAbstractSocket::HostLookupState:
                return kLinkResolvingHost;
            case QAbstractSocket::ConnectingState:
                return kLinkConnecting;
            case QAbstractSocket::ConnectedState:
                return kLinkConnected;
            case QAbstractSocket::ListeningState:
                return kLinkListening;
            case QAbstractSocket::ClosingState:
            case QAbstractSocket::UnconnectedState:
                return kLinkPeerClosing;
        }
    }
    if (server_.isListening()) return kLinkListening;
    return kLinkClosed;
}

LinkStateLook LinkMonitor::SocketStateText() {
    const int state = SocketState();
    if (state == kLinkPeerClosing) {
        DropPeer();
        // The same port again, also when the system chose it.
        ListenOn(bound_port_ != 0 ? bound_port_ : local_port_);
        emit ListenerRestarted();
    }
    return LinkStateLookFor(state);
}

void LinkMonitor::ListenOn(quint16 port) {
    failed_ = false;
    if (!server_.listen(QHostAddress::Any, port)) {
        failed_ = true;
        return;
    }
    bound_port_ = server_.serverPort();
}

void LinkMonitor::AcceptPeer() {
    QTcpSocket* peer = server_.nextPendingConnection();
    if (peer == nullptr) return;
    // Nothing listens while a peer is connected: that is what refuses a second peer.
    // Closing the server also drops any connection it had already taken from the backlog.
    StopServer();
    if (peer_) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    peer->setParent(this);
    peer->setReadBufferSize(kReadBufferBytes);
    peer_ = peer;
    connect(peer, &QTcpSocket::readyRead, this, &LinkMonitor::TakeArrival);
}

void LinkMonitor::TakeArrival() {
    if (!peer_) return;
    const QByteArray bytes = peer_->readAll();
    // A read that gives nothing appends nothing, not even a line end.
    if (bytes.isEmpty()) return;
    const std::string utf8 =
        Cp1252ToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QString piece = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    piece += QStringLiteral("\r\n");
    AppendReceived(piece);
}

void LinkMonitor::AppendReceived(const QString& piece) {
    received_text_ += piece;
    const qsizetype excess = received_text_.size() - kMaxReceivedText;
    if (excess > 0) {
        qsizetype cut = excess;
        // Do not leave the LF of a CR LF pair whose CR was cut away.
        if (received_text_.at(cut) == QLatin1Char('\n') &&
            received_text_.at(cut - 1) == QLatin1Char('\r')) {
            ++cut;
        }
        received_text_.remove(0, cut);
    }
    emit TextReceived(piece);
    emit ReceivedTextChanged(received_text_);
}

void LinkMonitor::DropPeer() {
    if (!peer_) return;
    QTcpSocket* peer = peer_;
    peer_.clear();
    // A dropped peer delivers nothing more.
    peer->disconnect(this);
    peer->close();
    peer->deleteLater();
}

void LinkMonitor::StopServer() {
    if (server_.isListening()) server_.close();
}

}  // namespace kestrin
