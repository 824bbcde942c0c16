#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <optional>

// The window's small TCP listener (`Winsock1`) and the look of its state indicator.
namespace kestrin {

// Socket states in the numbering the indicator shows (0..9).
enum LinkState : int {
    kLinkClosed = 0,
    kLinkOpen = 1,
    kLinkListening = 2,
    kLinkConnectionPending = 3,
    kLinkResolvingHost = 4,
    kLinkHostResolved = 5,
    kLinkConnecting = 6,
    kLinkConnected = 7,
    kLinkPeerClosing = 8,
    kLinkError = 9,
};

// A fill colour as (red, green, blue), 0..255 each. Plain numbers, because this library has no
// graphics part; the window makes its QColor(red, green, blue) from them.
struct LinkColour {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const LinkColour&, const LinkColour&) = default;
};

// What the indicator shows for a state: the label text and the fill colour of the rectangle.
// A state outside 0..9 gives an empty text and no colour, so the rectangle keeps its fill.
struct LinkStateLook {
    QString text;
    std::optional<LinkColour> colour;
};

LinkStateLook LinkStateLookFor(int state);

// One TCP socket on a local port: it first listens and, when a peer asks to connect, stops
// listening and becomes the connection to that one peer, so a second peer is refused.
// Everything the peer sends is appended, one arrival at a time followed by CR LF, to the
// received text, of which the last kMaxReceivedText characters are kept.
//
// How the Qt sockets map onto the state numbers:
//   no server, no peer                                   0 Closed
//   peer socket BoundState                               1 Open
//   server listening (or peer socket ListeningState)     2 Listening
//   peer socket HostLookupState                          4 Resolving host
//   peer socket ConnectingState                          6 Connecting
//   peer socket ConnectedState                           7 Connected
//   peer socket ClosingState or UnconnectedState         8 Peer is closing the connection
//   the port could not be opened, or accepting failed    9 Error
// A peer that goes away for any reason (orderly close or reset) shows as 8, so the next
// SocketStateText() listens again instead of leaving the listener dead. State 3 (a request
// waiting to be accepted) never lasts past one event, since requests are accepted at once,
// and Qt has no state for 5.
class LinkMonitor : public QObject {
    Q_OBJECT

  public:
    static constexpr quint16 kDefaultPort = 50050;
    // A peer must not be able to fill the memory: 1 MiB of characters, one per received byte.
    static constexpr qsizetype kMaxReceivedText = qsizetype{1} << 20;
    // The most taken off the socket in one arrival. Unbounded, one arrival takes whatever the
    // system has buffered from a fast peer, megabytes on a loopback, and converting and
    // showing that holds the window up for hundreds of milliseconds and the memory for tens
    // of megabytes, all for text that the bound above then throws away.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    // Port 0 lets the system choose a free port (see ServerPort()).
    explicit LinkMonitor(quint16 local_port = kDefaultPort, QObject* parent = nullptr);

    LinkMonitor(const LinkMonitor&) = delete;
    LinkMonitor& operator=(const LinkMonitor&) = delete;

    quint16 LocalPort() const { return local_port_; }
    // Takes effect at the next Listen() from the closed state.
    void SetLocalPort(quint16 port) { local_port_ = port; }
    // The port actually listened on last (differs from LocalPort() only for port 0); 0 before.
    quint16 ServerPort() const { return bound_port_; }

    // Starts listening on LocalPort(). Does nothing while already listening or connected;
    // from any other state it starts afresh. A port that cannot be opened gives state 9.
    void Listen();
    // Drops the peer (it sees an orderly close) and stops listening: state 0.
    void Close();

    int SocketState() const;
    // The look of the current state. In state 8 it also closes the connection and listens
    // again on the same port (emitting ListenerRestarted), as the indicator's tick expects.
    LinkStateLook SocketStateText();

    const QString& ReceivedText() const { return received_text_; }

  signals:
    // One arrival as it was appended: the received characters followed by CR LF. Not cut to
    // the limit, so a view that appends pieces should keep its own bound.
    void TextReceived(const QString& piece);
    // The whole received text after an arrival (already cut to kMaxReceivedText).
    void ReceivedTextChanged(const QString& text);
    // State 8 was handled: the connection is closed and listening was started again
    // (SocketState() tells whether the port opened). The indicator's timer should be on.
    void ListenerRestarted();

  private:
    void ListenOn(quint16 port);
    void AcceptPeer();
    void TakeArrival();
    void AppendReceived(const QString& piece);
    void DropPeer();
    void StopServer();

    quint16 local_port_;
    quint16 bound_port_ = 0;
    bool failed_ = false;
    QTcpServer server_;
    // Owned by this object (as QObject parent); released with deleteLater because it may be
    // dropped from inside one of its own signals.
    QPointer<QTcpSocket> peer_;
    QString received_text_;
};

}  // namespace kestrin
