// The window's listener controls under load, on a real loopback socket: a peer that sends
// as fast as it can, and binary garbage, while Text10 follows what the listener keeps.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "net/link_monitor.h"
#include "support/loopback_peer.h"
#include "support/process_stats.h"
#include "support/qt_events.h"
#include "ui/main/link_panel.h"
#include "ui/main/main_window.h"

using kestrin::LinkMonitor;
using kestrin::MainWindow;

namespace {

constexpr int kWaitMs = 5000;
using kestrin::testing_support::FastPeer;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::TurnProbe;

using kestrin::testing_support::SizeFromEnvironment;
using kestrin::testing_support::StatusKb;

// 16-byte records: the record's number in 12 digits, a degree sign and an e acute
// (Windows-1252 B0 E9), then " |", or a CR LF in every fifth record and "|" CR in every
// fifth but two: lines of 80 bytes, and a lone CR among them.
char TextLines(qint64 offset) {
    const qint64 record = offset / 16;
    const int at = static_cast<int>(offset % 16);
    if (at < 12) {
        qint64 digits = record;
        for (int i = 11; i > at; --i) digits /= 10;
        return static_cast<char>('0' + digits % 10);
    }
    if (at == 12) return '\xB0';
    if (at == 13) return '\xE9';
    const char* end = record % 5 == 4 ? "\r\n" : record % 5 == 2 ? "|\r" : " |";
    return end[at - 14];
}

// The same records with no line end at all: one endless line.
char OneLine(qint64 offset) {
    const char byte = TextLines(offset);
    return byte == '\r' || byte == '\n' ? '-' : byte;
}

// Text10 gives its lines back joined by "\n": a CR LF pair and a lone CR or LF are each one
// line break there.
QString AsShown(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
}

QString WithoutBreaks(QString text) {
    return text.remove('\r').remove('\n');
}

}  // namespace

class LinkPanelLoadTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void FastPeerThroughWindow_data();
    void FastPeerThroughWindow();
    void EveryByteValueInText10();

  private:
    void StartListening();
    LinkMonitor& Monitor() { return window_->link().monitor(); }
    QPlainTextEdit& Text10() { return *window_->ui().listener_received; }

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
};

void LinkPanelLoadTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void LinkPanelLoadTest::cleanup() {
    window_.reset();
    folder_.reset();
}

void LinkPanelLoadTest::StartListening() {
    window_->ui().listener_switch->click();
    QVERIFY(window_->ui().listener_switch->isChecked());
    QCOMPARE(Monitor().SocketState(), int{kestrin::kLinkListening});
}

void LinkPanelLoadTest::FastPeerThroughWindow_data() {
    QTest::addColumn<bool>("lines");
    QTest::newRow("lines of text") << true;
    QTest::newRow("one endless line") << false;
}

void LinkPanelLoadTest::FastPeerThroughWindow() {
    QFETCH(bool, lines);
    // The full 100 MB by hand: KESTRIN_PANEL_LOAD_MB=100.
    const qint64 total = SizeFromEnvironment("KESTRIN_PANEL_LOAD_MB", 8) << 20;
    const std::function<char(qint64)> stream = lines ? TextLines : OneLine;
    StartListening();
    qint64 received = 0;
    qint64 arrivals = 0;
    QObject counting;  // ends the counting with this test
    connect(&Monitor(), &LinkMonitor::TextReceived, &counting, [&](const QString& piece) {
        received += piece.size() - 2;
        ++arrivals;
    });
    const qint64 peak_before_kb = StatusKb("VmHWM");
    QElapsedTimer clock;
    clock.start();
    TurnProbe probe([&] { return received; });
    FastPeer peer(window_->link().monitor().ServerPort(), total, stream);
    QVERIFY(RunEventsUntil([&] { return received == total; }, 120000));
    const qint64 elapsed_ms = clock.elapsed();
    const qint64 worst_step = probe.WorstStep();
    peer.Join();
    QCOMPARE(peer.Sent(), total);
    const qint64 peak_growth_kb = StatusKb("VmHWM") - peak_before_kb;
    qInfo(
        "%lld MB (%s) shown in %lld ms, %lld arrivals; at most %lld bytes shown between two "
        "turns of the loop; peak memory grew by %lld kB",
        static_cast<long long>(total >> 20), lines ? "lines" : "one line",
        static_cast<long long>(elapsed_ms), static_cast<long long>(arrivals),
        static_cast<long long>(worst_step), static_cast<long long>(peak_growth_kb));

    // Text10 shows exactly what the listener keeps, and that is the end of what was sent.
    const QString kept = Monitor().ReceivedText();
    QVERIFY(kept.size() <= LinkMonitor::kMaxReceivedText);
    QVERIFY(kept.size() >= LinkMonitor::kMaxReceivedText - 1);
    const QString shown = Text10().toPlainText();
    QVERIFY2(shown == AsShown(kept), "Text10 does not show the kept text");
    QVERIFY(Text10().document()->characterCount() <= LinkMonitor::kMaxReceivedText + 1);
    // The stream's bytes B0 and E9 are the Latin-1 characters of the same number.
    QString sent_tail;
    for (qint64 offset = std::max<qint64>(0, total - 2 * LinkMonitor::kMaxReceivedText);
         offset < total; ++offset) {
        sent_tail += QChar(static_cast<uchar>(stream(offset)));
    }
    QVERIFY(WithoutBreaks(sent_tail).endsWith(WithoutBreaks(shown)));
    QVERIFY(shown.endsWith(QLatin1Char('\n')));

    // The window takes one read at a time and lets its events run in between.
    QVERIFY2(worst_step <= LinkMonitor::kReadBufferBytes, qPrintable(QString::number(worst_step)));
#if !defined(__SANITIZE_ADDRESS__)  // there, freed memory stays resident in quarantine
    QVERIFY2(peak_growth_kb < 128 * 1024, qPrintable(QString::number(peak_growth_kb)));
#endif

    // The peer's close shows at one of Timer1's ticks, and the listener listens again.
    QVERIFY(RunEventsUntil(
        [&] {
            return window_->ui().listener_state->text() ==
                   QStringLiteral("Peer is closing the connection");
        },
        kWaitMs));
    QCOMPARE(Monitor().SocketState(), int{kestrin::kLinkListening});
}

void LinkPanelLoadTest::EveryByteValueInText10() {
    // Windows-1252 for 0x80..0x9F, the unassigned bytes as the C1 control of the same number.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray sent = "before";
    QString expected = QStringLiteral("before");
    for (int byte = 0; byte < 256; ++byte) {
        sent += static_cast<char>(byte);
        expected += byte >= 0x80 && byte < 0xA0 ? QChar(kHigh[byte - 0x80]) : QChar(byte);
    }
    sent += "after";
    expected += QStringLiteral("after\r\n");
    StartListening();
    FastPeer peer(Monitor().ServerPort(), sent.size(),
                  [&sent](qint64 offset) { return sent.at(offset); });
    QVERIFY(
        RunEventsUntil([&] { return Monitor().ReceivedText().endsWith("after\r\n"); }, kWaitMs));
    peer.Join();
    QCOMPARE(Monitor().ReceivedText(), expected);
    // Text10 holds every character, NUL and no-break space included (toPlainText would show
    // the latter as a blank); its line breaks are paragraph separators.
    QString raw_expected = AsShown(expected);
    raw_expected.replace('\n', QChar::ParagraphSeparator);
    raw_expected.chop(1);  // the last line break ends the text
    QString raw = Text10().document()->toRawText();
    if (raw.endsWith(QChar::ParagraphSeparator)) raw.chop(1);
    QCOMPARE(raw, raw_expected);
}

QTEST_MAIN(LinkPanelLoadTest)
#include "link_panel_load_test.moc"
