#include "ui/main/link_panel.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "net/link_monitor.h"
#include "ui/main/main_window.h"

using kestrin::MainWindow;

namespace {

const QColor kGrey(192, 192, 192);
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);

QColor Shape2Colour(const MainWindow& window) {
    return window.ui().listener_light->palette().color(QPalette::Window);
}

}  // namespace

class LinkPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void closedWithoutAnyClick();
    void peerConnectsAndSends();
    void secondPeerIsRefused();
    void peerClosingListensAgain();
    void clearingCheck5WhileConnected();
    void portInUse();
    void receivedTextIsBounded();

  private:
    // Ticks Check5 and shows the listening state.
    void StartListening();
    quint16 Port() { return window_->link().monitor().ServerPort(); }
    // Connects `peer` and waits until the window has taken it as its peer.
    void ConnectPeer(QTcpSocket& peer);
    void Tick() { window_->link().LinkStateTick(); }
    void VerifyState(const QString& text, const QColor& colour);

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
};

void LinkPanelTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // Port 0: the system gives a free port when the listener opens.
    window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
}

void LinkPanelTest::cleanup() {
    window_.reset();
    folder_.reset();
}

void LinkPanelTest::VerifyState(const QString& text, const QColor& colour) {
    QCOMPARE(window_->ui().listener_state->text(), text);
    QCOMPARE(Shape2Colour(*window_), colour);
}

void LinkPanelTest::StartListening() {
    const MainWindow::Controls& ui = window_->ui();
    ui.listener_switch->click();
    QVERIFY(ui.listener_switch->isChecked());
    QVERIFY(ui.second_timer->isActive());
    QVERIFY(Port() != 0);
    Tick();
    VerifyState("Listening", kYellow);
}

void LinkPanelTest::ConnectPeer(QTcpSocket& peer) {
    peer.connectToHost(QHostAddress::LocalHost, Port());
    QVERIFY(peer.waitForConnected(5000));
    QTRY_COMPARE(window_->link().monitor().SocketState(), int{kestrin::kLinkConnected});
}

void LinkPanelTest::closedWithoutAnyClick() {
    const MainWindow::Controls& ui = window_->ui();
    QCOMPARE(ui.listener_state->text(), QStringLiteral("Label10"));
    QCOMPARE(Shape2Colour(*window_), kGrey);
    QVERIFY(!ui.listener_switch->isChecked());
    QVERIFY(ui.second_timer->isActive());
    QCOMPARE(ui.second_timer->interval(), 1000);
    // The running timer's first tick.
    QTRY_COMPARE_WITH_TIMEOUT(ui.listener_state->text(), QStringLiteral("Closed"), 3000);
    QCOMPARE(Shape2Colour(*window_), kGrey);
    Tick();
    VerifyState("Closed", kGrey);
}

void LinkPanelTest::peerConnectsAndSends() {
    StartListening();
    QTcpSocket peer;
    ConnectPeer(peer);
    Tick();
    VerifyState("Connected", kGreen);

    // Each arrival ends with CR LF. Text10 keeps its text as lines and gives them back joined
    // by "\n", so the CR LF pairs show as "\n"; the received text itself holds CR LF.
    peer.write("abc");
    QTRY_COMPARE(window_->ui().listener_received->toPlainText(), QStringLiteral("abc\n"));
    peer.write("def");
    QTRY_COMPARE(window_->ui().listener_received->toPlainText(), QStringLiteral("abc\ndef\n"));
    QCOMPARE(window_->link().monitor().ReceivedText(), QStringLiteral("abc\r\ndef\r\n"));

    // Every byte is one Windows-1252 character.
    peer.write("\xB0 \xE9t\xE9");
    QTRY_COMPARE(window_->ui().listener_received->toPlainText(),
                 QStringLiteral("abc\ndef\n\u00b0 \u00e9t\u00e9\n"));
}

void LinkPanelTest::secondPeerIsRefused() {
    StartListening();
    QTcpSocket first;
    ConnectPeer(first);

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, Port());
    QVERIFY(!second.waitForConnected(2000));
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);

    // The first peer is still the one connected and still heard.
    Tick();
    VerifyState("Connected", kGreen);
    first.write("still here");
    QTRY_COMPARE(window_->ui().listener_received->toPlainText(), QStringLiteral("still here\n"));
}

void LinkPanelTest::peerClosingListensAgain() {
    StartListening();
    const quint16 port = Port();
    {
        QTcpSocket peer;
        ConnectPeer(peer);
        Tick();
        VerifyState("Connected", kGreen);
        peer.disconnectFromHost();
        QTRY_COMPARE(window_->link().monitor().SocketState(), int{kestrin::kLinkPeerClosing});
    }
    // The next tick shows the closing for once and listens again, with the timer on.
    window_->ui().second_timer->stop();
    Tick();
    VerifyState("Peer is closing the connection", kRed);
    QVERIFY(window_->ui().second_timer->isActive());
    Tick();
    VerifyState("Listening", kYellow);
    QCOMPARE(Port(), port);

    // And a new peer is welcome on the same port.
    QTcpSocket again;
    ConnectPeer(again);
    Tick();
    VerifyState("Connected", kGreen);
}

void LinkPanelTest::clearingCheck5WhileConnected() {
    StartListening();
    QTcpSocket peer;
    ConnectPeer(peer);
    Tick();
    VerifyState("Connected", kGreen);

    window_->ui().listener_switch->click();
    QVERIFY(!window_->ui().listener_switch->isChecked());
    QVERIFY(!window_->ui().second_timer->isActive());
    QTRY_COMPARE(peer.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(window_->link().monitor().SocketState(), int{kestrin::kLinkClosed});

    // Without the timer nothing updates the state, whatever events come: the last one stays.
    QCoreApplication::processEvents();
    VerifyState("Connected", kGreen);
    // Nothing listens any more: a connection is refused outright.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, Port());
    QVERIFY(!late.waitForConnected(30000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void LinkPanelTest::portInUse() {
    QTcpServer other_program;
    QVERIFY(other_program.listen(QHostAddress::Any, 0));
    MainWindow window(folder_->path(), nullptr, other_program.serverPort());
    window.ui().listener_switch->click();
    window.link().LinkStateTick();
    QCOMPARE(window.ui().listener_state->text(), QStringLiteral("Error"));
    QCOMPARE(Shape2Colour(window), kRed);
}

void LinkPanelTest::receivedTextIsBounded() {
    StartListening();
    QTcpSocket peer;
    ConnectPeer(peer);

    // 1.5 MiB of numbered lines, some ending in CR LF and some in a lone CR, so the text field
    // (one line break for either) and the received text differ in length.
    constexpr qsizetype kLimit = qsizetype{1} << 20;
    QByteArray sent;
    for (qsizetype i = 0; sent.size() < kLimit + kLimit / 2; ++i) {
        sent += QByteArray::number(i).rightJustified(8, 'x') + (i % 3 == 0 ? "\r" : "\r\n");
    }
    sent += "END";
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < sent.size(); at += 64 * 1024) peer.write(sent.mid(at, 64 * 1024));
    QTRY_VERIFY_WITH_TIMEOUT(window_->link().monitor().ReceivedText().endsWith("END\r\n"), 60000);
    qInfo("1.5 MiB received and shown in %lld ms", static_cast<long long>(clock.elapsed()));

    // Text10 shows what the listener keeps, at most the last 1 MiB, the newest whole.
    const auto as_shown = [](QString text) {
        return text.replace("\r\n", "\n").replace('\r', '\n');
    };
    const QString kept = window_->link().monitor().ReceivedText();
    QVERIFY(kept.size() <= kLimit);
    QVERIFY(kept.size() > kLimit - 64 * 1024);
    QCOMPARE(window_->ui().listener_received->toPlainText(), as_shown(kept));
    const auto without_breaks = [](QString text) { return text.remove('\r').remove('\n'); };
    QVERIFY(without_breaks(QString::fromLatin1(sent))
                .endsWith(without_breaks(window_->ui().listener_received->toPlainText())));

    // Once full, every small arrival pushes out as much as it brings, and the field follows.
    for (int i = 0; i < 20; ++i) {
        const QByteArray piece = "piece " + QByteArray::number(i);
        peer.write(piece);
        QTRY_VERIFY(window_->link().monitor().ReceivedText().endsWith(piece + "\r\n"));
        QCOMPARE(window_->ui().listener_received->toPlainText(),
                 as_shown(window_->link().monitor().ReceivedText()));
    }
    QVERIFY(window_->link().monitor().ReceivedText().size() <= kLimit);
}

QTEST_MAIN(LinkPanelTest)
#include "link_panel_test.moc"
