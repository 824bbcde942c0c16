// The listener under load and against hostile peers, on real loopback sockets: a peer that
// sends as fast as it can, a thousand peers that come and go, binary garbage, a peer that
// never reads. The peers are plain blocking sockets on a thread of their own, so the test's
// event loop runs only the listener.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "net/link_monitor.h"
#include "support/loopback_peer.h"
#include "support/process_stats.h"
#include "support/qt_events.h"

using kestrin::LinkMonitor;

namespace {

constexpr int kWaitMs = 5000;
using kestrin::testing_support::FastPeer;
using kestrin::testing_support::PlainPeer;
using kestrin::testing_support::TurnProbe;

// A size from the environment (to run the full size by hand), or the default.
using kestrin::testing_support::SizeFromEnvironment;
// One figure of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 where the system has none.
using kestrin::testing_support::StatusKb;

int OpenDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

// Runs a real event loop until `done` holds or the time is up, releasing deleteLater'd
// objects on the way.
bool RunEventsUntil(const std::function<bool()>& done, int timeout_ms) {
    return kestrin::testing_support::RunEventsUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        timeout_ms);
}

void RunEventsFor(int ms) {
    RunEventsUntil([] { return false; }, ms);
}

// The stream a fast peer sends: 16-byte records, the record's number in 12 decimal digits
// and then a degree sign, a euro sign, an e acute and a bar (Windows-1252 B0 80 E9 7C), so
// every byte is known from its offset alone and no byte is a line end.
char StreamByte(qint64 offset) {
    const qint64 record = offset / 16;
    const int at = static_cast<int>(offset % 16);
    if (at < 12) {
        qint64 digits = record;
        for (int i = 11; i > at; --i) digits /= 10;
        return static_cast<char>('0' + digits % 10);
    }
    static constexpr char kTail[] = "\xB0\x80\xE9|";
    return kTail[at - 12];
}

QChar StreamChar(qint64 offset) {
    switch (static_cast<unsigned char>(StreamByte(offset))) {
        case 0xB0:
            return QChar(0x00B0);
        case 0x80:
            return QChar(0x20AC);
        case 0xE9:
            return QChar(0x00E9);
        default:
            return QLatin1Char(StreamByte(offset));
    }
}

// The characters the last `count` bytes of a stream of `total` bytes stand for.
QString StreamTail(qint64 total, qint64 count) {
    QString tail;
    tail.reserve(count);
    for (qint64 offset = total - count; offset < total; ++offset) tail += StreamChar(offset);
    return tail;
}

std::unique_ptr<LinkMonitor> ListeningMonitor() {
    auto monitor = std::make_unique<LinkMonitor>(0);
    monitor->Listen();
    return monitor;
}

// The received text without the CR LF that ends every arrival.
QString WithoutArrivalEnds(QString text) {
    return text.remove(QStringLiteral("\r\n"));
}

}  // namespace

class LinkMonitorLoadTest : public QObject {
    Q_OBJECT

  private slots:
    void FastPeerKeepsMemoryAndEventsBounded();
    void ThousandPeersComeAndGo();
    void EveryByteValueIsShown();
    void PeerThatNeverReadsBlocksNothing();
};

void LinkMonitorLoadTest::FastPeerKeepsMemoryAndEventsBounded() {
    // About 2 s here; another size by hand: KESTRIN_LISTENER_LOAD_MB=...
    const qint64 total = SizeFromEnvironment("KESTRIN_LISTENER_LOAD_MB", 100) << 20;
    const auto monitor = ListeningMonitor();
    qint64 received = 0;
    qint64 arrivals = 0;
    qint64 largest_arrival = 0;
    QObject::connect(monitor.get(), &LinkMonitor::TextReceived, [&](const QString& piece) {
        const qint64 size = piece.size() - 2;  // less the CR LF each arrival gets
        received += size;
        ++arrivals;
        largest_arrival = std::max(largest_arrival, size);
    });
    const qint64 peak_before_kb = StatusKb("VmHWM");
    const qint64 resident_before_kb = StatusKb("VmRSS");

    QElapsedTimer clock;
    clock.start();
    TurnProbe probe([&] { return received; });
    FastPeer peer(monitor->ServerPort(), total, StreamByte);
    QVERIFY(RunEventsUntil([&] { return received == total; }, 120000));
    const qint64 elapsed_ms = clock.elapsed();
    const qint64 worst_step = probe.WorstStep();
    peer.Join();
    QCOMPARE(peer.Sent(), total);
    const qint64 peak_growth_kb = StatusKb("VmHWM") - peak_before_kb;
    const qint64 resident_growth_kb = StatusKb("VmRSS") - resident_before_kb;
    qInfo(
        "%lld MB from one peer in %lld ms (%lld arrivals, largest %lld bytes); at most %lld "
        "bytes taken between two turns of the loop; peak memory grew by %lld kB, resident by "
        "%lld kB",
        static_cast<long long>(total >> 20), static_cast<long long>(elapsed_ms),
        static_cast<long long>(arrivals), static_cast<long long>(largest_arrival),
        static_cast<long long>(worst_step), static_cast<long long>(peak_growth_kb),
        static_cast<long long>(resident_growth_kb));

    // The last mebibyte is kept (one less when the cut fell inside a CR LF pair), and it is
    // exactly the end of what was sent, with the arrivals' line ends between.
    const QString& kept = monitor->ReceivedText();
    QVERIFY2(kept.size() <= LinkMonitor::kMaxReceivedText,
             qPrintable(QString::number(kept.size())));
    QVERIFY2(kept.size() >= LinkMonitor::kMaxReceivedText - 1,
             qPrintable(QString::number(kept.size())));
    QVERIFY(kept.endsWith(StreamTail(total, 16) + QStringLiteral("\r\n")));
    QVERIFY(!kept.startsWith(QLatin1Char('\n')));
    const QString bytes_kept = WithoutArrivalEnds(kept);
    QVERIFY2(bytes_kept == StreamTail(total, bytes_kept.size()), "the kept text is not the end");

    // One arrival is at most one bounded read, however much the system has buffered.
    QVERIFY2(largest_arrival <= LinkMonitor::kReadBufferBytes,
             qPrintable(QString::number(largest_arrival)));
    // The loop turns after every read: a listener that drained the socket in one go would
    // hold everything up for as long as the peer kept sending.
    QVERIFY2(worst_step <= LinkMonitor::kReadBufferBytes, qPrintable(QString::number(worst_step)));
#if !defined(__SANITIZE_ADDRESS__)  // there, freed memory stays resident in quarantine
    QVERIFY2(peak_growth_kb < 64 * 1024, qPrintable(QString::number(peak_growth_kb)));
#endif

    // The peer's close is seen, and the tick listens again.
    QVERIFY(RunEventsUntil([&] { return monitor->SocketState() == kestrin::kLinkPeerClosing; },
                           kWaitMs));
    QCOMPARE(monitor->SocketStateText().text, QStringLiteral("Peer is closing the connection"));
    QCOMPARE(monitor->SocketState(), int{kestrin::kLinkListening});
}

void LinkMonitorLoadTest::ThousandPeersComeAndGo() {
    // Each peer leaves in one of three ways; after each the tick restarts the listener, as
    // the window's timer does once a second.
    enum class Leaving {
        SendThenClose,      // sends its number, then an orderly close after being accepted
        ResetWhenAccepted,  // a reset once it is the listener's peer
        ResetBeforeAccept,  // connects and resets at once, before the listener has looked
    };
    const qint64 cycles = SizeFromEnvironment("KESTRIN_LISTENER_CYCLES", 1000);
    const auto monitor = ListeningMonitor();
    const quint16 port = monitor->ServerPort();
    // Settle Qt's own lazily opened descriptors before counting.
    RunEventsFor(50);
    const int descriptors_before = OpenDescriptors();
    QString expected_text;
    QElapsedTimer clock;
    clock.start();

    for (qint64 i = 0; i < cycles; ++i) {
        const auto leaving = static_cast<Leaving>(i % 3);
        const QString where = QStringLiteral("peer %1").arg(i);
        PlainPeer peer(port);
        QVERIFY2(peer.Connected(), qPrintable(where));
        switch (leaving) {
            case Leaving::SendThenClose: {
                const QByteArray number = "n" + QByteArray::number(i);
                QVERIFY(RunEventsUntil(
                    [&] { return monitor->SocketState() == kestrin::kLinkConnected; }, kWaitMs));
                QVERIFY(peer.SendAll(number));
                peer.Close();
                expected_text += QString::fromLatin1(number) + QStringLiteral("\r\n");
                break;
            }
            case Leaving::ResetWhenAccepted:
                QVERIFY(RunEventsUntil(
                    [&] { return monitor->SocketState() == kestrin::kLinkConnected; }, kWaitMs));
                peer.Reset();
                break;
            case Leaving::ResetBeforeAccept:
                peer.Reset();
                break;
        }
        QVERIFY2(RunEventsUntil([&] { return monitor->SocketState() == kestrin::kLinkPeerClosing; },
                                kWaitMs),
                 qPrintable(where + QStringLiteral(": state %1").arg(monitor->SocketState())));
        QCOMPARE(monitor->SocketStateText().text, QStringLiteral("Peer is closing the connection"));
        QVERIFY2(monitor->SocketState() == kestrin::kLinkListening, qPrintable(where));
    }
    const qint64 elapsed_ms = clock.elapsed();
    QCOMPARE(monitor->ServerPort(), port);
    QCOMPARE(monitor->ReceivedText(), expected_text);

    // Still listening: a last peer is heard.
    PlainPeer last(port);
    QVERIFY(last.Connected());
    QVERIFY(last.SendAll(QByteArray("last")));
    QVERIFY(RunEventsUntil(
        [&] { return monitor->ReceivedText().endsWith(QStringLiteral("last\r\n")); }, kWaitMs));
    last.Close();
    QVERIFY(RunEventsUntil([&] { return monitor->SocketState() == kestrin::kLinkPeerClosing; },
                           kWaitMs));
    monitor->SocketStateText();

    // Nothing of the gone peers is left behind: no socket objects, no descriptors.
    QVERIFY(
        RunEventsUntil([&] { return monitor->findChildren<QTcpSocket*>().isEmpty(); }, kWaitMs));
    const int descriptors_after = OpenDescriptors();
    qInfo("%lld peers came and went in %lld ms; open descriptors %d before, %d after",
          static_cast<long long>(cycles), static_cast<long long>(elapsed_ms), descriptors_before,
          descriptors_after);
    QCOMPARE(descriptors_after, descriptors_before);
}

void LinkMonitorLoadTest::EveryByteValueIsShown() {
    // Windows-1252 for 0x80..0x9F; the five bytes it leaves unassigned (81 8D 8F 90 9D) pass
    // as the C1 control of the same number. Every other byte is the character of its number.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray all_bytes;
    QString expected;
    for (int byte = 0; byte < 256; ++byte) {
        all_bytes += static_cast<char>(byte);
        expected += byte >= 0x80 && byte < 0xA0 ? QChar(kHigh[byte - 0x80]) : QChar(byte);
    }
    const auto monitor = ListeningMonitor();
    QString arrived;
    int unended_pieces = 0;
    QObject::connect(monitor.get(), &LinkMonitor::TextReceived, [&](const QString& piece) {
        if (!piece.endsWith(QStringLiteral("\r\n"))) ++unended_pieces;
        arrived += piece.chopped(2);
    });
    PlainPeer peer(monitor->ServerPort());
    QVERIFY(peer.Connected());
    // Garbage between two plain texts, and the same garbage backwards: what follows a NUL,
    // a lone CR or an unassigned byte is not lost.
    QByteArray backwards = all_bytes;
    std::reverse(backwards.begin(), backwards.end());
    QString expected_backwards = expected;
    std::reverse(expected_backwards.begin(), expected_backwards.end());
    QVERIFY(peer.SendAll("before" + all_bytes + "after" + backwards + "end"));
    const QString whole = QStringLiteral("before") + expected + QStringLiteral("after") +
                          expected_backwards + QStringLiteral("end");
    QVERIFY(RunEventsUntil([&] { return arrived.size() >= whole.size(); }, kWaitMs));
    QCOMPARE(arrived, whole);
    QCOMPARE(unended_pieces, 0);
    // The bytes hold no CR LF pair of their own, so dropping the arrivals' pairs gives them.
    QCOMPARE(WithoutArrivalEnds(monitor->ReceivedText()), whole);
}

void LinkMonitorLoadTest::PeerThatNeverReadsBlocksNothing() {
    const auto monitor = ListeningMonitor();
    const quint16 port = monitor->ServerPort();
    qint64 received = 0;
    TurnProbe probe([&] { return received; });
    QObject::connect(monitor.get(), &LinkMonitor::TextReceived,
                     [&](const QString& piece) { received += piece.size() - 2; });
    {
        PlainPeer deaf(port);
        QVERIFY(deaf.Connected());
        QVERIFY(RunEventsUntil([&] { return monitor->SocketState() == kestrin::kLinkConnected; },
                               kWaitMs));
        // More than a socket's buffers hold, so a listener that answered would have to wait.
        // Sent from a thread: a send that blocks must not hold up the listener's events.
        const QByteArray talk(4 << 20, 'z');
        std::atomic<bool> sent_all{false};
        std::thread sender([&] { sent_all = deaf.SendAll(talk); });
        const bool taken = RunEventsUntil([&] { return received == talk.size(); }, kWaitMs);
        sender.join();
        QVERIFY(sent_all);
        QVERIFY(taken);
        // Ticks come and go while it sits there; none of them waits for it: each turn of the
        // loop sees the state at once.
        const qint64 turns = probe.Turns();
        for (int tick = 0; tick < 3; ++tick) {
            QCOMPARE(monitor->SocketStateText().text, QStringLiteral("Connected"));
            QCoreApplication::processEvents();
        }
        QVERIFY(probe.Turns() >= turns + 3);
        QCOMPARE(deaf.BytesWaiting(), 0);  // the listener never sent a byte
    }
    // It closes without ever having read: the listener lets it go and listens again.
    QVERIFY(RunEventsUntil([&] { return monitor->SocketState() == kestrin::kLinkPeerClosing; },
                           kWaitMs));
    monitor->SocketStateText();
    QCOMPARE(monitor->SocketState(), int{kestrin::kLinkListening});

    // A second deaf peer, this time cut off by Close(), which does not wait for it either.
    PlainPeer deaf(port);
    QVERIFY(deaf.Connected());
    QVERIFY(deaf.SendAll(QByteArray(256 * 1024, 'y')));
    QVERIFY(
        RunEventsUntil([&] { return monitor->SocketState() == kestrin::kLinkConnected; }, kWaitMs));
    // Closed at once, though the peer has not read a byte: a close that waited for it to read
    // would never return.
    monitor->Close();
    QCOMPARE(monitor->SocketState(), int{kestrin::kLinkClosed});
    QCOMPARE(deaf.BytesWaiting(), 0);
    QVERIFY2(probe.WorstStep() <= LinkMonitor::kReadBufferBytes,
             qPrintable(QString::number(probe.WorstStep())));
}

QTEST_GUILESS_MAIN(LinkMonitorLoadTest)
#include "link_monitor_load_test.moc"
