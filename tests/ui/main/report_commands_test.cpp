#include "ui/main/report_commands.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "capture_builder.h"
#include "model/catalogue.h"
#include "support/qt_files.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"

using kestrin::MainWindow;

namespace {

using kestrin::testing_support::ReadFile;
using kestrin::testing_support::WriteFile;

// A report's lines; every line ends with CR LF, so the text after the last one is empty.
QList<QByteArray> Lines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || !lines.back().isEmpty()) return {};
    lines.pop_back();
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r')) return {};
        line.chop(1);
    }
    return lines;
}

// Cut or padded with blanks to exactly `width` characters (Windows-1252, one byte each).
QByteArray Fit(const QByteArray& text, int width) {
    return text.leftJustified(width, ' ', true);
}

QByteArray Caption(int i) {
    const std::string_view caption =
        kestrin::kTelemetryCatalogue[static_cast<std::size_t>(i)].caption;
    return QByteArray(caption.data(), static_cast<qsizetype>(caption.size()));
}

QByteArray Unit(int i) {
    const std::string_view unit = kestrin::kTelemetryCatalogue[static_cast<std::size_t>(i)].unit;
    return QByteArray(unit.data(), static_cast<qsizetype>(unit.size()));
}

// The TLM value line of the pair (i, i + 1) for the two value texts shown.
QByteArray TlmLine(int i, const QByteArray& text_i, const QByteArray& text_next) {
    return Fit(Caption(i), 42) + Fit(text_i, 10) + Fit(Unit(i), 10) + " |  " +
           Fit(Caption(i + 1), 42) + Fit(text_next, 10) + Fit(Unit(i + 1), 8);
}

// 2016-03-01 09:00:00 and 10:00:00.
constexpr std::int32_t kNine = 1456822800;
constexpr std::int32_t kTen = kNine + 3600;

// The beacons of the test capture, by the values that are not 0. Each value is one the beacon
// holds exactly (a voltage in mV, a tenth-degree temperature, a single-precision angle).
const std::map<int, double> kFrame1{{0, 4.123},     {1, 5},     {3, 3.142},  {23, -0.5},
                                    {48, 0x4840D6}, {49, 52.5}, {50, 13.25}, {51, 35000}};
const std::map<int, double> kFrame2{{0, 3.5}, {48, 0xABC}, {49, -33.5}, {50, 151.25}, {51, 2}};

QByteArray TwoBeaconCapture() {
    const auto beacon = [](std::int32_t timestamp_s, const std::map<int, double>& values) {
        kestrin::capture::BeaconFields fields;
        fields.timestamp_s = timestamp_s;
        fields.position_time_s = timestamp_s - 60;
        for (const auto& [index, value] : values)
            fields.values[static_cast<std::size_t>(index)] = value;
        return kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields));
    };
    return QByteArray::fromStdString(beacon(kNine, kFrame1) + beacon(kTen, kFrame2));
}

// The header line of the CSV report: "Timestamp" and the 52 captions, each cell followed by ";".
QByteArray CsvHeader() {
    QByteArray line = "Timestamp;";
    for (int i = 0; i < kestrin::kValueCount; ++i) line += Caption(i) + ";";
    return line;
}

}  // namespace

class ReportCommandsTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void beforeAnyLoad();
    void tlmShowsTheValueRows();
    void tlmFollowsTheBrowserNotTypedText();
    void csvHasOneLinePerFrame_data();
    void csvHasOneLinePerFrame();
    void csvWithoutBeacons();
    void reportsThatCannotBeWritten();
    void pathWithCharactersBeyondAscii();

  private:
    // Loads `contents` as the capture `name` in the folder my.logs.
    QString LoadCapture(const QByteArray& contents, const QString& folder = "my.logs");

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
    QLocale saved_locale_;
};

void ReportCommandsTest::init() {
    saved_locale_ = QLocale();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
}

void ReportCommandsTest::cleanup() {
    QLocale::setDefault(saved_locale_);
    window_.reset();
    folder_.reset();
}

QString ReportCommandsTest::LoadCapture(const QByteArray& contents, const QString& folder) {
    if (!QDir(folder_->path()).mkpath(folder)) return {};
    const QString path = folder_->filePath(folder + "/pass1.kss");
    WriteFile(path, contents);
    window_->load().LoadPaths({path});
    return path;
}

void ReportCommandsTest::beforeAnyLoad() {
    const MainWindow::Controls& ui = window_->ui();
    // The menu stays disabled; its two commands run when their actions are triggered.
    QVERIFY(!ui.settings_menu->isEnabled());
    for (QAction* command : {ui.write_tlm_file, ui.write_csv_file}) {
        window_->SetStatusText("before");
        command->trigger();
        QCOMPARE(ui.status_line->text(), QStringLiteral("no input file"));
    }
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{});
}

void ReportCommandsTest::tlmShowsTheValueRows() {
    const QString input = LoadCapture(TwoBeaconCapture());
    window_->ui().write_tlm_file->trigger();

    // The input's extension is replaced; the dot in the folder's name is left alone.
    const QString path = folder_->filePath("my.logs/pass1.tlm");
    QCOMPARE(window_->ui().status_line->text(), path + " has been written");
    const QList<QByteArray> lines = Lines(ReadFile(path));
    QCOMPARE(lines.size(), 3 + 26);
    QVERIFY(lines[0].contains("KESTRIN"));
    QCOMPARE(lines[1], QByteArray(54, '='));
    QCOMPARE(lines[2], QByteArray());
    for (int k = 0; k < 26; ++k) QCOMPARE(lines[3 + k].size(), 126);

    // Frame 1, as the load leaves it on screen; the address in hexadecimal, the degree sign
    // in Windows-1252.
    QCOMPARE(lines[3], TlmLine(0, "4.123", "5"));
    QCOMPARE(lines[4], TlmLine(2, "0", "3.142"));
    QCOMPARE(lines[3 + 24], TlmLine(48, "4840D6", "52.5"));
    QVERIFY(lines[3 + 24].endsWith("52.5      \xB0       "));
    QCOMPARE(lines[3 + 25], TlmLine(50, "13.25", "35000"));
    QVERIFY(QFile::exists(input));
}

void ReportCommandsTest::tlmFollowsTheBrowserNotTypedText() {
    LoadCapture(TwoBeaconCapture());
    const MainWindow::Controls& ui = window_->ui();
    ui.browser->setValue(2);
    // The report is the record of the frame shown: what is typed into a field is not a value.
    ui.rows[1].field->setText("typed by hand");
    ui.rows[51].field->clear();
    ui.write_tlm_file->trigger();

    const QList<QByteArray> lines = Lines(ReadFile(folder_->filePath("my.logs/pass1.tlm")));
    QCOMPARE(lines.size(), 29);
    QCOMPARE(lines[3], TlmLine(0, "3.5", "0"));
    QCOMPARE(lines[3 + 24], TlmLine(48, "ABC", "-33.5"));
    QCOMPARE(lines[3 + 25], TlmLine(50, "151.25", "2"));
    QCOMPARE(lines[3 + 25].size(), 126);
}

void ReportCommandsTest::csvHasOneLinePerFrame_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("separator");
    QTest::newRow("C") << QLocale::c() << QByteArray(".");
    QTest::newRow("German") << QLocale(QLocale::German) << QByteArray(",");
}

void ReportCommandsTest::csvHasOneLinePerFrame() {
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, separator);
    QLocale::setDefault(locale);
    LoadCapture(TwoBeaconCapture());
    // The screen does not matter: lines come from the stored frames.
    window_->ui().rows[0].field->setText("typed");
    window_->ui().write_csv_file->trigger();

    const QString path = folder_->filePath("my.logs/pass1.csv");
    QCOMPARE(window_->ui().status_line->text(), path + " has been written");
    const QList<QByteArray> lines = Lines(ReadFile(path));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], CsvHeader());

    // Two decimals, the locale's separator, no thousands separators, the address as a number.
    const auto line = [&](const QByteArray& timestamp, const std::map<int, QByteArray>& cells) {
        QByteArray text = timestamp + ";";
        for (int i = 0; i < kestrin::kValueCount; ++i) {
            const auto cell = cells.find(i);
            text += (cell != cells.end() ? cell->second : "0" + separator + "00") + ";";
        }
        return text;
    };
    const auto n = [&](const char* whole, const char* decimals) {
        return QByteArray(whole) + separator + decimals;
    };
    QCOMPARE(lines[1], line("2016-03-01 09:00:00", {{0, n("4", "12")},
                                                    {1, n("5", "00")},
                                                    {3, n("3", "14")},
                                                    {23, n("-0", "50")},
                                                    {48, n("4735190", "00")},
                                                    {49, n("52", "50")},
                                                    {50, n("13", "25")},
                                                    {51, n("35000", "00")}}));
    QCOMPARE(lines[2], line("2016-03-01 10:00:00", {{0, n("3", "50")},
                                                    {48, n("2748", "00")},
                                                    {49, n("-33", "50")},
                                                    {50, n("151", "25")},
                                                    {51, n("2", "00")}}));
}

void ReportCommandsTest::csvWithoutBeacons() {
    LoadCapture(QByteArray::fromStdString(kestrin::capture::KissMessageFrame("no beacon here")));
    window_->ui().write_csv_file->trigger();
    QCOMPARE(ReadFile(folder_->filePath("my.logs/pass1.csv")), CsvHeader() + "\r\n");

    // No frame is shown: the empty fields give blanks of the same width.
    window_->ui().write_tlm_file->trigger();
    const QList<QByteArray> empty = Lines(ReadFile(folder_->filePath("my.logs/pass1.tlm")));
    QCOMPARE(empty.size(), 29);
    QCOMPARE(empty[3], TlmLine(0, "", ""));
}

void ReportCommandsTest::reportsThatCannotBeWritten() {
    LoadCapture(TwoBeaconCapture());
    // A folder stands where each report would go, so neither file can be created.
    for (const char* name : {"my.logs/pass1.tlm", "my.logs/pass1.csv"}) {
        QVERIFY(QDir(folder_->path()).mkpath(name));
    }
    const MainWindow::Controls& ui = window_->ui();
    ui.write_tlm_file->trigger();
    QCOMPARE(ui.status_line->text(),
             folder_->filePath("my.logs/pass1.tlm") + " could not be written");
    ui.write_csv_file->trigger();
    QCOMPARE(ui.status_line->text(),
             folder_->filePath("my.logs/pass1.csv") + " could not be written");
}

void ReportCommandsTest::pathWithCharactersBeyondAscii() {
    // The status line names the report as the file system does.
    const QString folder = QStringLiteral("Fl\u00fcge \u2013 Sommer");
    LoadCapture(TwoBeaconCapture(), folder);
    const MainWindow::Controls& ui = window_->ui();
    ui.write_tlm_file->trigger();
    const QString tlm = folder_->filePath(folder + "/pass1.tlm");
    QCOMPARE(ui.status_line->text(), tlm + " has been written");
    QVERIFY(QFile::exists(tlm));
    ui.write_csv_file->trigger();
    const QString csv = folder_->filePath(folder + "/pass1.csv");
    QCOMPARE(ui.status_line->text(), csv + " has been written");
    QVERIFY(QFile::exists(csv));
    // Failures are named as plainly.
    QVERIFY(QFile::remove(tlm));
    QVERIFY(QDir().mkpath(tlm));
    ui.write_tlm_file->trigger();
    QCOMPARE(ui.status_line->text(), tlm + " could not be written");
}

QTEST_MAIN(ReportCommandsTest)
#include "report_commands_test.moc"
