/*
 * Qt Test suite for the main telemetry window. Before each private slot, init() builds a fresh
 * MainWindow over an empty temporary program folder, and cleanup() tears it down, so no test sees
 * another's state. Tests read the window's controls through the Controls struct that ui() returns
 * and fill its FrameStore through session().store(). They drive the window with clicks, key
 * presses, slider actions and resize events, then check captions, layout geometry, browsing,
 * messages and child windows. Layout checks use PlaceIn to map a control's rectangle into an
 * ancestor's coordinates and Described to turn that rectangle into a failure message. Each
 * data-driven test pairs a _data slot, which declares columns and rows, with the slot of the same
 * name that QFETCHes them.
 */
#include "ui/main/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <memory>

#include "model/catalogue.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "ui/common/window_style.h"
#include "ui/main/category_chart.h"
#include "ui/main/dump_text_view.h"
#include "ui/main/info_window.h"
#include "ui/main/status_line.h"
#include "ui/main/value_chart.h"
#include "ui/main/value_rows.h"
#include "ui/map/map_window.h"

using kestrin::MainWindow;

namespace {

// Base palette colour that the selected value's field must show; kWhite is the colour every other
// field must keep.
const QColor kYellow(255, 255, 192);
const QColor kWhite(255, 255, 255);

using kestrin::testing_support::WriteFile;

// Reads the Base palette colour of value field i, the colour that selection changes; callers pass
// indices from 0 to kValueCount - 1.
QColor FieldColour(const MainWindow& window, int i) {
    return window.ui().rows[static_cast<std::size_t>(i)].field->palette().color(QPalette::Base);
}

using kestrin::testing_support::FlushDeletes;

}  // namespace

// Test object whose private slots Qt Test runs one after another, calling init() before each slot
// and cleanup() after it. The two owned members below are rebuilt for every slot.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startState();
    void captionsAndUnits_data();
    void captionsAndUnits();
    void groupFrames();
    void captionsAreNotClipped();
    void windowAndMenus();
    void startUpReadsProgramFolder_data();
    void startUpReadsProgramFolder();
    void groupsStayInPlace();
    void picture2CoversClientArea();
    void selectionAcrossFrames();
    void checkBoxesChartSelectedValue();
    void browsingStoredRecords();
    void dragShowsNothingUntilRelease();
    void browserRange();
    void browserKeys();
    void tabNeverReachesUnseenControls();
    void markupFromFilesIsShownAsText();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void largerScreenGoesToChartAndFields();
    void statusLineAndRecentMessages();
    void fieldsHoldTheirLongestValue();
    void mapWindowOpensWithinTheScreen();
    void infoIsSingleAndFresh();
    void closingEndsBothWindows();
    void exitClosesWindow();

  private:
    // Temporary program folder handed to the window. It must outlive window_, which cleanup()
    // ensures by resetting window_ first.
    std::unique_ptr<QTemporaryDir> folder_;
    // Window under test, constructed over folder_'s path, so it starts from a folder with no files
    // in it.
    std::unique_ptr<MainWindow> window_;
};

void MainWindowTest::init() {
    // A new, empty folder for each test. The window reads its start-up files from this folder, so
    // every test starts from defaults.
    folder_ = std::make_unique<QTemporaryDir>();
    // If this check fails, Qt Test does not run the test function that follows.
    QVERIFY(folder_->isValid());
    window_ = std::make_unique<MainWindow>(folder_->path());
}

void MainWindowTest::cleanup() {
    // The window goes first, then deferred deletions are flushed, and only then is the folder
    // removed, so nothing of the window is left when the folder disappears.
    window_.reset();
    FlushDeletes();
    folder_.reset();
}

// Checks a freshly built window before any file, frame or click: three tabs with the first
// current, only value 0 selected, all fields and texts empty, both check boxes on, and the browser
// disabled at position 1.
void MainWindowTest::startState() {
    const MainWindow::Controls& ui = window_->ui();
    QCOMPARE(ui.tabs->count(), 3);
    QCOMPARE(ui.tabs->tabText(0), QStringLiteral("Telemetry"));
    QCOMPARE(ui.tabs->tabText(1), QStringLiteral("ADS-B"));
    QCOMPARE(ui.tabs->tabText(2), QStringLiteral("Dump"));
    QCOMPARE(ui.tabs->currentIndex(), 0);

    for (int i = 0; i < kestrin::kValueCount; ++i) {
        const kestrin::ValueRow& row = ui.rows[static_cast<std::size_t>(i)];
        // Exactly one selector starts checked, the first, which matches SelectedValue() below.
        QCOMPARE(row.selector->isChecked(), i == 0);
        QVERIFY(row.field->text().isEmpty());
    }
    QCOMPARE(window_->SelectedValue(), 0);
    QVERIFY(ui.bars->isChecked());
    QVERIFY(ui.sort_data->isChecked());
    QCOMPARE(ui.bars->text(), QStringLiteral("B"));
    QCOMPARE(ui.sort_data->text(), QStringLiteral("sort data"));

    QVERIFY(ui.frame_counter->text().isEmpty());
    QVERIFY(ui.status_line->text().isEmpty());
    QVERIFY(ui.timestamp->text().isEmpty());
    QVERIFY(ui.position_time->text().isEmpty());
    QVERIFY(ui.chart_frame->title().isEmpty());
    QVERIFY(ui.frame_counter->isReadOnly());
    QVERIFY(ui.status_line->isReadOnly());
    QCOMPARE(ui.status_line->palette().color(QPalette::Text), QColor(128, 128, 128));

    // The browser counts frames from 1. Its page step of 1 makes a click in the trough move a
    // single frame, as browserKeys also checks.
    QCOMPARE(ui.browser->minimum(), 1);
    QCOMPARE(ui.browser->value(), 1);
    QVERIFY(!ui.browser->isEnabled());  // nothing to browse yet
    QCOMPARE(ui.browser->singleStep(), 1);
    QCOMPARE(ui.browser->pageStep(), 1);
    QCOMPARE(ui.browser->orientation(), Qt::Horizontal);

    QCOMPARE(ui.report_header->text(),
             QStringLiteral(
                 "Time                  ICAO      Latitude     Longitude    Alt    Aircraft"));
    // The header is a line of fixed-width columns. Checking its length of 73 characters pins the
    // spacing between the column names, not just the words.
    QCOMPARE(ui.report_header->text().size(), 73);
    QCOMPARE(ui.position_time_caption->text(), QStringLiteral("Time"));
    QCOMPARE(ui.snapshot_button->text(), QStringLiteral("S"));
    QCOMPARE(ui.show_all_reports->text(), QStringLiteral("all"));
    QCOMPARE(ui.chart->objectName(), QStringLiteral("MSChart1"));
    QCOMPARE(ui.chart->toolTip(), QStringLiteral("graphical value"));
    QVERIFY(!ui.listener_switch->isChecked());
    QCOMPARE(ui.listener_switch->text(), QStringLiteral("TCP server"));
    // The snapshot buffer exists from the start but stays hidden; picture2CoversClientArea checks
    // where it sits.
    QVERIFY(ui.snapshot_buffer->isHidden());
}

void MainWindowTest::captionsAndUnits_data() {
    // Each row names a value index, the selector caption and the unit text expected for it; an
    // empty unit means the unit label is blank. Indices 30 and 35 share a caption, so a caption
    // alone does not identify a value.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("unit");
    QTest::newRow("first EPS value") << 0 << "Boost Conv Volt #1"
                                     << "V";
    QTest::newRow("narrow selector") << 3 << "Battery Voltage"
                                     << "V";
    QTest::newRow("EPS row 8, no unit") << 22 << "Battery mode"
                                        << "";
    QTest::newRow("COM right column") << 27 << "Background RSSI"
                                      << "dB";
    QTest::newRow("OBC right column") << 30 << "Flash Curr"
                                      << "mA";
    QTest::newRow("ADCS repeat of an OBC caption") << 35 << "Flash Curr"
                                                   << "mA";
    QTest::newRow("ICAO address, no unit") << 48 << "ICAO #"
                                           << "";
    // QChar(0xB0) is the degree sign that the row name states, built from its code point.
    QTest::newRow("degree sign") << 49 << "Latitude" << QString(QChar(0xB0));
    QTest::newRow("degree sign again") << 50 << "Longitude" << QString(QChar(0xB0));
    QTest::newRow("last value") << 51 << "Altitude"
                                << "ft";
}

// For one index, checks the caption and unit, and that the row's three controls are the children
// named Option1_, Text1_ and Label1_ followed by the index. It also checks that ResetValueRows
// restores captions changed by hand.
void MainWindowTest::captionsAndUnits() {
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(QString, unit);
    const MainWindow::Controls& ui = window_->ui();
    const kestrin::ValueRow& row = ui.rows[static_cast<std::size_t>(index)];
    QCOMPARE(row.selector->text(), caption);
    QCOMPARE(row.unit->text(), unit);

    // Each control of the arrays is found by its indexed name.
    const QString suffix = QStringLiteral("_%1").arg(index);
    QCOMPARE(window_->findChild<QRadioButton*>(QStringLiteral("Option1") + suffix), row.selector);
    QCOMPARE(window_->findChild<QLineEdit*>(QStringLiteral("Text1") + suffix), row.field);
    QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("Label1") + suffix), row.unit);

    // A caption overwritten by hand comes back with the next reset of the rows.
    row.selector->setText(QStringLiteral("Option1"));
    row.unit->setText(QStringLiteral("x"));
    window_->ResetValueRows();
    QCOMPARE(row.selector->text(), caption);
    QCOMPARE(row.unit->text(), unit);
}

// Checks the five group boxes in their order in ui().frames, each by name, title and bold font.
// Sample rows must sit in the expected frame.
void MainWindowTest::groupFrames() {
    const MainWindow::Controls& ui = window_->ui();
    const QStringList names{"Frame2", "Frame3", "Frame4", "Frame5", "Frame6"};
    const QStringList captions{"EPS", "COM", "OBC", "ADCS", "ADSB"};
    for (int g = 0; g < names.size(); ++g) {
        QGroupBox* frame = ui.frames[static_cast<std::size_t>(g)];
        QCOMPARE(frame->objectName(), names[g]);
        QCOMPARE(frame->title(), captions[g]);
        QVERIFY(frame->font().bold());
    }
    // Every value sits in the frame of its group; the rows themselves are not bold.
    QCOMPARE(ui.rows[22].selector->parentWidget(), ui.frames[0]);
    QCOMPARE(ui.rows[23].selector->parentWidget(), ui.frames[1]);
    QCOMPARE(ui.rows[30].field->parentWidget(), ui.frames[2]);
    QCOMPARE(ui.rows[40].unit->parentWidget(), ui.frames[3]);
    QCOMPARE(ui.rows[41].selector->parentWidget(), ui.frames[4]);
    // A child widget inherits its parent's font unless it sets its own. The rows must therefore
    // undo the group box's bold font themselves.
    QVERIFY(!ui.rows[41].selector->font().bold());
    QVERIFY(ui.timestamp->font().bold());
    QCOMPARE(ui.timestamp->font().pointSizeF(), 9.75);
    QVERIFY(ui.chart_frame->font().bold());
    QVERIFY(!ui.bars->font().bold());
}

// At the minimum size, every check box, selector, unit label and the time caption must be at least
// as wide as its own sizeHint, the width its style asks for to draw its text.
void MainWindowTest::captionsAreNotClipped() {
    const MainWindow::Controls& ui = window_->ui();
    // At the window's smallest size, where the layout has the least room to give.
    window_->resize(window_->minimumSizeHint());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QList<QWidget*> captioned{ui.bars, ui.sort_data, ui.position_time_caption};
    for (const kestrin::ValueRow& row : ui.rows) {
        captioned << row.selector << row.unit;
    }
    // check names the control and reports the needed and actual widths, so a failure shows which
    // control is short.
    const auto check = [](QWidget* control, int needed) {
        QVERIFY2(needed <= control->width(),
                 qPrintable(
                     control->objectName() +
                     QStringLiteral(" needs %1 pixels, has %2").arg(needed).arg(control->width())));
    };
    for (QWidget* control : captioned) check(control, control->sizeHint().width());
    // A push button's size hint has a minimum width of its own; its caption needs less.
    for (QPushButton* button : {ui.snapshot_button, ui.show_all_reports}) {
        check(button, button->fontMetrics().horizontalAdvance(button->text()) +
                          2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin));
    }
}

// Checks the title, the icon and resizability, the three entries of the menu bar, the File menu's
// order and captions, the enabled states, the three shortcuts and their uniqueness, and that
// certain actions can be found by object name.
void MainWindowTest::windowAndMenus() {
    const MainWindow::Controls& ui = window_->ui();
    QCOMPARE(window_->windowTitle(), QStringLiteral("KESTRIN Telemetry Decoder (VELDAR)"));
    QVERIFY(!window_->windowIcon().isNull());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // The window resizes, down to its smallest size and up to any.
    QVERIFY(window_->minimumSize().width() < window_->maximumSize().width());
    QVERIFY(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(window_->windowFlags() & Qt::WindowMinimizeButtonHint);

    const QList<QAction*> top = window_->menuBar()->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top[0]->text(), QStringLiteral("File"));
    QCOMPARE(top[1]->text(), QStringLiteral("TLM File"));
    QCOMPARE(top[2], ui.open_info);
    QCOMPARE(ui.open_info->text(), QStringLiteral("Info"));
    // Info is a plain action on the menu bar with no submenu, so triggering it acts at once.
    QVERIFY(ui.open_info->menu() == nullptr);

    // The live link's items stand between separators before "Exit".
    QList<QAction*> file_items;
    // Separators are dropped before the comparison, so only the order of the real items is pinned,
    // not where the separators fall.
    for (QAction* action : ui.file_menu->actions()) {
        if (!action->isSeparator()) file_items << action;
    }
    QCOMPARE(file_items,
             (QList<QAction*>{ui.open_kiss_file, ui.open_text_file, ui.connect_tnc,
                              ui.disconnect_tnc, ui.share_beacons, ui.open_map, ui.open_history,
                              ui.open_passes, ui.orbit_elements, ui.exit}));
    QCOMPARE(ui.share_beacons->text(), QStringLiteral("Share beacons..."));
    QCOMPARE(ui.open_map->text(), QStringLiteral("Map..."));
    QCOMPARE(ui.open_history->text(), QStringLiteral("History..."));
    QCOMPARE(ui.open_passes->text(), QStringLiteral("Passes..."));
    QCOMPARE(ui.orbit_elements->text(), QStringLiteral("Orbit elements..."));
    QCOMPARE(ui.connect_tnc->text(), QStringLiteral("Connect to TNC..."));
    QCOMPARE(ui.disconnect_tnc->text(), QStringLiteral("Disconnect"));
    QVERIFY(ui.connect_tnc->isEnabled());
    QVERIFY(!ui.disconnect_tnc->isEnabled());  // no link runs
    QCOMPARE(ui.open_kiss_file->text(), QStringLiteral("Open KISS File"));
    QCOMPARE(ui.open_text_file->text(), QStringLiteral("Open Text File"));
    QCOMPARE(ui.exit->text(), QStringLiteral("Exit"));
    QCOMPARE(ui.settings_menu->actions(), (QList<QAction*>{ui.write_csv_file, ui.write_tlm_file}));
    QCOMPARE(ui.write_csv_file->text(), QStringLiteral("Write CSV File"));
    QCOMPARE(ui.write_tlm_file->text(), QStringLiteral("Write TLM File"));
    QVERIFY(ui.file_menu->menuAction()->isEnabled());
    // settings_menu's menu action starts disabled even though its two write items exist.
    QVERIFY(!ui.settings_menu->menuAction()->isEnabled());

    // The File menu's keys.
    QCOMPARE(ui.open_kiss_file->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(ui.open_text_file->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    QCOMPARE(ui.exit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // Each shortcut in the File menu may be used once. Qt fires neither action when two share a
    // key sequence and both are active.
    QSet<QString> keys;
    for (QAction* action : ui.file_menu->actions()) {
        if (action->shortcut().isEmpty()) continue;
        QVERIFY2(!keys.contains(action->shortcut().toString()), qPrintable(action->text()));
        keys.insert(action->shortcut().toString());
    }
    // No caption carries a shortcut key; the actions are found by their names.
    for (QAction* action : window_->findChildren<QAction*>()) {
        QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
    }
    // Each listed name must belong to some QAction under the window; on failure, the message is
    // the name that was not found.
    for (const char* name : {"MnuOpenKissFile", "MenuFileOpen", "MenuFileExit", "WriteCSVFile",
                             "WriteTLMFile", "MnuInfo"}) {
        QVERIFY2(window_->findChild<QAction*>(QString::fromLatin1(name)) != nullptr, name);
    }
}

void MainWindowTest::startUpReadsProgramFolder_data() {
    // Columns are: the bytes of conf.ini (empty means no file is written), whether the snapshot
    // button shows, the TNC port expected in the settings, and the expected messages, one per
    // line. The port 8001 in the no-file row is the default.
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<bool>("button_shown");
    QTest::addColumn<int>("tnc_port");
    QTest::addColumn<QString>("status");  // CONF stands for the path of conf.ini
    QTest::newRow("no conf.ini") << QByteArray() << true << 8001 << QString();
    QTest::newRow("screenshot yes, any case")
        << QByteArray("# settings\r\nScreenshot=yes\r\n") << true << 8001 << QString();
    QTest::newRow("screenshot no")
        << QByteArray("SCREENSHOT = NO\r\nTNC_PORT = 8100\r\n") << false << 8100 << QString();
    // The later NO overrides the earlier YES, so the button is hidden.
    QTest::newRow("last line wins")
        << QByteArray("SCREENSHOT=YES\r\nSCREENSHOT=no\r\n") << false << 8001 << QString();
    QTest::newRow("wrong values are told and give their defaults")
        << QByteArray("SCREENSHOT = no\r\nTNC_PORT = 70000\r\nScreenshot = off\r\nTNC_PROT = 1\r\n")
        << true << 8001
        << QStringLiteral(
               "CONF:2: TNC_PORT: The port \"70000\" is not a whole number from 1 to 65535. The "
               "default is used.\nCONF:3: SCREENSHOT: \"off\" is neither YES nor NO. The default "
               "is used.\nCONF:4: TNC_PROT: No program of this system reads this key; the line "
               "is skipped.");
}

// This test builds its own window over its own folder, because conf.ini must exist before the
// constructor reads it; the fixture's window_ has already started without one.
void MainWindowTest::startUpReadsProgramFolder() {
    QFETCH(QByteArray, conf);
    QFETCH(bool, button_shown);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An empty conf column writes no file at all, which is the no-conf.ini case rather than an
    // empty file.
    if (!conf.isEmpty()) WriteFile(folder.filePath(QStringLiteral("conf.ini")), conf);
    // Every row also writes an aircraft list with one data row, which checks that start-up reads
    // that file alongside conf.ini.
    WriteFile(folder.filePath(QStringLiteral("aircraft_db.csv")),
              "icao,registration,typecode,maker,model\r\n4840D7,PH-BXA,B738,Boeing,737\r\n");

    MainWindow window(folder.path());
    QCOMPARE(!window.ui().snapshot_button->isHidden(), button_shown);
    QFETCH(int, tnc_port);
    QFETCH(QString, status);
    QCOMPARE(window.session().settings().tnc_port, tnc_port);
    // Each problem is a message of its own, in the file's order; the status line shows the
    // last.
    const QStringList told =
        status.replace(QStringLiteral("CONF"), folder.filePath(QStringLiteral("conf.ini")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList messages;
    // Every message must be a Warning from the settings source, and the texts must match the
    // expectation in order.
    for (const kestrin::Message& message : window.Messages().Messages()) {
        QCOMPARE(message.level, kestrin::MessageLevel::Warning);
        QCOMPARE(message.source, std::string("settings"));
        messages << QString::fromStdString(message.text);
    }
    QCOMPARE(messages, told);
    // With no problems, the status line stays empty; otherwise it holds the last warning, which is
    // the TNC_PROT line in the wrong-values row.
    QCOMPARE(window.ui().status_line->text(), told.isEmpty() ? QString() : told.back());
    const kestrin::RegisterEntry* entry =
        window.session().aircraft_register().LookupAircraft(0x4840D7);
    QVERIFY(entry != nullptr);
    QCOMPARE(entry->registration, std::string("Boeing"));
    QCOMPARE(entry->type, std::string("737"));
}

namespace {

// A control's place in the coordinates of `reference`, one of its ancestors.
QRect PlaceIn(const QWidget* control, const QWidget* reference) {
    // mapTo requires reference to be an ancestor of control. The rectangle keeps control's size,
    // and only its origin is translated.
    return {control->mapTo(reference, QPoint(0, 0)), control->size()};
}

// Formats a control's name and rectangle for failure messages, for example "Frame2 at 4,6
// 400x120".
QString Described(const QWidget* control, const QRect& place) {
    return control->objectName() + QStringLiteral(" at %1,%2 %3x%4")
                                       .arg(place.x())
                                       .arg(place.y())
                                       .arg(place.width())
                                       .arg(place.height());
}

}  // namespace

// Checks the layout of the shown window: the group frames stacked in order, each catalogue value's
// three controls on one line inside its frame, catalogue columns and rows in place, and the chart
// frame and bottom bar below the tabs.
void MainWindowTest::groupsStayInPlace() {
    const MainWindow::Controls& ui = window_->ui();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Making tab 0 current and processing events lets the Telemetry page be laid out before any
    // geometry is read.
    ui.tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();

    // The five group frames stack top to bottom on the Telemetry tab, whole and apart.
    QWidget* page = ui.tabs->widget(0);
    // Each frame is compared only with the one before it. Because each bottom lies above the next
    // top, the whole stack is ordered.
    for (std::size_t g = 0; g < ui.frames.size(); ++g) {
        const QRect frame = PlaceIn(ui.frames[g], page);
        QVERIFY2(page->rect().contains(frame), qPrintable(Described(ui.frames[g], frame)));
        if (g > 0) {
            const QRect above = PlaceIn(ui.frames[g - 1], page);
            QVERIFY2(above.bottom() < frame.top(), qPrintable(Described(ui.frames[g], frame)));
        }
    }

    // Each value's selector, field and unit sit in its group's frame, on one line, in that
    // order; the catalogue's columns run left to right and its rows top to bottom.
    for (const kestrin::CatalogueEntry& entry : kestrin::kTelemetryCatalogue) {
        const kestrin::ValueRow& row = ui.rows[static_cast<std::size_t>(entry.value_index)];
        QGroupBox* frame = ui.frames[static_cast<std::size_t>(entry.group)];
        const QRect option = PlaceIn(row.selector, frame);
        const QRect field = PlaceIn(row.field, frame);
        const QRect unit = PlaceIn(row.unit, frame);
        for (const auto& [control, place] : {std::pair<QWidget*, QRect>{row.selector, option},
                                             {row.field, field},
                                             {row.unit, unit}}) {
            QVERIFY2(frame->contentsRect().contains(place), qPrintable(Described(control, place)));
        }
        QVERIFY2(option.right() < field.left() && field.right() < unit.left(),
                 qPrintable(row.selector->objectName()));
        // The selector's vertical middle must fall within the field's height, which puts the two
        // on one line.
        QVERIFY2(field.top() <= option.center().y() && option.center().y() <= field.bottom(),
                 qPrintable(row.selector->objectName()));
        // whole is the row's full footprint, the union of its three controls; it is compared with
        // every other row of the same group.
        const QRect whole = option.united(field).united(unit);
        for (const kestrin::CatalogueEntry& other : kestrin::kTelemetryCatalogue) {
            // Rows of other groups live in other frames and are skipped, as is the entry itself.
            if (other.group != entry.group || other.value_index == entry.value_index) continue;
            const kestrin::ValueRow& next = ui.rows[static_cast<std::size_t>(other.value_index)];
            const QRect theirs = PlaceIn(next.selector, frame)
                                     .united(PlaceIn(next.field, frame))
                                     .united(PlaceIn(next.unit, frame));
            // The layout's rows are closer than a field is high, so neighbours may share a
            // pixel line or two, but never each other's middle.
            QVERIFY2(
                !whole.contains(theirs.center()),
                qPrintable(row.selector->objectName() + " and " + next.selector->objectName()));
            // A row in a later column must start to the right of this row's whole footprint, so
            // columns never overlap.
            if (other.column > entry.column) {
                QVERIFY2(whole.right() < theirs.left(), qPrintable(next.selector->objectName()));
            }
            // Within one column, a later row's selector middle must lie below this selector's
            // bottom. Comparing against the middle tolerates the shared pixel lines noted above.
            if (other.column == entry.column && other.row > entry.row) {
                QVERIFY2(option.bottom() < PlaceIn(next.selector, frame).center().y(),
                         qPrintable(next.selector->objectName()));
            }
        }
    }

    // The chart's frame lies below the tabs, and the bottom bar below both: the button, the
    // status line, the frame counter and the browser, left to right, inside the window.
    const QRect tabs = PlaceIn(ui.tabs, ui.client);
    const QRect chart = PlaceIn(ui.chart_frame, ui.client);
    QVERIFY(tabs.bottom() < chart.top());
    const QWidget* bar[] = {ui.snapshot_button, ui.status_line, ui.frame_counter, ui.browser};
    // visible is the client area in its own coordinates; a bar control outside it would be cut
    // off.
    const QRect visible(QPoint(0, 0), ui.client->size());
    for (std::size_t i = 0; i < std::size(bar); ++i) {
        const QRect place = PlaceIn(bar[i], ui.client);
        QVERIFY2(chart.bottom() < place.top(), qPrintable(Described(bar[i], place)));
        QVERIFY2(visible.contains(place), qPrintable(Described(bar[i], place)));
        if (i > 0) {
            const QRect left = PlaceIn(bar[i - 1], ui.client);
            QVERIFY2(left.right() < place.left(), qPrintable(Described(bar[i], place)));
        }
    }
}

// Checks that the hidden snapshot buffer spans exactly the client area and is put back there after
// a resize event.
void MainWindowTest::picture2CoversClientArea() {
    const MainWindow::Controls& ui = window_->ui();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QCOMPARE(ui.snapshot_buffer->geometry(), QRect(QPoint(0, 0), ui.client->size()));
    QVERIFY(ui.snapshot_buffer->isHidden());

    // Wherever it was moved, the next resize puts it back over the client area.
    ui.snapshot_buffer->setGeometry(976, 176, 73, 41);
    // A resize event with equal old and new sizes is sent directly. The window's size does not
    // change, so the repositioning comes from handling the event itself.
    QResizeEvent resize(window_->size(), window_->size());
    QCoreApplication::sendEvent(window_.get(), &resize);
    QCOMPARE(ui.snapshot_buffer->geometry(), QRect(QPoint(0, 0), ui.client->size()));
}

// Radio buttons are auto-exclusive only among siblings of one parent. Clicking selectors in two
// different frames therefore checks that the window keeps a single selection across all frames.
void MainWindowTest::selectionAcrossFrames() {
    const MainWindow::Controls& ui = window_->ui();
    window_->show();
    ui.rows[5].selector->click();   // in "EPS"
    ui.rows[30].selector->click();  // in "OBC"

    QCOMPARE(window_->SelectedValue(), 30);
    for (int i = 0; i < kestrin::kValueCount; ++i) {
        QCOMPARE(ui.rows[static_cast<std::size_t>(i)].selector->isChecked(), i == 30);
        // Only the selected field turns yellow; every other field is white, including field 5,
        // which was selected before.
        QCOMPARE(FieldColour(*window_, i), i == 30 ? kYellow : kWhite);
    }
    // The chart frame's title is the caption followed by the unit in parentheses: "Flash Curr" and
    // "mA" give "Flash Curr (mA)".
    QCOMPARE(ui.chart_frame->title(), QStringLiteral("Flash Curr (mA)"));

    // A value without unit is captioned without parentheses.
    ui.rows[22].selector->click();
    QCOMPARE(ui.chart_frame->title(), QStringLiteral("Battery mode"));
    QCOMPARE(FieldColour(*window_, 22), kYellow);
    QCOMPARE(FieldColour(*window_, 30), kWhite);
}

// Toggling either check box re-plots the selected value. The title is cleared before each click,
// so finding it again shows the click rewrote it, and the selection stays at 3.
void MainWindowTest::checkBoxesChartSelectedValue() {
    const MainWindow::Controls& ui = window_->ui();
    window_->show();
    ui.rows[3].selector->click();
    ui.chart_frame->setTitle(QString());

    ui.bars->click();
    QVERIFY(!ui.bars->isChecked());
    QCOMPARE(ui.chart_frame->title(), QStringLiteral("Battery Voltage (V)"));

    ui.chart_frame->setTitle(QString());
    ui.sort_data->click();
    QVERIFY(!ui.sort_data->isChecked());
    QCOMPARE(ui.chart_frame->title(), QStringLiteral("Battery Voltage (V)"));
    QCOMPARE(window_->SelectedValue(), 3);
}

void MainWindowTest::browsingStoredRecords() {
    kestrin::FrameStore& session = window_->session().store();
    // Creates 250 records, each with Values[0] equal to its number. Timestamps take second 10 + n
    // % 50, so record 2 gets 12:00:12.
    for (int n = 1; n <= 250; ++n) {
        const std::optional<int> number = session.NewFrameRecord();
        QVERIFY(number.has_value());
        kestrin::FrameRecord& record = session.MutableRecord(*number);
        record.Values[0] = n;
        record.Timestamp = "2016-09-20 12:00:" + std::to_string(10 + n % 50);
    }
    // Records are numbered from 1, as field 0 showing "2" at position 2 confirms below.
    kestrin::FrameRecord& second = session.MutableRecord(2);
    second.Values[3] = 3.3;
    // 11259375 is 0xABCDEF and 4735191 is 0x4840D7, so the ICAO field is expected to show its
    // value as six uppercase hex digits.
    second.Values[48] = 11259375;
    second.Values[49] = -0.25;
    second.PositionTime = "2016-09-20 11:59:58";
    session.MutableRecord(3).Values[48] = 4735191;

    const MainWindow::Controls& ui = window_->ui();
    window_->SetBrowserMaximum(session.FrameCount());
    QCOMPARE(ui.browser->maximum(), 250);
    // The counter reads "#position / maximum"; position 1 here.
    window_->ShowFrameCounter();
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#1 / 250"));

    // One single step moves the browser from 1 to 2, and every field then shows record 2.
    ui.browser->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#2 / 250"));
    QCOMPARE(ui.rows[0].field->text(), QStringLiteral("2"));
    QCOMPARE(ui.rows[3].field->text(), QStringLiteral("3.3"));
    QCOMPARE(ui.rows[48].field->text(), QStringLiteral("ABCDEF"));
    QCOMPARE(ui.rows[49].field->text(), QStringLiteral("-0.25"));
    // Record 2 never set Values[51], yet a stored record shows 0 rather than an empty field;
    // compare the record beyond the count below.
    QCOMPARE(ui.rows[51].field->text(), QStringLiteral("0"));
    QCOMPARE(ui.timestamp->text(), QStringLiteral("2016-09-20 12:00:12"));
    QCOMPARE(ui.position_time->text(), QStringLiteral("2016-09-20 11:59:58"));

    // With a page step of 1, the page step moves to 3. Record 3 has no PositionTime, so that label
    // empties.
    ui.browser->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#3 / 250"));
    QCOMPARE(ui.rows[48].field->text(), QStringLiteral("4840D7"));
    QVERIFY(ui.position_time->text().isEmpty());

    ui.browser->setValue(250);
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#250 / 250"));
    QCOMPARE(ui.rows[0].field->text(), QStringLiteral("250"));

    // No record above FrameCount: empty fields and time texts, not zeros.
    window_->ShowFrame(251);
    for (const kestrin::ValueRow& row : ui.rows) QVERIFY(row.field->text().isEmpty());
    QVERIFY(ui.timestamp->text().isEmpty());
    QVERIFY(ui.position_time->text().isEmpty());
}

void MainWindowTest::dragShowsNothingUntilRelease() {
    kestrin::FrameStore& session = window_->session().store();
    for (int n = 1; n <= 10; ++n) session.MutableRecord(*session.NewFrameRecord()).Values[0] = n;
    const MainWindow::Controls& ui = window_->ui();
    window_->SetBrowserMaximum(10);

    // setSliderDown(true) stands for a drag in progress: the value moves to 7, but the window
    // leaves the counter and fields untouched.
    ui.browser->setSliderDown(true);
    ui.browser->setValue(7);
    QVERIFY(ui.frame_counter->text().isEmpty());
    QVERIFY(ui.rows[0].field->text().isEmpty());

    // setSliderDown(false) emits sliderReleased, and only then is frame 7 shown.
    ui.browser->setSliderDown(false);
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#7 / 10"));
    QCOMPARE(ui.rows[0].field->text(), QStringLiteral("7"));
}

void MainWindowTest::browserRange() {
    const MainWindow::Controls& ui = window_->ui();
    // No position may lack a record: the range stops at the store's size.
    window_->SetBrowserMaximum(20000);
    QCOMPARE(ui.browser->maximum(), 15000);
    QCOMPARE(window_->BrowserMaximum(), 15000);

    // Nothing stored: nothing to browse, and the counter says so.
    window_->SetBrowserMaximum(0);
    window_->ShowFrameCounter();
    QCOMPARE(ui.browser->minimum(), 1);
    QVERIFY(!ui.browser->isEnabled());
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#0 / 0"));

    // A lower maximum pulls the position down and shows where it landed.
    window_->SetBrowserMaximum(100);
    ui.browser->setValue(57);
    window_->SetBrowserMaximum(20);
    QCOMPARE(ui.browser->value(), 20);
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("#20 / 20"));

    // SetCounterText and SetStatusText write any text as given, without the "#n / m" format.
    window_->SetCounterText(QStringLiteral("1234"));
    QCOMPARE(ui.frame_counter->text(), QStringLiteral("1234"));
    window_->SetStatusText(QStringLiteral("/data/pass.kss"));
    QCOMPARE(ui.status_line->text(), QStringLiteral("/data/pass.kss"));
}

void MainWindowTest::browserKeys() {
    kestrin::FrameStore& session = window_->session().store();
    for (int n = 1; n <= 30; ++n) session.MutableRecord(*session.NewFrameRecord()).Values[0] = n;
    const MainWindow::Controls& ui = window_->ui();
    window_->SetBrowserMaximum(30);
    QCOMPARE(ui.browser->focusPolicy(), Qt::StrongFocus);

    // Each entry is a key and the position expected after it, starting from 1: Right gives 2,
    // PageDown gives 12 and 22, then 30 instead of 32, Left gives 29, PageUp 19, Home 1, Left
    // stays at 1, End 30, Up 29 and Down 30. PageDown moving ten while pageStep is 1 shows these
    // keys do not use the slider's page step.
    const struct {
        Qt::Key key;
        int position;
    } presses[] = {
        {Qt::Key_Right, 2},     {Qt::Key_PageDown, 12}, {Qt::Key_PageDown, 22},
        {Qt::Key_PageDown, 30},  // stops at the last frame
        {Qt::Key_Left, 29},     {Qt::Key_PageUp, 19},   {Qt::Key_Home, 1},
        {Qt::Key_Left, 1},  // stops at the first
        {Qt::Key_End, 30},      {Qt::Key_Up, 29},       {Qt::Key_Down, 30},
    };
    // After each key, the counter and field 0 must follow the position, since Values[0] of record
    // n is n.
    for (const auto& press : presses) {
        QTest::keyClick(ui.browser, press.key);
        QCOMPARE(ui.browser->value(), press.position);
        QCOMPARE(ui.frame_counter->text(), QStringLiteral("#%1 / 30").arg(press.position));
        QCOMPARE(ui.rows[0].field->text(), QString::number(press.position));
    }
    // A click in the trough still steps one frame.
    QCOMPARE(ui.browser->pageStep(), 1);
}

void MainWindowTest::tabNeverReachesUnseenControls() {
    kestrin::FrameStore& session = window_->session().store();
    // Three records enable the browser, so it takes part in the focus chain.
    for (int n = 1; n <= 3; ++n) session.NewFrameRecord();
    window_->SetBrowserMaximum(3);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Focus moves only within the active window, so the window is activated before Tab is pressed.
    QApplication::setActiveWindow(window_.get());
    const MainWindow::Controls& ui = window_->ui();
    const QList<QWidget*> unseen{ui.latitude,         ui.longitude,   ui.unseen_command,
                                 ui.input_list,       ui.hidden_text, ui.listener_switch,
                                 ui.listener_received};
    // These controls are never shown, so each must refuse focus outright; otherwise Tab could land
    // on them.
    for (QWidget* control : unseen) QCOMPARE(control->focusPolicy(), Qt::NoFocus);

    const QRect client_area(QPoint(0, 0), ui.client->size());
    QSet<QWidget*> visited;
    for (const int tab : {0, 1, 2}) {
        ui.tabs->setCurrentIndex(tab);
        ui.browser->setFocus();
        for (const bool backwards : {false, true}) {
            // On each tab, the walk starts from the browser and presses Tab 150 times forward,
            // then 150 times backward with Shift.
            for (int press = 0; press < 150; ++press) {
                QWidget* focused = QApplication::focusWidget();
                QVERIFY(focused != nullptr);
                QTest::keyClick(focused, Qt::Key_Tab,
                                backwards ? Qt::ShiftModifier : Qt::NoModifier);
                focused = QApplication::focusWidget();
                QVERIFY2(focused != nullptr, "the focus vanished");
                QVERIFY2(!unseen.contains(focused), qPrintable(focused->objectName()));
                QVERIFY2(focused->isVisible(), qPrintable(focused->objectName()));
                visited.insert(focused);
                // A control inside the client area must also lie wholly within it, so Tab never
                // lands on anything clipped out of view.
                if (ui.client->isAncestorOf(focused)) {
                    const QRect place(focused->mapTo(ui.client, QPoint(0, 0)), focused->size());
                    QVERIFY2(client_area.contains(place), qPrintable(focused->objectName()));
                }
            }
        }
    }
    // The walk went through the visible controls of every tab: no control holds on to the
    // focus (a text field that takes Tab as a character would).
    for (QWidget* reached :
         {static_cast<QWidget*>(ui.browser), static_cast<QWidget*>(ui.report_list),
          static_cast<QWidget*>(ui.type_summary), static_cast<QWidget*>(ui.bars),
          static_cast<QWidget*>(ui.dump_text), static_cast<QWidget*>(ui.rows[0].field)}) {
        QVERIFY2(visited.contains(reached), qPrintable(reached->objectName()));
    }
}

void MainWindowTest::markupFromFilesIsShownAsText() {
    kestrin::FrameStore& session = window_->session().store();
    kestrin::FrameRecord& record = session.MutableRecord(*session.NewFrameRecord());
    // The timestamp carries HTML, including an image reference to a file that does not exist; a
    // label in rich-text mode would render it rather than show the characters.
    const QString markup = QStringLiteral("2019-03-14 <b>x</b> <img src=\"missing.png\">");
    record.Timestamp = markup.toStdString();
    record.Values[0] = 7;
    const MainWindow::Controls& ui = window_->ui();
    window_->SetBrowserMaximum(1);
    window_->ShowFrame(1);
    QCOMPARE(ui.timestamp->text(), markup);
    // Each label that shows text from files is set to PlainText, so Qt's automatic rich-text
    // detection never applies.
    for (QLabel* label : {ui.timestamp, ui.time_span, ui.report_count, ui.listener_state}) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // The chart's tool tip names characters 12..19 of the timestamp, markup included; as a
    // tool tip it must show them, not render them.
    window_->PlotSelectedValue(0);
    // Characters 12 to 19 of "2019-03-14 <b>x</b> ..." are exactly "<b>x</b>". For an ordinary
    // timestamp such as "2016-09-20 12:00:12", they are the time "12:00:12".
    const QString tip = ui.chart->Chart().RowLabelAt(1);
    QCOMPARE(tip, QStringLiteral("<b>x</b>"));
    QTextDocument shown;
    // Rendering the tool tip as HTML must give back the raw text, so both the tags and the newline
    // must come through unchanged.
    shown.setHtml(kestrin::PlainToolTip(tip + "\n7"));
    QCOMPARE(shown.toPlainText(), tip + "\n7");
}

void MainWindowTest::windowFitsTheScreen_data() {
    // A screen's area less a 32-pixel panel; the window's frame takes its title bar from that.
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1366 x 768 laptop") << QSize(1366, 768 - 32);
    QTest::newRow("1280 x 1024") << QSize(1280, 1024 - 32);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080 - 32);
}

// The window's smallest size must fit the smallest screen. After FitToScreen, the window must fit
// the given screen, and at both its current and its smallest size its main parts must stay visible
// and in order.
void MainWindowTest::windowFitsTheScreen() {
    QFETCH(QSize, screen);
    const MainWindow::Controls& ui = window_->ui();
    // Room for a title bar of 30 pixels and a border of 5 on three sides.
    const QSize frame(10, 35);
    const QSize smallest = window_->minimumSizeHint();
    // Tested against the smallest screen row: height plus 35 must be at most 736, and width plus
    // 10 at most 1366.
    QVERIFY2(smallest.height() + frame.height() <= 768 - 32,
             qPrintable(QStringLiteral("smallest height %1").arg(smallest.height())));
    QVERIFY(smallest.width() + frame.width() <= 1366);

    window_->FitToScreen(screen);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(window_->width() + frame.width() <= screen.width());
    QVERIFY(window_->height() + frame.height() <= screen.height());

    // At its present size and at its smallest, the chart, the status line and the browser are
    // in view, whole and in order, nothing scrolls, and every group frame has the room it asks.
    for (const QSize size : {window_->size(), smallest}) {
        // Both sizes are tried, since a layout that fits at one size can overflow at the other.
        window_->resize(size);
        QCoreApplication::processEvents();
        // No QScrollArea may exist, so everything must fit through the layout alone rather than by
        // scrolling.
        QVERIFY(window_->findChildren<QScrollArea*>().isEmpty());
        const QRect visible(QPoint(0, 0), ui.client->size());
        const QRect chart = PlaceIn(ui.chart_frame, ui.client);
        QVERIFY2(visible.contains(chart), qPrintable(Described(ui.chart_frame, chart)));
        // The chart keeps at least 100 pixels of height even at the smallest size.
        QVERIFY(ui.chart->height() >= 100);
        const QWidget* bar[] = {ui.snapshot_button, ui.status_line, ui.frame_counter, ui.browser};
        for (const QWidget* control : bar) {
            const QRect place = PlaceIn(control, ui.client);
            QVERIFY2(visible.contains(place), qPrintable(Described(control, place)));
            QVERIFY2(chart.bottom() < place.top(), qPrintable(Described(control, place)));
        }
        for (QGroupBox* group : ui.frames) {
            QVERIFY2(group->height() >= group->minimumSizeHint().height(),
                     qPrintable(group->objectName()));
        }
        // "sort data" and "B" stand beside the plot, clear of it.
        for (const QWidget* box :
             {static_cast<QWidget*>(ui.sort_data), static_cast<QWidget*>(ui.bars)}) {
            QVERIFY(PlaceIn(ui.chart, ui.chart_frame).right() <
                    PlaceIn(box, ui.chart_frame).left());
        }
    }
}

void MainWindowTest::largerScreenGoesToChartAndFields() {
    const MainWindow::Controls& ui = window_->ui();
    window_->resize(window_->minimumSizeHint());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const QSize chart_small = ui.chart->size();
    const int field_small = ui.rows[0].field->width();
    const int tabs_small = ui.tabs->height();

    // From the minimum size to 1900 x 1000, the chart must gain over 200 pixels in height and 500
    // in width. Fields must widen but stay at most 200 wide, and the tabs keep their height, so
    // the extra height goes to the chart.
    window_->resize(1900, 1000);
    QCoreApplication::processEvents();
    QVERIFY(ui.chart->height() > chart_small.height() + 200);
    QVERIFY(ui.chart->width() > chart_small.width() + 500);
    QVERIFY(ui.rows[0].field->width() > field_small);
    // The value fields grow to a reading width, not across the screen.
    QVERIFY(ui.rows[0].field->width() <= 200);
    QCOMPARE(ui.tabs->height(), tabs_small);
}

void MainWindowTest::statusLineAndRecentMessages() {
    const MainWindow::Controls& ui = window_->ui();
    window_->resize(window_->minimumSizeHint());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Sixty messages come first, so the recent list has plenty of entries before the long one.
    for (int i = 1; i <= 60; ++i) window_->SetStatusText(QStringLiteral("message %1").arg(i));
    const QString start = QStringLiteral("/a/very/long/folder/name/that/goes/on/capture.kss");
    const QString end = QStringLiteral("the beacons wait for the next try");
    // The long text puts 300 x's between a distinct start and end, so eliding in the middle can be
    // checked from both ends.
    const QString long_text = start + QString(300, QLatin1Char('x')) + end;
    window_->SetStatusText(long_text);

    // The line keeps the whole text; it shows both ends of it, and its tip the whole.
    auto* status = qobject_cast<kestrin::StatusLine*>(ui.status_line);
    QVERIFY(status != nullptr);
    QCOMPARE(status->text(), long_text);
    const QString shown = status->ShownText();
    QVERIFY(shown.size() < long_text.size());
    // Only the first 10 characters of the start are required, which lets the elision cut into the
    // start.
    QVERIFY2(shown.startsWith(start.left(10)) && shown.endsWith(end), qPrintable(shown));
    QTextDocument tip;
    // The tool tip, rendered as HTML, must give back the full text.
    tip.setHtml(status->toolTip());
    QCOMPARE(tip.toPlainText(), long_text);
    window_->SetStatusText(QStringLiteral("short"));
    QCOMPARE(status->ShownText(), QStringLiteral("short"));

    // A click lists the recent messages, each after its time, the newest last.
    QTest::mouseClick(status, Qt::LeftButton);
    kestrin::MessageList* list = window_->MessageWindow();
    QVERIFY(list != nullptr && list->isVisible());
    // Of the 62 messages set so far, at least 50 must be listed.
    QVERIFY(list->List()->count() >= 50);
    const QString newest = list->List()->item(list->List()->count() - 1)->text();
    // Each entry reads date and time, two spaces, the level, two spaces, then the text. The newest
    // entry, "short", is last and at info level.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  info  short$)"))
                 .match(newest)
                 .hasMatch(),
             qPrintable(newest));
    QVERIFY(list->List()->item(list->List()->count() - 2)->text().endsWith(long_text));
    // Copy takes the chosen lines, or all of them.
    QCOMPARE(list->CopiedText().count(QLatin1Char('\n')), list->List()->count() - 1);
    list->List()->item(list->List()->count() - 1)->setSelected(true);
    QCOMPARE(list->CopiedText(), newest);
    // A message that arrives while the list is open joins it.
    window_->SetStatusText(QStringLiteral("later"));
    QVERIFY(
        list->List()->item(list->List()->count() - 1)->text().endsWith(QStringLiteral("later")));
}

void MainWindowTest::fieldsHoldTheirLongestValue() {
    const MainWindow::Controls& ui = window_->ui();
    window_->resize(window_->minimumSizeHint());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    for (int i = 0; i < kestrin::kValueCount; ++i) {
        QLineEdit* field = ui.rows[static_cast<std::size_t>(i)].field;
        // LongestValueText(i) gives the widest text that value i is checked against. Moving the
        // cursor to 0 makes the check about width rather than scroll position.
        field->setText(QString::fromLatin1(kestrin::LongestValueText(i)));
        field->setCursorPosition(0);
        // Shown whole: the line edit scrolls nothing out of view.
        const int needed = field->fontMetrics().horizontalAdvance(field->text());
        // Four pixels of contentsRect are kept back for the line edit's inner margins, so needed
        // must fit in what is left.
        QVERIFY2(
            needed <= field->contentsRect().width() - 4,
            qPrintable(field->objectName() +
                       QStringLiteral(" %1 of %2").arg(needed).arg(field->contentsRect().width())));
    }
    // The position time is checked the same way, with a full timestamp.
    ui.position_time->setText(QStringLiteral("2016-09-20 11:59:58"));
    QVERIFY(ui.position_time->fontMetrics().horizontalAdvance(ui.position_time->text()) <=
            ui.position_time->contentsRect().width() - 4);
}

// The map asks for more height than a laptop's screen has beside its panels (1366 x 768, less a
// 30-pixel panel); it opens within the screen's free area all the same.
void MainWindowTest::mapWindowOpensWithinTheScreen() {
    // The map window is built on the session's aircraft register, separately from the main window.
    kestrin::MapWindow map(window_->session().aircraft_register());
    const QRect laptop(0, 30, 1366, 738);
    // With 40 pixels added, the map is taller than the area, so FitIntoArea has to change it for
    // its frame to fit.
    QVERIFY(map.height() + 40 > laptop.height());
    kestrin::FitIntoArea(map, laptop, 40);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    // frameGeometry includes the window frame, so the title bar and borders must fit inside the
    // area too.
    const QRect frame = map.frameGeometry();
    QVERIFY2(laptop.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                    .arg(frame.x())
                                                    .arg(frame.y())
                                                    .arg(frame.width())
                                                    .arg(frame.height())));
}

void MainWindowTest::infoIsSingleAndFresh() {
    QAction* info = window_->ui().open_info;
    // The action is triggered twice, yet only one InfoWindow may be among the top-level widgets.
    info->trigger();
    info->trigger();
    int open = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<kestrin::InfoWindow*>(top) != nullptr) ++open;
    }
    QCOMPARE(open, 1);
    QPointer<kestrin::InfoWindow> first = window_->Info();
    QVERIFY(first && first->isVisible());
    // The info window has no parent, so it is a top-level window of its own.
    QVERIFY(first->parentWidget() == nullptr);

    first->close();
    // Once deferred deletions run, closing has deleted the window, and Info() then returns null.
    FlushDeletes();
    QVERIFY(first.isNull());
    QVERIFY(window_->Info() == nullptr);

    // Triggering again after the close builds a fresh window and shows it.
    info->trigger();
    QVERIFY(window_->Info() != nullptr);
    QVERIFY(window_->Info()->isVisible());
    auto* version = window_->Info()->findChild<QLabel*>(QStringLiteral("Label2"));
    QVERIFY(version != nullptr);
    QCOMPARE(version->text(), QStringLiteral("Version 1.5.1    (20 September 2016)"));
}

// Closing the main window must also delete the open info window, even though the info window has
// no parent.
void MainWindowTest::closingEndsBothWindows() {
    window_->show();
    window_->ui().open_info->trigger();
    QPointer<kestrin::InfoWindow> info = window_->Info();
    QVERIFY(info);
    QVERIFY(window_->close());
    FlushDeletes();
    QVERIFY(info.isNull());
    QVERIFY(!window_->isVisible());
}

void MainWindowTest::exitClosesWindow() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Triggering Exit hides the main window, as closing it does.
    window_->ui().exit->trigger();
    QVERIFY(!window_->isVisible());
}

// QTEST_MAIN creates the application object that the widgets need and runs every private slot. The
// moc include is needed because MainWindowTest uses Q_OBJECT inside this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
