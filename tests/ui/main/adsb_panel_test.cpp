#include "ui/main/adsb_panel.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "model/catalogue.h"
#include "support/qt_files.h"
#include "text_log_builder.h"
#include "ui/common/qt_text.h"
#include "ui/main/adsb_map_view.h"
#include "ui/main/adsb_world_map.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"

using kestrin::MainWindow;

namespace {

const QRgb kDot = qRgb(0, 252, 0);

// Register lines: header, then address, old_registration..type. "\xE9" is a Windows-1252 e acute.
const QByteArray kRegister =
    "icao,registration,model,maker,type\r\n"
    "4840D6,PH-BXA,B738,Boeing,737\r\n"
    "ABC,D-ABCD,A320,Airbus,A320 \xE9\r\n";

using kestrin::testing_support::ReadFile;
using kestrin::testing_support::WriteFile;

struct Report {
    std::string position_time;
    double address;
    double latitude;
    double longitude;
    double altitude;
};

// One load of a text log whose blocks carry the reports, as File > Open Text File gives it.
void Load(MainWindow& window, const QString& folder, const std::vector<Report>& reports) {
    kestrin::textlog::TextLogBuilder log;
    for (const Report& report : reports) {
        kestrin::textlog::BeaconBlock block;
        block.position_time = report.position_time;
        block.values[kestrin::kIcaoAddressIndex] = report.address;
        block.values[kestrin::kLatitudeIndex] = report.latitude;
        block.values[kestrin::kLongitudeIndex] = report.longitude;
        block.values[kestrin::kAltitudeIndex] = report.altitude;
        log.Block(block);
    }
    static int loads = 0;
    const QString path = folder + QStringLiteral("/reports%1.txt").arg(++loads);
    WriteFile(path, QByteArray::fromStdString(log.Text()));
    window.load().LoadPaths({path});
}

QStringList ListRows(const MainWindow& window) {
    const QAbstractItemModel* model = window.ui().report_list->model();
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i) rows << model->index(i, 0).data().toString();
    return rows;
}

// Pixels of the map surface that differ from a fresh map.
QList<QPoint> ChangedPixels(const QImage& image) {
    const QImage map = kestrin::RenderWorldMap();
    QList<QPoint> changed;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != map.pixel(x, y)) changed << QPoint(x, y);
        }
    }
    return changed;
}

}  // namespace

class AdsbPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void mapSitsInTheTab();
    void rowsSortedWithoutRegardToCase();
    void listShowsTheCoreRows();
    void addressZeroIsCountedWithoutRow();
    void clickOnRowPlotsItsDot();
    void keysMoveThroughTheListAndPlot();
    void allPlotsEveryRowAndWritesExport();
    void allWithEmptyList();
    void allIntoUnwritableFolder();
    void typedPlot_data();
    void typedPlot();
    void loadFillsListAndTimeSpan();

  private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
};

void AdsbPanelTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    WriteFile(folder_->filePath("aircraft_db.csv"), kRegister);
    window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
}

void AdsbPanelTest::cleanup() {
    window_.reset();
    folder_.reset();
}

void AdsbPanelTest::mapSitsInTheTab() {
    // The map must be the one surface of Picture1's place on the ADS-B tab, not a stray
    // window of its own or hidden behind a placeholder.
    const MainWindow::Controls& ui = window_->ui();
    kestrin::AdsbMapView& map = window_->adsb().map();
    QCOMPARE(map.objectName(), QStringLiteral("Picture1"));
    QCOMPARE(map.parentWidget(), ui.world_map_slot);
    QCOMPARE(map.window(), static_cast<QWidget*>(window_.get()));
    const QList<QWidget*> pictures =
        window_->findChildren<QWidget*>(QStringLiteral("Picture1"), Qt::FindChildrenRecursively);
    QList<QWidget*> shown;
    for (QWidget* picture : pictures) {
        if (!picture->isHidden()) shown << picture;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.front(), static_cast<QWidget*>(&map));

    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    ui.tabs->setCurrentIndex(1);
    QVERIFY(map.isVisible());
    QCOMPARE(map.mapTo(ui.world_map_slot, QPoint(0, 0)), QPoint(0, 0));
    // The map fills its slot, whatever room the window's layout gives the tab.
    QCOMPARE(map.size(), ui.world_map_slot->size());
    QCOMPARE(map.image(), kestrin::RenderWorldMap());
}

void AdsbPanelTest::rowsSortedWithoutRegardToCase() {
    // Only the position time text and the description carry letters of both cases. A
    // byte-wise order would put "Bravo" before "alpha".
    std::vector<Report> reports;
    for (const char* time : {"Bravo", "alpha", "charlie", "ALPHA", "Bravo"}) {
        reports.push_back({time, 0x4840D6, 52.5, 13.25, 35000});
    }
    Load(*window_, folder_->path(), reports);
    const QString tail = QStringLiteral(" | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737");
    // Equal rows (ignoring case, or exactly equal) are all kept, in the order they came.
    const QStringList expected{"alpha" + tail, "ALPHA" + tail, "Bravo" + tail, "Bravo" + tail,
                               "charlie" + tail};
    QCOMPARE(ListRows(*window_), expected);
    QCOMPARE(window_->ui().report_count->text(), QStringLiteral("5 | 5"));
}

void AdsbPanelTest::listShowsTheCoreRows() {
    // An address the register does not name gets a row with an empty description.
    Load(*window_, folder_->path(),
         {{"2016-03-01 10:00:00", 0xABC, -33.9, 151.2, 1200},
          {"2016-03-01 09:00:00", 0x4840D6, 52.5, 13.25, 35000},
          {"2016-03-01 11:00:00", 0x123456, 0, 0, 0}});

    const kestrin::AdsbReportList& reports = window_->adsb().reports();
    const QStringList rows = ListRows(*window_);
    QCOMPARE(rows.size(), static_cast<int>(reports.size()));
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i], kestrin::ToQString(reports[static_cast<std::size_t>(i)]));
    }
    QCOMPARE(rows,
             (QStringList{
                 "2016-03-01 09:00:00 | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737",
                 // The register's Windows-1252 text is shown as the character it means.
                 QStringLiteral("2016-03-01 10:00:00 | ABC    | -33.9      | 151.2      | "
                                "1200  | Airbus A320 \u00e9"),
                 "2016-03-01 11:00:00 | 123456 | 0          | 0          | 0     |  ",
             }));
    QCOMPARE(window_->ui().report_count->text(), QStringLiteral("3 | 3"));
    QCOMPARE(window_->ui().report_header->text(),
             QStringLiteral(
                 "Time                  ICAO      Latitude     Longitude    Alt    Aircraft"));
}

void AdsbPanelTest::addressZeroIsCountedWithoutRow() {
    QCOMPARE(window_->ui().report_count->text(), QStringLiteral("Label9"));
    Load(*window_, folder_->path(), {{"2016-03-01 09:00:00", 0, 52.5, 13.25, 35000}});
    QCOMPARE(window_->ui().report_list->model()->rowCount(), 0);
    QCOMPARE(window_->ui().report_count->text(), QStringLiteral("1 | 0"));
    // Beyond 24 bits is no register key either.
    Load(*window_, folder_->path(),
         {{"2016-03-01 09:00:01", 16777216, 52.5, 13.25, 35000},
          {"2016-03-01 09:00:02", 0xFFFFFF, 52.5, 13.25, 35000}});
    QCOMPARE(window_->ui().report_list->model()->rowCount(), 1);
    QCOMPARE(window_->ui().report_count->text(), QStringLiteral("2 | 1"));
}

void AdsbPanelTest::clickOnRowPlotsItsDot() {
    // Sorted: the 09:00 row is row 0, the 10:00 row is row 1.
    Load(*window_, folder_->path(),
         {{"2016-03-01 10:00:00", 0xABC, 10, 200, 1200},
          {"2016-03-01 09:00:00", 0x4840D6, 0, 0, 35000}});

    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->ui().tabs->setCurrentIndex(1);
    QListView* list = window_->ui().report_list;
    const kestrin::AdsbMapView& map = window_->adsb().map();

    // Longitude 200 is taken as 160 W: x = 2 * -160 + 360 = 40; latitude 10 lies
    // (360 / pi) ln tan 50 deg = 20.1 pixels above the equator's row 234.
    const QRect row1 = list->visualRect(list->model()->index(1, 0));
    QVERIFY(row1.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    QCOMPARE(map.image().pixel(40, 214), kDot);
    QVERIFY(map.image().pixel(360, 234) != kDot);

    const QRect row0 = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.center());
    QCOMPARE(map.image().pixel(360, 234), kDot);
    // Dots pile up: the first one is still there.
    QCOMPARE(map.image().pixel(40, 214), kDot);
    // Two 3-pixel dots and nothing else.
    const QList<QPoint> changed = ChangedPixels(map.image());
    QVERIFY(changed.size() >= 2 * 5 && changed.size() <= 2 * 9);
    for (const QPoint& pixel : changed) {
        QVERIFY((pixel - QPoint(40, 214)).manhattanLength() <= 2 ||
                (pixel - QPoint(360, 234)).manhattanLength() <= 2);
    }
}

void AdsbPanelTest::keysMoveThroughTheListAndPlot() {
    Load(*window_, folder_->path(),
         {{"2016-03-01 08:00:00", 0x4840D6, 0, 0, 35000},
          {"2016-03-01 09:00:00", 0xABC, 10, 200, 1200},
          {"2016-03-01 10:00:00", 0xABC, 52.5, 13.25, 1200}});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->ui().tabs->setCurrentIndex(1);
    QListView* list = window_->ui().report_list;
    list->setFocus();
    const kestrin::AdsbMapView& map = window_->adsb().map();

    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(map.image().pixel(360, 234), kDot);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(map.image().pixel(40, 214), kDot);
    QVERIFY(map.image().pixel(387, 110) != kDot);
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentIndex().row(), 2);
    QCOMPARE(map.image().pixel(387, 110), kDot);
}

void AdsbPanelTest::allPlotsEveryRowAndWritesExport() {
    Load(*window_, folder_->path(),
         {{"2016-03-01 10:00:00", 0xABC, -33.9, 151.2, 1200},
          {"2016-03-01 09:00:00", 0x4840D6, 52.5, 13.25, 35000}});
    const QString export_path = folder_->filePath("adbs.csv");
    WriteFile(export_path, "an older export that is longer than the new one\r\n\r\n\r\n\r\n");

    QTest::mouseClick(window_->ui().show_all_reports, Qt::LeftButton);

    // In list order, numbered from 0; the longitude cell is the row's ten-character field.
    QCOMPARE(ReadFile(export_path), QByteArray("n;lat;long\r\n"
                                               "0;52.5N;13.25     E\r\n"
                                               "1;33.9S;151.2     E\r\n"));
    // 13.25 E, 52.5 N: x = 386.5 (and half an arc-second) rounds to 387,
    // y = 234 - (360 / pi) ln tan 71.25 deg = 110.2. 151.2 E, 33.9 S: x = 662.4,
    // y = 234 + 72.1 = 306.1.
    const QImage& image = window_->adsb().map().image();
    QCOMPARE(image.pixel(387, 110), kDot);
    QCOMPARE(image.pixel(662, 306), kDot);

    QCOMPARE(window_->ui().status_line->text(), "2 rows written to " + export_path);

    // A second "all" writes the same file anew and plots on the same places.
    QTest::mouseClick(window_->ui().show_all_reports, Qt::LeftButton);
    QCOMPARE(ReadFile(export_path).count("\r\n"), 3);
}

void AdsbPanelTest::allWithEmptyList() {
    QCOMPARE(window_->adsb().ExportPositions(), folder_->filePath("adbs.csv"));
    QCOMPARE(window_->ui().status_line->text(),
             "0 rows written to " + folder_->filePath("adbs.csv"));
    QCOMPARE(ReadFile(folder_->filePath("adbs.csv")), QByteArray("n;lat;long\r\n"));
    QCOMPARE(window_->adsb().map().image(), kestrin::RenderWorldMap());
}

void AdsbPanelTest::allIntoUnwritableFolder() {
    // The program folder path names a plain file, so nothing can be created in it.
    const QString not_a_folder = folder_->filePath("not_a_folder");
    WriteFile(not_a_folder, "x");
    MainWindow window(not_a_folder, nullptr, 0);
    Load(window, folder_->path(), {{"2016-03-01 09:00:00", 0x4840D6, 52.5, 13.25, 35000}});

    QTest::mouseClick(window.ui().show_all_reports, Qt::LeftButton);

    const QString status = window.ui().status_line->text();
    QVERIFY2(status.startsWith(not_a_folder + "/adbs.csv could not be written"),
             qPrintable(status));
    QCOMPARE(ReadFile(not_a_folder), QByteArray("x"));
    // The dots are drawn all the same.
    QCOMPARE(window.adsb().map().image().pixel(387, 110), kDot);
    QVERIFY(window.adsb().ExportPositions().isEmpty());
}

void AdsbPanelTest::typedPlot_data() {
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QPoint>("pixel");
    QTest::newRow("longitude past 180 is taken west") << "10"
                                                      << "200" << QPoint(40, 214);
    // ln tan 67.5 deg = 0.8814: 234 - 101.0 = 133.
    QTest::newRow("leading numbers of the texts") << "45 N"
                                                  << "90E" << QPoint(540, 133);
    QTest::newRow("empty fields plot 0, 0") << ""
                                            << "" << QPoint(360, 234);
}

void AdsbPanelTest::typedPlot() {
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QPoint, pixel);
    window_->ui().latitude->setText(latitude);
    window_->ui().longitude->setText(longitude);
    QTest::mouseClick(window_->ui().unseen_command, Qt::LeftButton);
    const QImage& image = window_->adsb().map().image();
    QCOMPARE(image.pixel(pixel), kDot);
    QVERIFY(ChangedPixels(image).size() <= 9);
    // The typed plot adds no row.
    QCOMPARE(window_->ui().report_list->model()->rowCount(), 0);
}

void AdsbPanelTest::loadFillsListAndTimeSpan() {
    using kestrin::capture::BeaconFields;
    const auto beacon = [](std::int32_t position_time_s, double address) {
        BeaconFields fields;
        fields.timestamp_s = position_time_s + 30;
        fields.position_time_s = position_time_s;
        fields.values[kestrin::kIcaoAddressIndex] = address;
        fields.values[kestrin::kLatitudeIndex] = 52.5;
        fields.values[kestrin::kLongitudeIndex] = 13.25;
        fields.values[kestrin::kAltitudeIndex] = 35000;
        return kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields));
    };
    // 2016-03-01 09:00:00 is 1456822800. The beacon with address 0 is counted, not listed.
    const std::string capture =
        beacon(1456822800 + 3600, 0xABC) + beacon(1456822800, 0) + beacon(1456822800, 0x4840D6);
    const QString path = folder_->filePath("pass1.kss");
    WriteFile(path, QByteArray::fromStdString(capture));

    window_->load().LoadPaths({path});

    const MainWindow::Controls& ui = window_->ui();
    QCOMPARE(ui.report_list->model()->rowCount(), 2);
    QCOMPARE(ui.report_count->text(), QStringLiteral("3 | 2"));
    // The first 20 characters of the first and the last row: the time and one blank.
    QCOMPARE(ui.time_span->text(),
             QStringLiteral("time span: 2016-03-01 09:00:00  -> 2016-03-01 10:00:00 "));

    // A second load adds its rows to those of the first; the span covers them all.
    window_->load().LoadPaths({path});
    QCOMPARE(ui.report_list->model()->rowCount(), 4);
    QCOMPARE(ui.report_count->text(), QStringLiteral("3 | 4"));
    QCOMPARE(ui.time_span->text(),
             QStringLiteral("time span: 2016-03-01 09:00:00  -> 2016-03-01 10:00:00 "));
}

QTEST_MAIN(AdsbPanelTest)
#include "adsb_panel_test.moc"
