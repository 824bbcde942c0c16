// The window's load commands on real files: File > Open KISS File, File > Open Text File and
// LoadFiles, with the file dialog and the message box replaced by the controller's seams.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adsb/report_list.h"
#include "capture_builder.h"
#include "model/catalogue.h"
#include "support/dump_lines.h"
#include "support/qt_events.h"
#include "text_log_builder.h"
#include "ui/main/adsb_panel.h"
#include "ui/main/category_chart.h"
#include "ui/main/dump_view.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"
#include "ui/main/value_chart.h"

using kestrin::LoadController;
using kestrin::MainWindow;
namespace capture = kestrin::capture;
namespace textlog = kestrin::textlog;

namespace {

constexpr std::int32_t kStart = 1451606400;  // 2016-01-01 00:00:00
constexpr double kKnownAircraft = 0x4840D6;  // in the register as "Boeing 737"
const QColor kYellow(255, 255, 192);

// `count` beacons in a capture. Beacon k (from 0) carries Out Curr #1 = first_value + k,
// Boost Conv Volt #1 = (first_value + k) / 1000 V, timestamp and position time
// kStart + first_second + k, and the aircraft address `icao`.
std::string Beacons(int first_value, int count, int first_second, double icao = kKnownAircraft) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        capture::BeaconFields fields;
        fields.timestamp_s = kStart + first_second + k;
        fields.position_time_s = fields.timestamp_s;
        fields.values[0] = (first_value + k) / 1000.0;
        fields.values[4] = first_value + k;
        fields.values[kestrin::kIcaoAddressIndex] = icao;
        bytes += capture::KissFrame(capture::MakeBeacon(fields));
    }
    return bytes;
}

// A text log of `count` blocks; block k carries Out Curr #1 = first_value + k and the
// timestamp 2019-03-14 10:15:0k.
std::string Log(int first_value, int count, textlog::LineEnd end = textlog::LineEnd::CrLf) {
    textlog::TextLogBuilder log(end);
    log.Line("KESTRIN beacon log");
    for (int k = 0; k < count; ++k) {
        textlog::BeaconBlock block;
        block.timestamp = "2019-03-14 10:15:0" + std::to_string(k);
        block.position_time = block.timestamp;
        block.values[4] = first_value + k;
        block.values[kestrin::kIcaoAddressIndex] = kKnownAircraft;
        log.Block(block);
    }
    return log.Text();
}

// The hexadecimal dump line of a beacon, CR LF included.
std::string HexLine(const capture::BeaconBytes& beacon) {
    return kestrin::testing_support::HexGroupsText(beacon) + "\r\n";
}

// The type summary after a load that counted only beacons of type 1 0.
QString KissSummary(int frame_count) {
    return QStringLiteral(
               "Beacon 1 0: %1 | Beacon 1 1:  | \n"
               "Beacon 4 0:  | Beacon 4 1:  | Beacon 4 2:  | \n"
               "Beacon 4 3:  | Beacon 4 4:  | Beacon 4 5: 0")
        .arg(frame_count);
}

QString TimeSpan(const QString& first, const QString& last) {
    return QStringLiteral("time span: %1  -> %2 ").arg(first, last);
}

// A dump text as the dump view shows it: its CR LF line ends as line breaks.
QString Viewed(const std::string& dump) {
    return QString::fromLatin1(dump).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

// How many of this process's open files lie in `folder`.
int OpenFilesIn(const QString& folder) {
    const std::string prefix = QDir(folder).canonicalPath().toStdString();
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(prefix, 0) == 0) ++open;
    }
    return open;
}

// Runs `step` each time the window processes its events, until it returns false: a queued
// call that queues itself again is delivered once per pass.
void EachPass(QObject* context, std::function<bool()> step) {
    QMetaObject::invokeMethod(
        context,
        [context, step] {
            if (step()) EachPass(context, step);
        },
        Qt::QueuedConnection);
}

// Runs `action` once, from the event processing of the first beacon at which the store
// holds at least `frames` frames.
void WhenCounted(MainWindow& window, int frames, std::function<void()> action) {
    EachPass(&window, [&window, frames, action] {
        if (window.session().store().FrameCount() < frames) return true;
        action();
        return false;
    });
}

using kestrin::testing_support::FlushDeletes;

}  // namespace

class LoadTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void filesLoadInPathOrder();
    void oneFileUsedAsReturned();
    void kissAfterTextLog();
    void lfOnlyLogStaysUntouched();
    void loadWithoutFrames_data();
    void loadWithoutFrames();
    void mixedLineEndsAreTold();
    void browserDisabledBeforeAnyLoad();
    void storeLimitIsTold();
    void sameCaptureTwice();
    void tooManyFiles_data();
    void tooManyFiles();
    void cancelLosesNothing();
    void unreadableFileEndsTheLoad_data();
    void unreadableFileEndsTheLoad();
    void loadDuringLoadIsIgnored();
    void closingDuringLoadEndsIt();
    void loadKeepsBrowserAndSelection();
    void loadFilesByExtension();
    void droppedFilesAreLoaded();
    void countWrittenOncePerFrameAndAtFileEnd();
    void eventsProcessedPerBeacon();
    void paintsCoalesceToScreenFrames();
    void dumpViewFollowsItsTab();

  private:
    QString Write(const QString& name, const std::string& bytes);
    // The dialog will return `paths` (none: cancel) for the next command.
    void Choose(std::optional<QStringList> paths) { selection_ = std::move(paths); }
    const MainWindow::Controls& ui() const { return window_->ui(); }
    LoadController& load() { return window_->load(); }

    std::unique_ptr<QTemporaryDir> program_;
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<MainWindow> window_;
    std::optional<QStringList> selection_;
    int dialogs_ = 0;
    QStringList messages_;
};

void LoadTest::init() {
    program_ = std::make_unique<QTemporaryDir>();
    data_ = std::make_unique<QTemporaryDir>();
    QVERIFY(program_->isValid() && data_->isValid());
    QFile register_file(program_->filePath(QStringLiteral("aircraft_db.csv")));
    QVERIFY(register_file.open(QIODevice::WriteOnly));
    register_file.write(
        "icao24,registration,model,make,type\r\n0x4840D6,PH-BXA,B738,Boeing,737\r\n");
    register_file.close();

    window_ = std::make_unique<MainWindow>(program_->path(), nullptr, 0);
    selection_.reset();
    dialogs_ = 0;
    messages_.clear();
    load().SetFileChooser([this](kestrin::InputFormat) {
        ++dialogs_;
        return selection_;
    });
    load().SetMessageShower([this](const QString& text) { messages_ << text; });
}

void LoadTest::cleanup() {
    window_.reset();
    FlushDeletes();
    data_.reset();
    program_.reset();
}

QString LoadTest::Write(const QString& name, const std::string& bytes) {
    const QString path = data_->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

void LoadTest::filesLoadInPathOrder() {
    // Sorted without regard to case: a < B < c (a case-sensitive order would put B first).
    const QString a = Write(QStringLiteral("a.kss"), Beacons(100, 1, 0));
    const QString b = Write(QStringLiteral("B.kss"), Beacons(200, 2, 10));
    const QString c = Write(QStringLiteral("c.kss"), Beacons(300, 3, 20));

    // What each file's refresh left, read when the next file's path reaches the status line.
    struct Seen {
        QString status, summary, span;
        int frames, maximum;
    };
    QList<Seen> seen;
    connect(ui().status_line, &QLineEdit::textChanged, this, [&](const QString& status) {
        seen << Seen{status, ui().type_summary->toPlainText(), ui().time_span->text(),
                     window_->session().store().FrameCount(), ui().browser->maximum()};
    });

    Choose(QStringList{c, b, a});
    ui().open_kiss_file->trigger();

    QCOMPARE(dialogs_, 1);
    QCOMPARE(Items(ui().input_list), (QStringList{a, b, c}));
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[0].status, a);
    QCOMPARE(seen[0].frames, 0);
    QCOMPARE(seen[1].status, b);
    QCOMPARE(seen[1].frames, 1);
    QCOMPARE(seen[1].maximum, 1);
    QCOMPARE(seen[1].summary, KissSummary(1));
    QCOMPARE(seen[1].span, TimeSpan("2016-01-01 00:00:00", "2016-01-01 00:00:00"));
    QCOMPARE(seen[2].status, c);
    QCOMPARE(seen[2].frames, 3);
    QCOMPARE(seen[2].maximum, 3);
    QCOMPARE(seen[2].summary, KissSummary(3));
    QCOMPARE(seen[2].span, TimeSpan("2016-01-01 00:00:00", "2016-01-01 00:00:11"));

    // FrameCount ran on through the files, in path order.
    const kestrin::FrameStore& session = window_->session().store();
    QCOMPARE(session.FrameCount(), 6);
    const double out_curr_1[] = {100, 200, 201, 300, 301, 302};
    for (int n = 1; n <= 6; ++n) QCOMPARE(session.Record(n).Values[4], out_curr_1[n - 1]);
    QCOMPARE(ui().type_summary->toPlainText(), KissSummary(6));
    QCOMPARE(ui().time_span->text(), TimeSpan("2016-01-01 00:00:00", "2016-01-01 00:00:22"));
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#1 / 6"));
    QCOMPARE(ui().browser->maximum(), 6);
    QCOMPARE(ui().status_line->text(), c);
    QCOMPARE(load().CurrentFile(), c);
    QCOMPARE(ui().report_count->text(), QStringLiteral("6 | 6"));
    // Frame 1 in the fields, value 0 charted.
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("100"));
    QCOMPARE(ui().timestamp->text(), QStringLiteral("2016-01-01 00:00:00"));
    QCOMPARE(ui().chart_frame->title(), QStringLiteral("Boost Conv Volt #1 (V)"));
    const kestrin::CategoryChart& chart = ui().chart->Chart();
    QCOMPARE(chart.RowCount(), 6);
    QCOMPARE(chart.RowData(6), 0.302);
    QCOMPARE(chart.RowLabelAt(6), QStringLiteral("00:00:22"));
    QCOMPARE(OpenFilesIn(data_->path()), 0);
}

void LoadTest::oneFileUsedAsReturned() {
    // A single path is used exactly as the dialog returns it, even through a detour.
    const QString path = Write(QStringLiteral("pass.kss"), Beacons(1, 2, 0));
    const QString returned = data_->path() + QStringLiteral("/./pass.kss");
    Choose(QStringList{returned});
    ui().open_kiss_file->trigger();
    QCOMPARE(Items(ui().input_list), QStringList{returned});
    QCOMPARE(load().CurrentFile(), returned);
    QCOMPARE(window_->CurrentFile(), returned);
    QCOMPARE(window_->session().store().FrameCount(), 2);
}

void LoadTest::kissAfterTextLog() {
    const std::string log = Log(7, 2);
    const QString log_path = Write(QStringLiteral("pass.txt"), log);
    capture::BeaconFields fields;
    fields.timestamp_s = kStart;
    fields.values[4] = 42;
    const capture::BeaconBytes beacon = capture::MakeBeacon(fields);
    const QString kss =
        Write(QStringLiteral("pass.kss"),
              capture::KissMessageFrame("KESTRIN hello orbit") + capture::KissFrame(beacon));

    ui().hidden_text->setPlainText(QStringLiteral("left over"));
    Choose(QStringList{log_path});
    ui().open_text_file->trigger();
    QVERIFY(ui().hidden_text->toPlainText().isEmpty());
    QCOMPARE(window_->session().store().FrameCount(), 2);
    QCOMPARE(window_->session().store().DumpText(), log);

    Choose(QStringList{kss});
    ui().open_kiss_file->trigger();
    // The log's text, then the message line (no beacon counted yet: #0) and the hex line.
    const std::string dump = log + "#0 | KESTRIN hello orbit\r\n" + HexLine(beacon);
    QCOMPARE(window_->session().store().DumpText(), dump);
    QCOMPARE(window_->session().store().FrameCount(), 1);
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("42"));

    ui().tabs->setCurrentIndex(2);
    QCOMPARE(ui().dump_text->toPlainText(), Viewed(dump));
}

void LoadTest::lfOnlyLogStaysUntouched() {
    const std::string log = Log(7, 2, textlog::LineEnd::Lf);
    const QString path = Write(QStringLiteral("lf.txt"), log);
    Choose(QStringList{path});
    ui().open_text_file->trigger();

    // Read as if every LF were CR LF, and never written back.
    QCOMPARE(window_->session().store().FrameCount(), 2);
    QCOMPARE(window_->session().store().Record(2).Values[4], 8.0);
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("7"));
    QCOMPARE(ui().timestamp->text(), QStringLiteral("2019-03-14 10:15:00"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), log);
    QCOMPARE(window_->session().store().DumpText(), log);
}

void LoadTest::loadWithoutFrames_data() {
    QTest::addColumn<bool>("kiss");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("summary");
    QTest::newRow("empty capture") << true << QByteArray() << KissSummary(0);
    QTest::newRow("capture of a message frame")
        << true << QByteArray::fromStdString(capture::KissMessageFrame("only a message here"))
        << KissSummary(0);
    // Announcements are counted even without a single beacon block.
    QTest::newRow("log without blocks")
        << false << QByteArray("Beacon type 4 2: not decoded\r\nnothing else\r\n")
        << QStringLiteral(
               "Beacon 1 0: 0 | Beacon 1 1:  | \n"
               "Beacon 4 0:  | Beacon 4 1:  | Beacon 4 2: 1 | \n"
               "Beacon 4 3:  | Beacon 4 4:  | Beacon 4 5: 0");
}

void LoadTest::loadWithoutFrames() {
    QFETCH(bool, kiss);
    QFETCH(QByteArray, contents);
    QFETCH(QString, summary);
    const QString none = Write(kiss ? QStringLiteral("none.kss") : QStringLiteral("none.txt"),
                               contents.toStdString());
    QAction* open = kiss ? ui().open_kiss_file : ui().open_text_file;

    // Nothing shown yet: the empty store is shown, and its counters.
    Choose(QStringList{none});
    open->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 0);
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#0 / 0"));
    QVERIFY(!ui().browser->isEnabled());
    QCOMPARE(ui().type_summary->toPlainText(), summary);
    QCOMPARE(ui().status_line->text(), none + ": no beacons found");
    // No record: empty fields, not the zeros of a beacon that never came.
    for (const kestrin::ValueRow& row : ui().rows) QVERIFY(row.field->text().isEmpty());
    QVERIFY(ui().timestamp->text().isEmpty());
    QVERIFY(ui().position_time->text().isEmpty());
    // Value 0 charted over no rows.
    QCOMPARE(ui().chart_frame->title(), QStringLiteral("Boost Conv Volt #1 (V)"));
    QCOMPARE(ui().chart->Chart().RowCount(), 0);

    // Records shown: a load without beacons keeps them, and all that shows them.
    const QString first = Write(QStringLiteral("first.kss"), Beacons(1, 5, 0));
    Choose(QStringList{first});
    ui().open_kiss_file->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 5);
    ui().browser->setValue(3);
    const QString values = ui().rows[4].field->text();
    const QString first_summary = ui().type_summary->toPlainText();
    const std::string dump = window_->session().store().DumpText();
    QVERIFY(!values.isEmpty());

    Choose(QStringList{none});
    open->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 5);
    QCOMPARE(ui().status_line->text(), none + ": no beacons found; the records shown are kept");
    QCOMPARE(load().CurrentFile(), first);
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#3 / 5"));
    QVERIFY(ui().browser->isEnabled());
    QCOMPARE(ui().rows[4].field->text(), values);
    QVERIFY(!ui().timestamp->text().isEmpty());
    QCOMPARE(ui().type_summary->toPlainText(), first_summary);
    QCOMPARE(window_->session().store().DumpText(), dump);
    QCOMPARE(ui().chart->Chart().RowCount(), 5);
    QCOMPARE(window_->adsb().reports().size(), std::size_t{5});
    QCOMPARE(ui().time_span->text(), TimeSpan("2016-01-01 00:00:00", "2016-01-01 00:00:04"));

    // A load with frames replaces them as ever.
    Choose(QStringList{Write(QStringLiteral("again.kss"), Beacons(1, 2, 0))});
    ui().open_kiss_file->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 2);
    QCOMPARE(ui().browser->maximum(), 2);
}

void LoadTest::mixedLineEndsAreTold() {
    std::string log = Log(1, 3);
    // The CR LF that ends editor line 10, in the first block, becomes a lone LF.
    std::size_t at = 0;
    for (int line = 1; line < 10; ++line) at = log.find('\n', at) + 1;
    log.erase(log.find("\r\n", at), 1);
    const QString mixed = Write(QStringLiteral("mixed.txt"), log);
    Choose(QStringList{mixed});
    ui().open_text_file->trigger();

    const std::optional<kestrin::MixedLineEnds> found = kestrin::FindMixedLineEnds(log);
    QVERIFY(found.has_value());
    const QString told = mixed + QStringLiteral(
                                     ", line %1: a line ends in LF alone among CR LF "
                                     "lines; %2 records may be wrong")
                                     .arg(found->line)
                                     .arg(found->records);
    bool warned = false;
    for (const kestrin::Message& message : window_->Messages().Messages()) {
        if (QString::fromStdString(message.text) == told) {
            warned = message.level == kestrin::MessageLevel::Warning;
        }
    }
    QVERIFY2(warned, qPrintable(told));
    QCOMPARE(found->line, std::size_t{10});

    // A clean log says nothing of line ends.
    const std::size_t before = window_->Messages().size();
    Choose(QStringList{Write(QStringLiteral("clean.txt"), Log(1, 3))});
    ui().open_text_file->trigger();
    for (std::size_t i = before; i < window_->Messages().size(); ++i) {
        QVERIFY(!QString::fromStdString(window_->Messages().Messages()[i].text)
                     .contains(QStringLiteral("LF alone")));
    }
    // The next file dialog opens in the folder these files came from.
    QCOMPARE(load().LastFolder(), QFileInfo(mixed).absolutePath());
}

void LoadTest::browserDisabledBeforeAnyLoad() {
    QVERIFY(!ui().browser->isEnabled());
    QTest::mouseClick(ui().browser, Qt::LeftButton, {}, QPoint(ui().browser->width() - 3, 5));
    QCOMPARE(ui().browser->value(), 1);
    QVERIFY(ui().frame_counter->text().isEmpty());
    for (const kestrin::ValueRow& row : ui().rows) QVERIFY(row.field->text().isEmpty());
}

void LoadTest::storeLimitIsTold() {
    // One file beyond the store's 15000, then a second that adds more.
    const std::string many = capture::MakeCapture(15100, 2);
    Choose(QStringList{Write(QStringLiteral("a.kss"), many),
                       Write(QStringLiteral("b.kss"), Beacons(1, 5, 0))});
    ui().open_kiss_file->trigger();

    QCOMPARE(window_->session().store().FrameCount(), 15105);
    // The archive (on unless the settings say no) keeps them all.
    QCOMPARE(ui().status_line->text(),
             QStringLiteral("15000 of 15105 beacons kept: a load holds at most 15000; the archive "
                            "holds all 15105"));
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#1 / 15000"));

    // A load within the store says nothing of it.
    Choose(QStringList{Write(QStringLiteral("c.kss"), Beacons(1, 5, 0))});
    ui().open_kiss_file->trigger();
    QCOMPARE(ui().status_line->text(), data_->filePath(QStringLiteral("c.kss")));
}

void LoadTest::sameCaptureTwice() {
    // A known aircraft, address 0 (no row) and an address the register does not know.
    const QString path = Write(QStringLiteral("pass.kss"),
                               Beacons(1, 1, 0) + Beacons(2, 1, 1, 0) + Beacons(3, 1, 2, 0xABC));
    Choose(QStringList{path});
    ui().open_kiss_file->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 3);
    QCOMPARE(ui().report_count->text(), QStringLiteral("3 | 2"));

    ui().open_kiss_file->trigger();
    QCOMPARE(dialogs_, 2);
    QCOMPARE(window_->session().store().FrameCount(), 3);
    QCOMPARE(ui().report_count->text(), QStringLiteral("3 | 4"));
    const kestrin::AdsbReportList& rows = window_->adsb().reports();
    QCOMPARE(rows.size(), std::size_t{4});
    // Latitude and longitude fitted to 10 characters, the altitude to 5, the address to 6.
    const QString zeros =
        QStringLiteral("%1 | %2 | %3")
            .arg(QStringLiteral("0").leftJustified(10), QStringLiteral("0").leftJustified(10),
                 QStringLiteral("0").leftJustified(5));
    const std::string known =
        QStringLiteral("2016-01-01 00:00:00 | 4840D6 | %1 | Boeing 737").arg(zeros).toStdString();
    const std::string unknown =
        QStringLiteral("2016-01-01 00:00:02 | ABC    | %1 |  ").arg(zeros).toStdString();
    QCOMPARE(rows[0], known);
    QCOMPARE(rows[1], known);
    QCOMPARE(rows[2], unknown);
    QCOMPARE(rows[3], unknown);
}

void LoadTest::tooManyFiles_data() {
    QTest::addColumn<int>("length");  // of the text the dialog returns
    QTest::addColumn<bool>("fits");
    QTest::newRow("2047 characters fit the buffer") << 2047 << true;
    QTest::newRow("2048 characters do not") << 2048 << false;
    QTest::newRow("far too many") << 4000 << false;
}

void LoadTest::tooManyFiles() {
    QFETCH(int, length);
    QFETCH(bool, fits);

    const QString previous = Write(QStringLiteral("previous.kss"), Beacons(1, 4, 0));
    Choose(QStringList{previous});
    ui().open_kiss_file->trigger();
    const QString summary = ui().type_summary->toPlainText();
    QCOMPARE(summary, KissSummary(4));

    // The dialog returns the folder, then NUL and a name per file: names of 20 characters
    // and a last one that makes up the length.
    const QString folder = data_->path();
    QStringList paths;
    int text_length = static_cast<int>(folder.size());
    for (int i = 0; length - text_length > 2 * 21; ++i) {
        paths << folder + "/" + QStringLiteral("f%1.kss").arg(i, 15, 10, QChar('0'));
        text_length += 21;
    }
    const int last_name = length - text_length - 1;
    paths << folder + "/" + QString(last_name - 4, QChar('z')) + ".kss";
    for (const QString& path : paths) QVERIFY(!Write(QFileInfo(path).fileName(), {}).isEmpty());
    QCOMPARE(LoadController::SelectionText(paths).size(), length);

    const QString counter = ui().frame_counter->text();
    Choose(paths);
    ui().open_kiss_file->trigger();

    if (fits) {
        // Every file is read; none holds a beacon, so the previous load's records stay.
        QVERIFY(messages_.isEmpty());
        QCOMPARE(ui().input_list->count(), paths.size());
        QCOMPARE(ui().status_line->text(),
                 paths.back() + ": no beacons found; the records shown are kept");
        QCOMPARE(ui().type_summary->toPlainText(), KissSummary(4));
        return;
    }
    QCOMPARE(messages_,
             QStringList{QString::fromUtf8("Es wurden zu viele Dateien ausgew\u00e4hlt!")});
    // Nothing is reset, loaded or refreshed: the previous load stays as it was.
    QCOMPARE(window_->session().store().FrameCount(), 4);
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("1"));
    QCOMPARE(Items(ui().input_list), QStringList{previous});
    QCOMPARE(load().CurrentFile(), previous);
    QCOMPARE(ui().type_summary->toPlainText(), summary);
    QCOMPARE(ui().frame_counter->text(), counter);
}

void LoadTest::cancelLosesNothing() {
    const QString previous = Write(QStringLiteral("previous.kss"), Beacons(1, 3, 0));
    Choose(QStringList{previous});
    ui().open_kiss_file->trigger();
    ui().browser->setValue(2);
    ui().rows[4].selector->click();
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("2"));
    ui().hidden_text->setPlainText(QStringLiteral("left over"));
    const QString counter = ui().frame_counter->text();
    const QString status = ui().status_line->text();
    const QString label9 = ui().report_count->text();
    const QString title = ui().chart_frame->title();

    for (QAction* command : {ui().open_kiss_file, ui().open_text_file}) {
        Choose(std::nullopt);
        command->trigger();

        QVERIFY(messages_.isEmpty());
        // The session and every display are as they were.
        QCOMPARE(window_->session().store().FrameCount(), 3);
        QCOMPARE(window_->session().store().Record(3).Values[4], 3.0);
        QCOMPARE(ui().rows[4].field->text(), QStringLiteral("2"));
        QCOMPARE(ui().timestamp->text(), QStringLiteral("2016-01-01 00:00:01"));
        QCOMPARE(ui().frame_counter->text(), counter);
        QCOMPARE(ui().status_line->text(), status);
        QCOMPARE(ui().chart_frame->title(), title);
        QCOMPARE(ui().chart->Chart().RowCount(), 3);
        QCOMPARE(ui().hidden_text->toPlainText(), QStringLiteral("left over"));
        QCOMPARE(Items(ui().input_list), QStringList{previous});
        QCOMPARE(load().CurrentFile(), previous);
        QCOMPARE(ui().type_summary->toPlainText(), KissSummary(3));
        QCOMPARE(ui().report_count->text(), label9);
        QCOMPARE(window_->adsb().reports().size(), std::size_t{3});
    }
    QCOMPARE(dialogs_, 3);
}

void LoadTest::unreadableFileEndsTheLoad_data() {
    QTest::addColumn<bool>("kiss");
    QTest::addColumn<bool>("directory");  // else missing
    QTest::addColumn<int>("error");
    QTest::newRow("missing capture") << true << false << ENOENT;
    QTest::newRow("missing log") << false << false << ENOENT;
    QTest::newRow("log that is a folder") << false << true << EISDIR;
}

void LoadTest::unreadableFileEndsTheLoad() {
    QFETCH(bool, kiss);
    QFETCH(bool, directory);
    QFETCH(int, error);

    const QString ext = kiss ? QStringLiteral(".kss") : QStringLiteral(".txt");
    const auto contents = [kiss](int first_value, int count) {
        return kiss ? Beacons(first_value, count, 0) : Log(first_value, count);
    };
    const QString a = Write("a" + ext, contents(1, 2));
    const QString b = data_->filePath("b" + ext);
    if (directory) QVERIFY(QDir(data_->path()).mkdir("b" + ext));
    const QString c = Write("c" + ext, contents(50, 1));

    Choose(QStringList{c, b, a});
    (kiss ? ui().open_kiss_file : ui().open_text_file)->trigger();

    // a is loaded and refreshed, b ends the load, c is not read.
    QCOMPARE(window_->session().store().FrameCount(), 2);
    QCOMPARE(ui().status_line->text(), b + ": " + QString::fromLocal8Bit(std::strerror(error)));
    QCOMPARE(load().CurrentFile(), b);
    QCOMPARE(Items(ui().input_list), (QStringList{a, b, c}));
    QCOMPARE(ui().browser->maximum(), 2);
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#1 / 2"));
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("1"));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!load().IsLoading());
    QCOMPARE(OpenFilesIn(data_->path()), 0);

    // A load whose first file fails shows the empty store, not the previous load.
    Choose(QStringList{b});
    (kiss ? ui().open_kiss_file : ui().open_text_file)->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 0);
    QCOMPARE(ui().status_line->text(), b + ": " + QString::fromLocal8Bit(std::strerror(error)));
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#0 / 0"));
    QVERIFY(!ui().browser->isEnabled());
    QVERIFY(ui().rows[4].field->text().isEmpty());
    QCOMPARE(ui().chart->Chart().RowCount(), 0);
    QCOMPARE(ui().type_summary->toPlainText().section(' ', 0, 3), QStringLiteral("Beacon 1 0: 0"));

    // The next load is not hindered.
    Choose(QStringList{c});
    (kiss ? ui().open_kiss_file : ui().open_text_file)->trigger();
    QCOMPARE(window_->session().store().FrameCount(), 1);
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("50"));
}

void LoadTest::loadDuringLoadIsIgnored() {
    const QString path = Write(QStringLiteral("long.kss"), Beacons(1, 300, 0));
    const QString other = Write(QStringLiteral("other.txt"), Log(900, 2));
    bool fired = false;
    bool loading_then = false;
    WhenCounted(*window_, 10, [&] {
        fired = true;
        loading_then = load().IsLoading();
        Choose(QStringList{other});
        ui().open_kiss_file->trigger();
        ui().open_text_file->trigger();
        load().LoadPaths({other});
    });

    Choose(QStringList{path});
    ui().open_kiss_file->trigger();

    QVERIFY(fired);
    QVERIFY(loading_then);
    QCOMPARE(dialogs_, 1);
    QCOMPARE(window_->session().store().FrameCount(), 300);
    QCOMPARE(window_->session().store().Record(300).Values[4], 300.0);
    QCOMPARE(Items(ui().input_list), QStringList{path});
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("1"));
    QCOMPARE(ui().report_count->text(), QStringLiteral("300 | 300"));
    QVERIFY(!load().IsLoading());

    // Once the load is over a new one runs again.
    load().LoadPaths({other});
    QCOMPARE(window_->session().store().FrameCount(), 2);
}

void LoadTest::closingDuringLoadEndsIt() {
    const QString first = Write(QStringLiteral("a.kss"), Beacons(1, 3000, 0));
    const QString second = Write(QStringLiteral("b.kss"), Beacons(5000, 10, 0));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    int closed_at = -1;
    WhenCounted(*window_, 100, [this, &closed_at] {
        QTimer::singleShot(0, window_.get(), [this, &closed_at] {
            closed_at = window_->session().store().FrameCount();
            window_->close();
        });
    });

    Choose(QStringList{second, first});
    ui().open_kiss_file->trigger();

    // The load ended at the beacon after the close, within the first file.
    QVERIFY(!window_->isVisible());
    QVERIFY(!load().IsLoading());
    QVERIFY(closed_at >= 100 && closed_at < 3000);
    const int frames = window_->session().store().FrameCount();
    QVERIFY2(frames >= closed_at && frames <= closed_at + 1,
             qPrintable(QStringLiteral("closed at %1, ended at %2").arg(closed_at).arg(frames)));
    QCOMPARE(load().CurrentFile(), first);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(OpenFilesIn(data_->path()), 0);
}

void LoadTest::loadKeepsBrowserAndSelection() {
    Choose(QStringList{Write(QStringLiteral("first.kss"), Beacons(1, 100, 0))});
    ui().open_kiss_file->trigger();
    ui().browser->setValue(57);
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#57 / 100"));
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("57"));
    ui().rows[12].selector->click();
    QCOMPARE(window_->SelectedValue(), 12);
    QCOMPARE(ui().chart_frame->title(), QStringLiteral("In Curr #2 (mA)"));

    Choose(QStringList{Write(QStringLiteral("second.kss"), Beacons(201, 100, 1000))});
    ui().open_kiss_file->trigger();

    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#57 / 100"));
    QCOMPARE(ui().browser->value(), 57);
    QCOMPARE(ui().rows[4].field->text(), QStringLiteral("201"));
    QCOMPARE(ui().timestamp->text(), QStringLiteral("2016-01-01 00:16:40"));
    // The chosen value stays chosen and is charted over the new load.
    QCOMPARE(ui().chart_frame->title(), QStringLiteral("In Curr #2 (mA)"));
    const kestrin::CategoryChart& chart = ui().chart->Chart();
    const kestrin::FrameStore& store = window_->session().store();
    QCOMPARE(chart.RowCount(), 100);
    QCOMPARE(chart.RowData(1), store.Record(1).Values[12]);
    QCOMPARE(chart.RowData(100), store.Record(100).Values[12]);
    QVERIFY(ui().rows[12].selector->isChecked());
    QCOMPARE(window_->SelectedValue(), 12);
    QCOMPARE(ui().rows[12].field->palette().color(QPalette::Base), kYellow);
}

void LoadTest::loadFilesByExtension() {
    // Command-line and dropped files: ".kss" in any case is a capture, the rest text logs.
    const std::string log = Log(10, 2);
    const QString x = Write(QStringLiteral("x.txt"), log);
    const QString y = Write(QStringLiteral("Y.KSS"), Beacons(20, 1, 100));
    const QString z = Write(QStringLiteral("z.kss"), Beacons(30, 1, 200));
    const QString w = Write(QStringLiteral("w.log"), Log(40, 1));

    load().LoadPaths({z, y, x, w});

    QCOMPARE(dialogs_, 0);
    QCOMPARE(Items(ui().input_list), (QStringList{w, x, y, z}));
    QCOMPARE(load().CurrentFile(), z);
    const kestrin::FrameStore& session = window_->session().store();
    QCOMPARE(session.FrameCount(), 5);
    const double out_curr_1[] = {40, 10, 11, 20, 30};
    for (int n = 1; n <= 5; ++n) QCOMPARE(session.Record(n).Values[4], out_curr_1[n - 1]);
    // The last log's text, then the two captures' hexadecimal lines.
    const std::string& dump = session.DumpText();
    QVERIFY(dump.rfind(log, 0) == 0);
    QCOMPARE(std::count(dump.begin() + static_cast<std::ptrdiff_t>(log.size()), dump.end(), '\n'),
             2);
    QCOMPARE(ui().frame_counter->text(), QStringLiteral("#1 / 5"));
}

void LoadTest::droppedFilesAreLoaded() {
    // Files dropped on the window load as if chosen, once the drop itself is over.
    const QString b = Write(QStringLiteral("b.kss"), Beacons(30, 2, 200));
    const QString a = Write(QStringLiteral("a.kss"), Beacons(20, 1, 100));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    const QPoint inside = window_->rect().center();
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    QTRY_COMPARE(window_->session().store().FrameCount(), 3);
    QCOMPARE(Items(ui().input_list), (QStringList{a, b}));
    QCOMPARE(window_->session().store().Record(1).Values[4], 20.0);
    QCOMPARE(dialogs_, 0);
}

void LoadTest::countWrittenOncePerFrameAndAtFileEnd() {
    const QString a = Write(QStringLiteral("a.kss"), Beacons(1, 3000, 0));
    const QString b = Write(QStringLiteral("b.kss"), Beacons(1, 2000, 0));
    struct CounterWrite {
        QString text;
        qint64 at_ns;
    };
    QList<CounterWrite> writes;
    QElapsedTimer clock;
    clock.start();
    connect(ui().frame_counter, &QLineEdit::textChanged, this, [&](const QString& text) {
        writes << CounterWrite{text, clock.nsecsElapsed()};
    });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    Choose(QStringList{b, a});
    ui().open_kiss_file->trigger();

    // Bare running counts, then each file's counter text, which follows the file's full count.
    QVERIFY(!writes.isEmpty());
    QStringList before_counter;
    for (int i = 0; i < writes.size(); ++i) {
        if (writes[i].text.startsWith('#')) {
            QVERIFY(i > 0);
            before_counter << writes[i - 1].text;
            continue;
        }
        // Two running counts within one file lie a screen frame apart.
        const bool file_end = i + 1 < writes.size() && writes[i + 1].text.startsWith('#');
        if (i > 0 && !writes[i - 1].text.startsWith('#') && !file_end) {
            QVERIFY2(writes[i].at_ns - writes[i - 1].at_ns >= 15'900'000,
                     qPrintable(writes[i].text));
        }
    }
    QCOMPARE(before_counter, (QStringList{"3000", "5000"}));
    QCOMPARE(writes.back().text, QStringLiteral("#1 / 5000"));
    QVERIFY(writes.size() < 5000 / 4);
}

void LoadTest::eventsProcessedPerBeacon() {
    // Posted events (input among them) are handled at every beacon; timers run too, at
    // least before each file.
    int passes = 0;
    EachPass(window_.get(), [&passes] {
        ++passes;
        return true;
    });
    int timer_runs = 0;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&timer_runs] { ++timer_runs; });
    timer.start();

    Choose(QStringList{Write(QStringLiteral("a.kss"), Beacons(1, 400, 0))});
    ui().open_kiss_file->trigger();
    QVERIFY2(passes >= 400, qPrintable(QString::number(passes)));
    QVERIFY(timer_runs >= 1);

    passes = 0;
    timer_runs = 0;
    load().LoadPaths({Write(QStringLiteral("c.txt"), Log(1, 100))});
    QVERIFY2(passes >= 100, qPrintable(QString::number(passes)));
    QVERIFY(timer_runs >= 1);
}

void LoadTest::paintsCoalesceToScreenFrames() {
    // A paint costs far more than a beacon: a list that grows at every beacon is painted at
    // most once per screen frame.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    ui().tabs->setCurrentIndex(1);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    ui().report_list->viewport()->installEventFilter(&counter);
    Choose(QStringList{Write(QStringLiteral("a.kss"), Beacons(1, 2000, 0))});

    QElapsedTimer clock;
    clock.start();
    ui().open_kiss_file->trigger();
    const qint64 elapsed_ms = clock.elapsed();
    ui().report_list->viewport()->removeEventFilter(&counter);

    QCOMPARE(ui().report_list->model()->rowCount(), 2000);
    QVERIFY2(counter.paints <= elapsed_ms / 16 + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(counter.paints).arg(elapsed_ms)));
}

void LoadTest::dumpViewFollowsItsTab() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    ui().tabs->setCurrentIndex(2);
    // Seen during the load: up to date when the load ends.
    Choose(QStringList{Write(QStringLiteral("a.kss"), Beacons(1, 300, 0))});
    ui().open_kiss_file->trigger();
    QCOMPARE(window_->session().store().DumpText().size(), std::size_t{300 * 437});
    QCOMPARE(ui().dump_text->toPlainText(), Viewed(window_->session().store().DumpText()));

    // Not seen during the load: brought up to date when its tab comes forward.
    ui().tabs->setCurrentIndex(0);
    const std::string log = Log(1, 3);
    Choose(QStringList{Write(QStringLiteral("b.txt"), log)});
    ui().open_text_file->trigger();
    Choose(QStringList{Write(QStringLiteral("c.kss"), Beacons(5, 2, 0))});
    ui().open_kiss_file->trigger();
    QCOMPARE(window_->session().store().DumpText().size(), log.size() + 2 * 437);
    ui().tabs->setCurrentIndex(2);
    QCOMPARE(ui().dump_text->toPlainText(), Viewed(window_->session().store().DumpText()));

    // A change that comes within 100 ms of the last refresh is shown once they are over.
    window_->dump().Refresh();
    window_->session().store().AppendDumpLine("#5 | late message line");
    window_->dump().Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ui().dump_text->toPlainText(),
                              Viewed(window_->session().store().DumpText()), 1000);
}

QTEST_MAIN(LoadTest)
#include "load_test.moc"
