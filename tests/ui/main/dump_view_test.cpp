// Text8's view over the dump text: the lines it shows, how it follows appends and
// replacements, wrapping and scrolling, selection and copying, and how fast a full text log's
// dump is indexed.
#include "ui/main/dump_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "model/code_page.h"
#include "model/frame_store.h"
#include "support/dump_lines.h"
#include "text_log_builder.h"
#include "ui/common/window_style.h"
#include "ui/main/dump_text_view.h"

using kestrin::DumpTextView;

namespace {

// The size of Text8 in the window (10815 x 6135 twips).
constexpr QSize kText8Size{721, 409};

// A beacon's hex line as the KISS reader writes it, 435 characters; `n` makes every line
// different.
std::string HexLine(int n) {
    std::array<std::uint8_t, 145> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(n) + i) % 256);
    }
    return kestrin::testing_support::HexGroupsText(bytes);
}

std::unique_ptr<DumpTextView> ShownView(const std::string& text) {
    auto view = std::make_unique<DumpTextView>(text);
    view->setFont(kestrin::MonoFont(8.25));
    view->resize(kText8Size);
    view->show();
    return view;
}

}  // namespace

class DumpViewTest : public QObject {
    Q_OBJECT
  private slots:
    void showsTheLinesOfTheText_data();
    void showsTheLinesOfTheText();
    void followsAppendsAndReplacements();
    void wrapsLongLinesAndScrolls();
    void selectsAndCopies();
    void indexesAFullTextLog();
};

void DumpViewTest::showsTheLinesOfTheText_data() {
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");

    QTest::newRow("empty") << QByteArray() << QString() << 1;
    // CR LF ends a line; after the last one an empty line follows, as in a text field.
    QTest::newRow("CR LF") << QByteArray("a\r\nbc\r\n") << QStringLiteral("a\nbc\n") << 3;
    // A log as read from disk may end its lines with LF or CR alone.
    QTest::newRow("LF") << QByteArray("a\nbc") << QStringLiteral("a\nbc") << 2;
    QTest::newRow("lone CR") << QByteArray("a\rbc\r") << QStringLiteral("a\nbc\n") << 3;
    QTest::newRow("empty lines") << QByteArray("\r\n\r\nx") << QStringLiteral("\n\nx") << 3;
    // Windows-1252: the degree sign, the ordinal indicator and the euro sign.
    QTest::newRow("Windows-1252") << QByteArray(
                                         "T 20.5 \xB0"
                                         "C\r\n1 \xBA"
                                         "C \x80\r\n")
                                  << QStringLiteral("T 20.5 \u00B0C\n1 \u00BAC \u20AC\n") << 3;
}

void DumpViewTest::showsTheLinesOfTheText() {
    QFETCH(QByteArray, dump);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    const std::string text = dump.toStdString();
    const auto view = ShownView(text);
    QCOMPARE(view->toPlainText(), shown);
    QCOMPARE(view->LineCount(), lines);
    // Nothing wraps here: the rows in sight are the lines, as drawn.
    QCOMPARE(view->VisibleRowTexts().join(QLatin1Char('\n')), shown);
    // Typing changes nothing: the view shows the store's text, which only loads write.
    view->setFocus();
    QTest::keyClicks(view.get(), QStringLiteral("typed"));
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    QCOMPARE(view->toPlainText(), shown);
}

void DumpViewTest::followsAppendsAndReplacements() {
    kestrin::FrameStore session;
    QTabWidget tabs;
    auto* view = new DumpTextView(session.DumpText());
    tabs.addTab(new QWidget, QStringLiteral("Telemetry"));
    tabs.addTab(view, QStringLiteral("Dump"));
    kestrin::DumpView dump(session, view, &tabs);

    // Appends after a replacement are added to what the view shows, seen or not.
    session.SetDumpText("log line\r\n");
    dump.Refresh();
    session.AppendDumpLine("#0 | hello");
    dump.Refresh();
    QCOMPARE(view->toPlainText(), QStringLiteral("log line\n#0 | hello\n"));
    QCOMPARE(view->IndexedSize(), session.DumpText().size());

    // A log that ended in a lone CR, followed by a line that begins with LF: the two make
    // one CR LF, so no empty line comes between.
    session.SetDumpText("a\r");
    dump.Refresh();
    QCOMPARE(view->LineCount(), 2);
    session.AppendDumpLine("\nb");
    dump.Refresh();
    QCOMPARE(view->toPlainText(), QStringLiteral("a\nb\n"));
    QCOMPARE(view->LineCount(), 3);

    // A shorter text replaces all that was shown; so does one of the same length.
    session.SetDumpText("x\r\n");
    dump.Refresh();
    QCOMPARE(view->toPlainText(), QStringLiteral("x\n"));
    QCOMPARE(view->LineCount(), 2);
    session.SetDumpText("y\r\n");
    dump.Refresh();
    QCOMPARE(view->toPlainText(), QStringLiteral("y\n"));

    // A text changed without telling is caught up when the tab comes forward.
    session.AppendDumpLine("z");
    tabs.setCurrentIndex(1);
    QCOMPARE(view->toPlainText(), QStringLiteral("y\nz\n"));

    // The view alone: a text that got shorter is indexed anew.
    std::string text = "first\r\nsecond\r\n";
    DumpTextView alone(text);
    text = "3rd";
    alone.ExtendIndex();
    QCOMPARE(alone.toPlainText(), QStringLiteral("3rd"));
    QCOMPARE(alone.LineCount(), 1);
}

void DumpViewTest::wrapsLongLinesAndScrolls() {
    // A capture's dump: 300 hex lines of 435 characters, each ended by CR LF.
    std::string dump;
    for (int n = 0; n < 300; ++n) dump += HexLine(n) + "\r\n";
    const auto view = ShownView(dump);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));

    const int columns = view->Columns();
    QVERIFY2(columns > 80 && columns < 435, qPrintable(QString::number(columns)));
    const int rows_per_line = (435 + columns - 1) / columns;
    // Each hex line wraps on to rows of `columns` characters; the vertical bar spans them all.
    const QStringList top = view->VisibleRowTexts();
    QVERIFY(top.size() > rows_per_line);
    QCOMPARE(top.mid(0, rows_per_line).join(QString()), QString::fromStdString(HexLine(0)));
    for (int r = 0; r + 1 < rows_per_line; ++r) QCOMPARE(top[r].size(), columns);
    QCOMPARE(view->verticalScrollBar()->maximum() + view->verticalScrollBar()->pageStep(),
             300 * rows_per_line + 1);
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY(view->verticalScrollBar()->isVisible());

    // Ctrl+End: the last row is the empty line after the last CR LF, above it the end of
    // the last hex line.
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    QStringList bottom = view->VisibleRowTexts();
    QCOMPARE(bottom.last(), QString());
    const QString last_line = QString::fromStdString(HexLine(299));
    QCOMPARE(bottom[bottom.size() - 2], last_line.mid((rows_per_line - 1) * columns));
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());

    // Ctrl+Home, then a row down and a page down.
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QCOMPARE(view->verticalScrollBar()->value(), 1);
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    QCOMPARE(view->verticalScrollBar()->value(), 1 + view->verticalScrollBar()->pageStep());
    QTest::keyClick(view.get(), Qt::Key_Up);
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->pageStep());

    // The wheel scrolls down by rows.
    const QPoint centre = view->viewport()->rect().center();
    QWheelEvent wheel(centre, view->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(view->verticalScrollBar()->value() > view->verticalScrollBar()->pageStep());

    // A narrower view lays the rows out again and keeps the line at the top in sight.
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    for (int r = 0; r < 2 * rows_per_line; ++r) QTest::keyClick(view.get(), Qt::Key_Down);
    view->resize(kText8Size.width() / 2, kText8Size.height());
    QVERIFY(view->Columns() < columns);
    const int narrow_rows = (435 + view->Columns() - 1) / view->Columns();
    QCOMPARE(view->verticalScrollBar()->value(), 2 * narrow_rows);
    QCOMPARE(view->VisibleRowTexts().first(),
             QString::fromStdString(HexLine(2)).left(view->Columns()));

    // Tabs stop every 8 columns.
    const std::string tabbed = "\tA\tBC\r\n";
    const auto tab_view = ShownView(tabbed);
    QCOMPARE(tab_view->VisibleRowTexts().first(), QStringLiteral("        A       BC"));
    QCOMPARE(tab_view->toPlainText(), QStringLiteral("\tA\tBC\n"));
}

void DumpViewTest::selectsAndCopies() {
    // Offsets: "one" 0..2, CR LF 3..4, "two \xB0" 5..9, CR LF 10..11, "three" 12..16.
    const std::string dump =
        "one\r\ntwo \xB0"
        "\r\nthree\r\n";
    const auto view = ShownView(dump);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QClipboard* clipboard = QApplication::clipboard();

    // A selection is copied as it stands, line ends as CR LF, the degree sign converted.
    view->Select(2, 10);
    QCOMPARE(view->SelectedText(), QStringLiteral("e\r\ntwo \u00B0"));
    view->Copy();
    QCOMPARE(clipboard->text(), QStringLiteral("e\r\ntwo \u00B0"));

    // Ctrl+A, Ctrl+C: everything.
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("one\r\ntwo \u00B0\r\nthree\r\n"));

    // With the mouse: from before the "n" of "one" to after the "w" of "two". The text
    // starts 4 pixels in from the view's edges; rows are a line spacing apart.
    const QFontMetricsF metrics(view->font());
    const qreal cell = metrics.horizontalAdvance(QLatin1Char('0'));
    const qreal row = std::ceil(metrics.lineSpacing());
    const QPoint from(static_cast<int>(4 + 1 * cell), static_cast<int>(4 + 0.5 * row));
    const QPoint to(static_cast<int>(4 + 3 * cell), static_cast<int>(4 + 1.5 * row));
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(view->SelectedText(), QStringLiteral("ne\r\ntwo"));
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("ne\r\ntwo"));

    // A click below the last row goes to the end; with Shift it extends the selection.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(10, kText8Size.height() - 10));
    QCOMPARE(view->SelectedText(), QStringLiteral("ne\r\ntwo \u00B0\r\nthree\r\n"));
}

void DumpViewTest::indexesAFullTextLog() {
    // A text log of 15000 blocks: about 16.8 MB in some 787,000 lines (the time it takes is
    // measured in bench/gui/dump_bench).
    const std::string dump = kestrin::textlog::SampleTextLog(15000);
    QVERIFY(dump.size() > 16'000'000);
    DumpTextView big(dump);
    big.setFont(kestrin::MonoFont(8.25));
    big.resize(kText8Size);

    const auto line_ends = std::count(dump.begin(), dump.end(), '\n');
    QCOMPARE(big.LineCount(), static_cast<int>(line_ends) + 1);
    big.ScrollToEnd();
    const QStringList bottom = big.VisibleRowTexts();
    QCOMPARE(bottom.last(), QString());  // the log ends with a line end
    const std::size_t last_start = dump.rfind('\n', dump.size() - 2) + 1;
    const std::string last_line = dump.substr(last_start, dump.size() - 2 - last_start);
    QCOMPARE(bottom[bottom.size() - 2], QString::fromStdString(kestrin::Cp1252ToUtf8(last_line)));
}

QTEST_MAIN(DumpViewTest)
#include "dump_view_test.moc"
