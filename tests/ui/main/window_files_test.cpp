// Where the window keeps its files and beacons: the archive in the user's data folder (or as
// the settings say), the installed program's folders, and the map window over the run's
// reports.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "capture_builder.h"
#include "support/qt_files.h"
#include "support/test_orbit.h"
#include "ui/history/history_window.h"
#include "ui/main/live_link.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"
#include "ui/main/snapshot.h"
#include "ui/map/map_canvas.h"
#include "ui/map/map_window.h"

using kestrin::MainWindow;
using kestrin::testing_support::ReadFile;
using kestrin::testing_support::WriteFile;

namespace {

// `count` beacons of aircraft 4840D6, known to the test register, at 52.5 N 13.25 E.
QByteArray Beacons(int count, std::int32_t first_second = 0) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        kestrin::capture::BeaconFields fields;
        fields.timestamp_s = 1797156000 + first_second + k;
        fields.position_time_s = fields.timestamp_s;
        fields.values[kestrin::kIcaoAddressIndex] = 0x4840D6;
        fields.values[kestrin::kLatitudeIndex] = 52.5;
        fields.values[kestrin::kLongitudeIndex] = 13.25;
        fields.values[kestrin::kAltitudeIndex] = 35000;
        bytes += kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields));
    }
    return QByteArray::fromStdString(bytes);
}

std::int64_t ArchivedBeacons(const QString& path) {
    auto archive = kestrin::Archive::Open(path.toStdString(), kestrin::OpenMode::ReadOnly);
    if (!archive) return -1;
    const auto count = (*archive)->CountBeacons({});
    return count ? *count : -1;
}

}  // namespace

class WindowFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid());
        // A home of the test's own: the user's folders are made in it, never in the real one.
        saved_ = {qgetenv("HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME")};
        qputenv("HOME", home_->path().toUtf8());
        qputenv("XDG_DATA_HOME", home_->filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", home_->filePath("config").toUtf8());
        QVERIFY(QDir(home_->path()).mkpath("program"));
        program_ = home_->filePath("program");
    }
    void cleanup() {
        window_.reset();
        qputenv("HOME", saved_[0]);
        qputenv("XDG_DATA_HOME", saved_[1]);
        qputenv("XDG_CONFIG_HOME", saved_[2]);
        home_.reset();
    }

    void beaconsGoIntoTheUsersArchive() {
        MakeWindow();
        const QString archive = home_->filePath("data/kestrin/archive.sqlite");
        QVERIFY(window_->BeaconArchive() != nullptr);
        QCOMPARE(QString::fromStdString(window_->BeaconArchive()->Path()), archive);
        // The archive's worker writes them shortly after the load.
        Load(Beacons(5));
        QTRY_COMPARE(ArchivedBeacons(archive), 5);
        // A second load of the same beacons adds none.
        Load(Beacons(5));
        QTRY_COMPARE(ArchivedBeacons(archive), 5);
        QVERIFY(!window_->ui().status_line->text().contains("archive"));
    }

    void aRangeOfTheArchiveLoadsBackIntoTheWindow() {
        MakeWindow();
        Load(Beacons(4));
        Load(Beacons(3, 3600));
        QCOMPARE(window_->session().store().FrameCount(), 3);
        QTRY_COMPARE(ArchivedBeacons(home_->filePath("data/kestrin/archive.sqlite")), 7);
        // Both loads' beacons, from the archive, as one load.
        window_->load().LoadArchiveRange(*window_->BeaconArchive(), {});
        QCOMPARE(window_->session().store().FrameCount(), 7);
        QCOMPARE(window_->ui().frame_counter->text(), QStringLiteral("#1 / 7"));
        QCOMPARE(window_->ui().status_line->text(),
                 QStringLiteral("7 beacons loaded from the archive"));
        QVERIFY(window_->load().CurrentFile().isEmpty());
        // A range of the later hour only.
        window_->load().LoadArchiveRange(*window_->BeaconArchive(),
                                         {1797156000 + 3600, std::nullopt});
        QCOMPARE(window_->session().store().FrameCount(), 3);
    }

    void theHistoryWindowLoadsItsRangeIntoTheWindow() {
        MakeWindow();
        QVERIFY(window_->ui().open_history->isEnabled());
        Load(Beacons(4));
        Load(Beacons(3, 3600));
        QTRY_COMPARE(ArchivedBeacons(home_->filePath("data/kestrin/archive.sqlite")), 7);
        window_->ui().open_history->trigger();
        kestrin::HistoryWindow* history = window_->History();
        QVERIFY(history != nullptr && history->isVisible());
        // The later hour only, chosen in the history window.
        history->ChooseFromTo(1797156000 + 3600, 1797156000 + 7200);
        QTRY_COMPARE(history->ShownBeaconCount(), std::optional<std::int64_t>(3));
        Load(Beacons(2));  // the window moves on to another file meanwhile
        history->RequestLoad();
        QCOMPARE(window_->session().store().FrameCount(), 3);
        QCOMPARE(window_->ui().status_line->text(),
                 QStringLiteral("3 beacons loaded from the archive"));
        window_->ui().open_history->trigger();
        QCOMPARE(window_->History(), history);

        // Without an archive there is no history to open.
        WriteFile(program_ + "/conf.ini", "ARCHIVE=no\r\n");
        MakeWindow();
        QVERIFY(!window_->ui().open_history->isEnabled());
        window_->ShowHistory();
        QVERIFY(window_->History() == nullptr);
    }

    void theSettingsChooseOrSwitchOffTheArchive() {
        WriteFile(program_ + "/conf.ini", "ARCHIVE=no\r\n");
        MakeWindow();
        QVERIFY(window_->BeaconArchive() == nullptr);
        Load(Beacons(3));
        QCOMPARE(window_->session().store().FrameCount(), 3);
        QVERIFY(!QFile::exists(home_->filePath("data/kestrin/archive.sqlite")));

        const QString chosen = home_->filePath("beacons/mine.sqlite");
        WriteFile(program_ + "/conf.ini", "ARCHIVE_PATH=" + chosen.toUtf8() + "\r\n");
        MakeWindow();
        Load(Beacons(3));
        QTRY_COMPARE(ArchivedBeacons(chosen), 3);
    }

    void anArchiveThatCannotBeOpenedIsToldOnceAndLosesNothing() {
        const QString notes = home_->filePath("notes.sqlite");
        WriteFile(notes, "not a database");
        WriteFile(program_ + "/conf.ini", "ARCHIVE_PATH=" + notes.toUtf8() + "\r\n");
        MakeWindow();
        QVERIFY(window_->BeaconArchive() == nullptr);
        const QString said = window_->ui().status_line->text();
        QVERIFY2(said.contains(notes) && said.endsWith("beacons are not archived"),
                 qPrintable(said));
        Load(Beacons(4));
        QCOMPARE(window_->session().store().FrameCount(), 4);
        QCOMPARE(ReadFile(notes), QByteArray("not a database"));
    }

    void theInstalledProgramKeepsItsFilesInTheUsersFolders() {
        // An installed tree: bin/ beside share/kestrin with its mark and the register.
        QDir root(home_->filePath("usr"));
        QVERIFY(root.mkpath("bin") && root.mkpath("share/kestrin"));
        WriteFile(root.filePath("share/kestrin/installed"), "");
        WriteFile(root.filePath("share/kestrin/aircraft_db.csv"),
                  "icao,a,b,c,d\r\n4840D6,PH-BXA,B738,Boeing,737\r\n");
        MakeWindow(root.filePath("bin"));
        const kestrin::FileLocations& places = window_->Locations();
        QCOMPARE(QString::fromStdString(places.settings_folder), home_->filePath("config/kestrin"));
        QCOMPARE(QString::fromStdString(places.recordings_folder), home_->filePath("data/kestrin"));
        // The installed register names the aircraft.
        Load(Beacons(2));
        QCOMPARE(window_->session().reports().size(), std::size_t{2});
        QVERIFY(window_->session().reports()[0].find("Boeing 737") != std::string::npos);

        // "all" writes into documents/KESTRIN and names the full path.
        window_->ui().show_all_reports->click();
        const QString export_path = home_->filePath("Documents/KESTRIN/adbs.csv");
        QVERIFY(QFile::exists(export_path));
        QCOMPARE(window_->ui().status_line->text(), "2 rows written to " + export_path);
        // A snapshot goes into pictures/KESTRIN.
        const QString picture = window_->snapshot().TakeSnapshot();
        QCOMPARE(QFileInfo(picture).absolutePath(), home_->filePath("Pictures/KESTRIN"));
        // The TNC's endpoint is remembered in the user's conf.ini.
        window_->live().SetEndpointAsker([](const kestrin::LiveLink::Endpoint&) {
            return std::optional<kestrin::LiveLink::Endpoint>({QStringLiteral("127.0.0.1"), 9});
        });
        window_->ui().connect_tnc->trigger();
        window_->ui().disconnect_tnc->trigger();
        QVERIFY(ReadFile(home_->filePath("config/kestrin/conf.ini")).contains("TNC_PORT=9"));
        // Recordings go into the user's data folder, made for the link; a link that delivered
        // nothing leaves no recording.
        QVERIFY(QDir(home_->filePath("data/kestrin")).exists());
        QCOMPARE(QDir(home_->filePath("data/kestrin")).entryList({"live-*.kss"}).size(), 0);
        // Nothing was written beside the program.
        QCOMPARE(QDir(root.filePath("bin")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    void theMapShowsTheRunsReportsAndTheListsChoice() {
        WriteFile(program_ + "/aircraft_db.csv",
                  "icao,a,b,c,d\r\n4840D6,PH-BXA,B738,Boeing,737\r\n");
        MakeWindow();
        Load(Beacons(3));
        window_->ui().open_map->trigger();
        kestrin::MapWindow* map = window_->Map();
        QVERIFY(map != nullptr && map->isVisible());
        QCOMPARE(map->CurrentReports().size(), std::size_t{3});
        // Rows of a later load reach the open map.
        Load(Beacons(2, 100));
        map->FlushPendingReports();
        QCOMPARE(map->CurrentReports().size(), std::size_t{5});
        // A row chosen in the ADS-B tab's list is the map's highlighted report.
        QListView* list = window_->ui().report_list;
        list->setCurrentIndex(list->model()->index(4, 0));
        QCOMPARE(map->canvas().HighlightedReport(),
                 std::optional<std::uint32_t>(
                     static_cast<std::uint32_t>(window_->session().reports().InsertionIndex(4))));
        // The same window comes back at the next opening.
        window_->ui().open_map->trigger();
        QCOMPARE(window_->Map(), map);
    }

    void theMapTakesTheElementsOfTleFile() {
        WriteFile(program_ + "/orbit.tle", kestrin::testing_support::kSunSynchronous);
        WriteFile(program_ + "/conf.ini", "TLE_FILE=" + program_.toUtf8() + "/orbit.tle\r\n");
        MakeWindow();
        Load(Beacons(3));
        window_->ui().open_map->trigger();
        kestrin::MapWindow* map = window_->Map();
        QVERIFY(map->findChild<QWidget*>("MapSatellite")->isVisible());
        QVERIFY(map->canvas().ShowsSatelliteTrack());
        QVERIFY(map->StatusText().contains("reports outside the footprint"));

        // A file that cannot be read is named, and the map goes on without a satellite.
        WriteFile(program_ + "/conf.ini", "TLE_FILE=" + program_.toUtf8() + "/none.tle\r\n");
        MakeWindow();
        window_->ui().open_map->trigger();
        QVERIFY(!window_->Map()->findChild<QWidget*>("MapSatellite")->isVisible());
        QVERIFY2(window_->ui().status_line->text().startsWith("Map: "),
                 qPrintable(window_->ui().status_line->text()));
        QVERIFY(window_->ui().status_line->text().contains("none.tle"));
    }

  private:
    void MakeWindow(const QString& program_folder = {}) {
        window_.reset();
        window_ = std::make_unique<MainWindow>(program_folder.isEmpty() ? program_ : program_folder,
                                               nullptr, quint16{0});
    }
    void Load(const QByteArray& capture) {
        static int loads = 0;
        const QString path = home_->filePath(QStringLiteral("pass%1.kss").arg(++loads));
        WriteFile(path, capture);
        window_->load().LoadPaths({path});
    }

    std::unique_ptr<QTemporaryDir> home_;
    QString program_;
    std::unique_ptr<MainWindow> window_;
    std::array<QByteArray, 3> saved_;
};

QTEST_MAIN(WindowFilesTest)
#include "window_files_test.moc"
