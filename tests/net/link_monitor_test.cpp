/*
 * Exercises LinkMonitor over real loopback sockets, checking the state-number to text-and-colour
 * table, the listen, connect and close life cycle, how a second peer is handled, the listener
 * restart after the peer closes, failure on a taken port, and how received bytes are decoded and
 * kept. Each test builds its own monitor, usually on a port the system picks, and drives it with
 * QTcpSocket peers in the same thread. The monitor only reacts while QTRY macros, qWait or waitFor
 * calls let events run. Received text is checked both through ReceivedText() and through the
 * TextReceived and ReceivedTextChanged signals.
 */
#include "net/link_monitor.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <optional>

using kestrin::LinkMonitor;
using kestrin::LinkStateLook;

namespace {

// Upper bound, in milliseconds, for the waitFor calls and most QTRY polls in this file.
constexpr int kWaitMs = 3000;

using kestrin::LinkColour;
// Expected fills: grey for Closed, yellow for every state between Closed and Connected, green for
// Connected, red for the peer closing and for Error, as the table rows below pair them.
constexpr LinkColour kGrey{192, 192, 192};
constexpr LinkColour kYellow{255, 255, 0};
constexpr LinkColour kGreen{0, 255, 0};
constexpr LinkColour kRed{255, 0, 0};

// A peer on the loopback address that is connected once this returns (or the test failed).
std::unique_ptr<QTcpSocket> ConnectPeer(quint16 port) {
    // No QVERIFY here. A failed connect leaves the socket unconnected, and the caller's following
    // poll for state 7 then times out instead.
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, port);
    // The peer can be connected before the monitor has handled the pending connection, which is
    // why callers still poll the monitor's state afterwards.
    peer->waitForConnected(kWaitMs);
    return peer;
}

// A monitor listening on a port the system chose.
std::unique_ptr<LinkMonitor> ListeningMonitor() {
    // Port 0 lets the system choose a free port. ServerPort() then reports the bound port, while
    // LocalPort() keeps the 0 given here, as ClosedUntilListening shows.
    auto monitor = std::make_unique<LinkMonitor>(0);
    // Listen takes effect at once: ClosedUntilListening reads state 2 right after it, without
    // running events.
    monitor->Listen();
    return monitor;
}

}  // namespace

// Each private slot is one QtTest case. StateTable_data supplies the rows that StateTable runs
// once each.
class LinkMonitorTest : public QObject {
    Q_OBJECT

  private slots:
    void StateTable_data();
    void StateTable();
    void ClosedUntilListening();
    void PeerConnectsAndSendsTwoPieces();
    void SecondPeerIsRefused();
    void SecondPeerInBacklogIsDropped();
    void PeerClosingRestartsListener();
    void CloseWhileConnectedDisconnectsPeer();
    void PortInUseIsError();
    void ReceivedTextKeepsLastMebibyte();
    void HighBytesAreWindows1252();
};

// One row for each state from 0 to 9, plus one just above and one just below the range. An empty
// optional colour means the look leaves the current fill alone.
void LinkMonitorTest::StateTable_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<LinkColour>>("colour");
    QTest::newRow("0 closed is grey") << 0 << "Closed" << std::optional(kGrey);
    QTest::newRow("1 open is yellow") << 1 << "Open" << std::optional(kYellow);
    QTest::newRow("2 listening") << 2 << "Listening" << std::optional(kYellow);
    QTest::newRow("3 pending") << 3 << "Connection pending" << std::optional(kYellow);
    QTest::newRow("4 resolving") << 4 << "Resolving host" << std::optional(kYellow);
    QTest::newRow("5 resolved") << 5 << "Host resolved" << std::optional(kYellow);
    QTest::newRow("6 connecting") << 6 << "Connecting" << std::optional(kYellow);
    QTest::newRow("7 connected is green") << 7 << "Connected" << std::optional(kGreen);
    QTest::newRow("8 peer closing is red")
        << 8 << "Peer is closing the connection" << std::optional(kRed);
    QTest::newRow("9 error is red") << 9 << "Error" << std::optional(kRed);
    // Outside the table: no text, and the rectangle keeps whatever fill it had.
    QTest::newRow("10 unknown") << 10 << "" << std::optional<LinkColour>();
    QTest::newRow("-1 unknown") << -1 << "" << std::optional<LinkColour>();
}

void LinkMonitorTest::StateTable() {
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(std::optional<LinkColour>, colour);
    // LinkStateLookFor is a free function, so the table is checked without any socket.
    const LinkStateLook look = kestrin::LinkStateLookFor(state);
    QCOMPARE(look.text, text);
    // An empty optional equals only an empty optional, so the 10 and -1 rows prove that no colour
    // is returned, not merely some default colour.
    QCOMPARE(look.colour, colour);
}

void LinkMonitorTest::ClosedUntilListening() {
    LinkMonitor monitor(0);
    // LocalPort() is the configured port, still 0 here. ServerPort() below is the port actually
    // bound.
    QCOMPARE(monitor.LocalPort(), quint16{0});
    QCOMPARE(monitor.SocketState(), 0);
    QCOMPARE(monitor.SocketStateText().text, QString("Closed"));
    // A default-constructed monitor is configured for port 50050 without listening on it.
    QCOMPARE(LinkMonitor().LocalPort(), quint16{50050});

    monitor.Listen();
    // State 2 is Listening in the table.
    QCOMPARE(monitor.SocketState(), 2);
    // A nonzero ServerPort shows that the system assigned a real port for the configured 0.
    QVERIFY(monitor.ServerPort() != 0);
    const LinkStateLook look = monitor.SocketStateText();
    QCOMPARE(look.text, QString("Listening"));
    QCOMPARE(look.colour, std::optional(kYellow));

    monitor.Close();
    // Close returns the monitor to state 0, Closed.
    QCOMPARE(monitor.SocketState(), 0);
    // Nothing listens any more.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, monitor.ServerPort());
    // The connect must fail within kWaitMs, which shows nothing accepts connections there after
    // Close.
    QVERIFY(!peer.waitForConnected(kWaitMs));
}

void LinkMonitorTest::PeerConnectsAndSendsTwoPieces() {
    const auto monitor = ListeningMonitor();
    // Both spies are attached before the peer connects, so no emission can be missed.
    QSignalSpy pieces(monitor.get(), &LinkMonitor::TextReceived);
    QSignalSpy texts(monitor.get(), &LinkMonitor::ReceivedTextChanged);
    const auto peer = ConnectPeer(monitor->ServerPort());
    // State 7 is Connected. The monitor reaches it only after it has handled the incoming
    // connection during the poll.
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, 1000);
    const LinkStateLook look = monitor->SocketStateText();
    QCOMPARE(look.text, QString("Connected"));
    QCOMPARE(look.colour, std::optional(kGreen));

    // Each arrival gets CR LF appended before it is added to the text.
    peer->write("abc");
    QTRY_COMPARE_WITH_TIMEOUT(monitor->ReceivedText(), QString("abc\r\n"), kWaitMs);
    // The second write is sent only after the first has been seen, so the two cannot arrive in one
    // read, and the piece count stays at two.
    peer->write("def");
    QTRY_COMPARE_WITH_TIMEOUT(monitor->ReceivedText(), QString("abc\r\ndef\r\n"), kWaitMs);

    // TextReceived carries each arrival on its own, with its CR LF.
    QCOMPARE(pieces.count(), 2);
    QCOMPARE(pieces.at(0).at(0).toString(), QString("abc\r\n"));
    QCOMPARE(pieces.at(1).at(0).toString(), QString("def\r\n"));
    QCOMPARE(texts.count(), 2);
    // ReceivedTextChanged carries the whole accumulated text, so its second emission holds both
    // pieces.
    QCOMPARE(texts.at(1).at(0).toString(), QString("abc\r\ndef\r\n"));
}

// While one peer is connected, a further connect is refused outright rather than left to time out.
void LinkMonitorTest::SecondPeerIsRefused() {
    const auto monitor = ListeningMonitor();
    const auto first = ConnectPeer(monitor->ServerPort());
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, kWaitMs);

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, monitor->ServerPort());
    QVERIFY(!second.waitForConnected(kWaitMs));
    // A refusal rather than a timeout shows that nothing listens on the port while a peer is
    // connected.
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);

    // The first peer still gets through, and only it.
    first->write("first");
    QTRY_COMPARE_WITH_TIMEOUT(monitor->ReceivedText(), QString("first\r\n"), kWaitMs);
    // The refused attempt did not disturb the existing connection.
    QCOMPARE(monitor->SocketState(), 7);
}

void LinkMonitorTest::SecondPeerInBacklogIsDropped() {
    // Both handshakes complete in the system's backlog before the monitor sees either,
    // as when two peers knock at the same moment.
    const auto monitor = ListeningMonitor();
    const auto first = ConnectPeer(monitor->ServerPort());
    const auto second = ConnectPeer(monitor->ServerPort());
    // Both report connected because the system finishes the handshakes before the monitor accepts
    // either one.
    QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
    first->write("one");
    second->write("two");

    // The monitor keeps the first pending connection and closes the second, which the second peer
    // sees as UnconnectedState.
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(monitor->ReceivedText(), QString("one\r\n"), kWaitMs);
    QCOMPARE(monitor->SocketState(), 7);
    QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
    // Give a late arrival from the second peer the chance to show up; it must not.
    QTest::qWait(200);
    // Only the first peer's bytes were kept. The second peer's "two" never reached the text.
    QCOMPARE(monitor->ReceivedText(), QString("one\r\n"));
}

void LinkMonitorTest::PeerClosingRestartsListener() {
    const auto monitor = ListeningMonitor();
    const quint16 port = monitor->ServerPort();
    // ListenerRestarted is counted to show exactly when the restart happens.
    QSignalSpy restarts(monitor.get(), &LinkMonitor::ListenerRestarted);
    auto peer = ConnectPeer(port);
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, kWaitMs);
    peer->write("bye");
    // The write is queued before the disconnect, so the bytes go out before the close.
    peer->disconnectFromHost();
    // State 8 is the peer closing the connection.
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 8, kWaitMs);
    // The data sent just before the close is not lost.
    QCOMPARE(monitor->ReceivedText(), QString("bye\r\n"));
    // Until the tick handles it, the state stays as the peer left it.
    QTest::qWait(100);
    QCOMPARE(monitor->SocketState(), 8);
    QCOMPARE(restarts.count(), 0);

    // Reading the look is what acts on state 8. This read still reports the closing state in red,
    // and it restarts the listener once, as the spy count then shows.
    const LinkStateLook closing = monitor->SocketStateText();
    QCOMPARE(closing.text, QString("Peer is closing the connection"));
    QCOMPARE(closing.colour, std::optional(kRed));
    QCOMPARE(restarts.count(), 1);

    // The next read sees the new listener, and it does not restart a second time.
    const LinkStateLook next = monitor->SocketStateText();
    QCOMPARE(next.text, QString("Listening"));
    QCOMPARE(next.colour, std::optional(kYellow));
    QCOMPARE(restarts.count(), 1);
    // The restarted listener is bound to the same port as before.
    QCOMPARE(monitor->ServerPort(), port);

    const auto again = ConnectPeer(port);
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, kWaitMs);
    again->write("again");
    // The text is not cleared by the restart: the new arrival is added after the earlier one.
    QTRY_COMPARE_WITH_TIMEOUT(monitor->ReceivedText(), QString("bye\r\nagain\r\n"), kWaitMs);
}

void LinkMonitorTest::CloseWhileConnectedDisconnectsPeer() {
    const auto monitor = ListeningMonitor();
    const auto peer = ConnectPeer(monitor->ServerPort());
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, kWaitMs);
    // The spy watches the peer's side, to see the monitor drop the connection.
    QSignalSpy gone(peer.get(), &QTcpSocket::disconnected);

    monitor->Close();
    // Close moves the state to 0 at once, before the peer has noticed anything.
    QCOMPARE(monitor->SocketState(), 0);
    // The peer's disconnected signal shows that Close also closed the accepted connection.
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, kWaitMs);
    QCOMPARE(monitor->SocketStateText().text, QString("Closed"));

    // Closed means no listener either.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, monitor->ServerPort());
    QVERIFY(!late.waitForConnected(kWaitMs));

    // Listening can be switched on again.
    monitor->Listen();
    // After Close, Listen brings the monitor straight back to state 2.
    QCOMPARE(monitor->SocketState(), 2);
}

void LinkMonitorTest::PortInUseIsError() {
    QTcpServer other;
    // A QTcpServer on port 0 takes a free port, which the monitor is then told to use.
    QVERIFY(other.listen(QHostAddress::Any, 0));
    LinkMonitor monitor(other.serverPort());
    monitor.Listen();
    // Binding the taken port fails, and the monitor reports state 9, Error.
    QCOMPARE(monitor.SocketState(), 9);
    const LinkStateLook look = monitor.SocketStateText();
    QCOMPARE(look.text, QString("Error"));
    QCOMPARE(look.colour, std::optional(kRed));
    // Unlike state 8, reading the look in state 9 does not change the state.
    QCOMPARE(monitor.SocketState(), 9);

    // Once the port is free, listening again works.
    other.close();
    // Listen can be retried after an error, and it succeeds once the port is free.
    monitor.Listen();
    QCOMPARE(monitor.SocketState(), 2);
    monitor.Close();
    QCOMPARE(monitor.SocketState(), 0);
}

void LinkMonitorTest::ReceivedTextKeepsLastMebibyte() {
    const auto monitor = ListeningMonitor();
    qint64 received_bytes = 0;
    QObject::connect(monitor.get(), &LinkMonitor::TextReceived, [&](const QString& piece) {
        // Each piece is the bytes that arrived plus CR LF, so the sum of size minus 2 reaches
        // bulk_size once everything has arrived, however the stream was split.
        received_bytes += piece.size() - 2;  // less the CR LF each arrival gets
    });
    const auto peer = ConnectPeer(monitor->ServerPort());
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, kWaitMs);

    // The bulk is 4096 characters over the limit, so the kept text must be cut at its front.
    const qint64 bulk_size = LinkMonitor::kMaxReceivedText + 4096;
    peer->write(QByteArray(bulk_size, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(received_bytes, bulk_size, 5000);
    // END is written only after the whole bulk was counted, so it arrives as the last piece.
    peer->write("END");
    QTRY_VERIFY_WITH_TIMEOUT(monitor->ReceivedText().endsWith(QString("END\r\n")), kWaitMs);

    const QString& text = monitor->ReceivedText();
    // More than the limit arrived, so exactly the limit is kept, or one less when the cut
    // fell inside a CR LF pair.
    QVERIFY2(text.size() <= LinkMonitor::kMaxReceivedText,
             qPrintable(QString::number(text.size())));
    // One less than the limit occurs when the cut would leave a lone LF at the front and that LF
    // is removed too, as the next check requires.
    QVERIFY2(text.size() >= LinkMonitor::kMaxReceivedText - 1,
             qPrintable(QString::number(text.size())));
    QVERIFY(!text.startsWith(QLatin1Char('\n')));
    // Removing the last five characters drops END and its CR LF. What remains may only be the x
    // bytes and the CR LF pairs between pieces.
    const QString bulk = text.chopped(5);
    for (const QChar c : bulk) {
        QVERIFY(c == QLatin1Char('x') || c == QLatin1Char('\r') || c == QLatin1Char('\n'));
    }
}

void LinkMonitorTest::HighBytesAreWindows1252() {
    const auto monitor = ListeningMonitor();
    const auto peer = ConnectPeer(monitor->ServerPort());
    QTRY_COMPARE_WITH_TIMEOUT(monitor->SocketState(), 7, kWaitMs);

    // Windows-1252: 0x80 euro sign, 0x8A S with caron, 0x9F Y with diaeresis; from 0xA0 on
    // the byte is the Latin-1 character (no-break space, degree sign, y with diaeresis).
    peer->write(QByteArray("\x80\x8A\x9F\xA0\xB0\xFF", 6));
    // One write of six bytes gives one piece, so the expected text is the six characters followed
    // by a single CR LF.
    const QString expected = QString(QChar(0x20AC)) + QChar(0x0160) + QChar(0x0178) +
                             QChar(0x00A0) + QChar(0x00B0) + QChar(0x00FF) + "\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(monitor->ReceivedText(), expected, kWaitMs);
}

// The runner uses a core application without a GUI. The sockets need an event loop, but no
// widgets.
QTEST_GUILESS_MAIN(LinkMonitorTest)
#include "link_monitor_test.moc"
