/*
 * Tests PassesWindow, OrbitElements and the pass helpers. Covered are countdown text, element age,
 * setup messages, beacon counts per past pass, choosing and checking a TLE file, fetching elements
 * over HTTP, and the MainWindow path that opens history and map on a chosen pass. Window tests set
 * a fixed clock, elements and station place before Refresh, so the passes are predictable.
 * Expected passes are recomputed with FindPasses over the same elements and station. File dialogs
 * and complaint boxes are replaced with lambdas, and a local QTcpServer stands in for the element
 * download.
 */
#include "ui/passes/passes_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "net/tle_fetcher.h"
#include "orbit/tle.h"
#include "session/past_passes.h"
#include "support/qt_events.h"
#include "support/test_orbit.h"
#include "ui/common/range_picker.h"
#include "ui/history/history_window.h"
#include "ui/main/main_window.h"
#include "ui/map/map_window.h"
#include "ui/passes/orbit_elements.h"

namespace kestrin {
namespace {

using kestrin::testing_support::kSunSynchronous;
// The test orbit with the second line's checksum wrong.
const char* const kWrongChecksum =
    "KESTRIN TEST SSO\n"
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12344\n";
// Ages of the test elements are measured from this time; kEpochS + 3 * 86400 reads as 3.0 days
// old.
constexpr std::int64_t kEpochS = 1796990400;  // 2026-12-11 12:00:00 UTC
// Height 0 km and a minimum elevation of 0 degrees.
const Station kStation{{52.0, 5.0, 0.0}, 0};

Elements TestElements() {
    return ParseTle(kSunSynchronous).sets.at(0);
}

// Height goes from kilometres to metres, and the minimum elevation is carried over as the place's
// fourth value.
StationPlaceCheck PlaceOf(const Station& station) {
    StationPlaceCheck check;
    check.place = {station.place.latitude_deg, station.place.longitude_deg,
                   station.place.height_km * 1000, station.min_elevation_deg};
    return check;
}

void WriteFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    // On failure, QVERIFY returns from this helper only; the failure is still recorded against the
    // running test.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so the comparisons fail rather than stop.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves looks at the window on a small and a large screen when KESTRIN_PASSES_SCREENSHOTS
// names a folder.
void KeepScreenshots(QWidget& window) {
    const QString folder = qEnvironmentVariable("KESTRIN_PASSES_SCREENSHOTS");
    // Without the variable nothing is shown or saved.
    if (folder.isEmpty()) return;
    window.show();
    for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
        window.resize(size);
        // Posted events are delivered first so the layout follows the resize before the grab.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(window.grab().save(QStringLiteral("%1/passes-%2x%3.png")
                                       .arg(folder)
                                       .arg(size.width())
                                       .arg(size.height())));
    }
}

// A web server on 127.0.0.1 that answers every request with `body`.
class ElementsServer : public QObject {
  public:
    // Each accepted socket is parented to the server and dies with it. Incoming bytes collect in
    // request_ until the blank line that ends the headers; then one response is written, with a
    // Content-Length so the client knows where the body ends.
    explicit ElementsServer(QByteArray body) : body_(std::move(body)) {
        connect(&listener_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = listener_.nextPendingConnection()) {
                peer->setParent(this);
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    request_ += peer->readAll();
                    if (!request_.contains("\r\n\r\n")) return;
                    peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                });
            }
        });
    }
    // The port is picked by the system, so Url is only meaningful after Listen has succeeded.
    bool Listen() { return listener_.listen(QHostAddress::LocalHost); }
    std::string Url() const {
        // The server never looks at the path or the query; they only make the URL look like an
        // element request.
        return QStringLiteral("http://127.0.0.1:%1/gp.php?CATNR=99901&FORMAT=TLE")
            .arg(listener_.serverPort())
            .toStdString();
    }

  private:
    QTcpServer listener_;
    QByteArray request_;
    QByteArray body_;
};

}  // namespace

class PassesWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void ListsTheNextPassesOfTheCore();
    void Countdown_data();
    void Countdown();
    void NamesOldElements_data();
    void NamesOldElements();
    void TellsWhatIsMissing();
    void CountsTheBeaconsOfPastPasses();
    void StoresAChosenElementsFile();
    void RefusesAWrongElementsFileWithItsLine();
    void ChosenPassOpensHistoryAndMapOnItsRange();
    void UsesFetchedElementsUnlessAFileIsSet();
    void TellsWhereTheOrbitEnds();
    void RowsAreOneLineAndColumnsFillTheTables_data();
    void RowsAreOneLineAndColumnsFillTheTables();
};

void PassesWindowTest::ListsTheNextPassesOfTheCore() {
    // One hour after the elements' epoch.
    const std::int64_t now_s = kEpochS + 3600;
    PassesWindow window;
    window.SetClock([now_s] { return now_s; });
    window.SetElements(TestElements(), QStringLiteral("test.tle"));
    window.SetStationPlace(PlaceOf(kStation));
    window.Refresh();
    QVERIFY(window.Missing().isEmpty());

    // The expected passes are computed the same way over the next kNextPassesSpanS seconds from
    // now_s.
    const PassSearch search = FindPasses(Sgp4(TestElements()), kStation, static_cast<double>(now_s),
                                         static_cast<double>(now_s + kNextPassesSpanS));
    // More than ten passes, so the row checks cover a real list.
    QVERIFY(search.passes.size() > 10);
    QTableWidget* table = window.NextTable();
    QCOMPARE(table->rowCount(), static_cast<int>(search.passes.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const Pass& pass = search.passes[static_cast<std::size_t>(row)];
        QCOMPARE(table->item(row, 0)->text(), PassTimeText(pass.aos_s));
        QCOMPARE(table->item(row, 1)->text(), PassTimeText(pass.tca_s));
        QCOMPARE(table->item(row, 2)->text(), PassTimeText(pass.los_s));
        // Elevation and azimuth are shown with one decimal and a degree sign.
        QCOMPARE(table->item(row, 3)->text(),
                 QStringLiteral("%1°").arg(pass.max_elevation_deg, 0, 'f', 1));
        QCOMPARE(table->item(row, 4)->text(),
                 QStringLiteral("%1°").arg(pass.aos_azimuth_deg, 0, 'f', 1));
    }
    QVERIFY(window.Countdown().startsWith(QStringLiteral("Next AOS in ")));
}

void PassesWindowTest::Countdown_data() {
    QTest::addColumn<std::int64_t>("now_s");
    QTest::addColumn<QString>("text");
    // Two passes: 1000.4..1600.6 up to 40°, 7000..7500 up to 5°.
    QTest::newRow("hours ahead") << std::int64_t{1000 - 3 * 3600 - 5 * 60 - 9}
                                 << QStringLiteral("Next AOS in 3 h 05 min 09 s, up to 40.0°");
    QTest::newRow("minutes ahead, AOS rounded to its second")
        << std::int64_t{1000 - 125} << QStringLiteral("Next AOS in 2 min 5 s, up to 40.0°");
    // 1000 - 991 = 9 seconds, shown without minutes.
    QTest::newRow("seconds ahead")
        << std::int64_t{991} << QStringLiteral("Next AOS in 9 s, up to 40.0°");
    // At AOS the pass is under way. LOS 1600.6 rounds to 1601, which is 601 s = 10 min 1 s away.
    QTest::newRow("under way") << std::int64_t{1000}
                               << QStringLiteral("Pass under way: LOS in 10 min 1 s, up to 40.0°");
    // At 1601 the first pass's rounded LOS is reached, so the countdown moves to AOS 7000: 5399 s
    // = 1 h 29 min 59 s.
    QTest::newRow("the first has set")
        << std::int64_t{1601} << QStringLiteral("Next AOS in 1 h 29 min 59 s, up to 5.0°");
    // At 7500 the second pass's LOS has come, and no pass is left.
    QTest::newRow("none left") << std::int64_t{7500}
                               << QStringLiteral("No pass in the next 7 days.");
}

void PassesWindowTest::Countdown() {
    QFETCH(std::int64_t, now_s);
    QFETCH(QString, text);
    // The remaining three fields of each pass stay zero.
    const std::vector<Pass> passes = {{1000.4, 1300, 1600.6, 40, 0, 0, 0},
                                      {7000, 7200, 7500, 5, 0, 0, 0}};
    QCOMPARE(CountdownText(now_s, passes), text);
}

void PassesWindowTest::NamesOldElements_data() {
    QTest::addColumn<std::int64_t>("now_s");
    QTest::addColumn<QString>("age");
    QTest::addColumn<bool>("old");
    // Fourteen days still count as current; fifteen are flagged as old elements.
    QTest::newRow("3 days") << kEpochS + 3 * 86400 << QStringLiteral("3.0 days old") << false;
    QTest::newRow("14 days, still good")
        << kEpochS + 14 * 86400 << QStringLiteral("14.0 days old") << false;
    QTest::newRow("15 days") << kEpochS + 15 * 86400 << QStringLiteral("15.0 days old") << true;
}

void PassesWindowTest::NamesOldElements() {
    QFETCH(std::int64_t, now_s);
    QFETCH(QString, age);
    QFETCH(bool, old);
    PassesWindow window;
    window.SetClock([now_s] { return now_s; });
    window.SetElements(TestElements(), QStringLiteral("test.tle"));
    window.SetStationPlace(PlaceOf(kStation));
    window.Refresh();
    const QString line = window.ElementsLine();
    QVERIFY2(line.contains(QStringLiteral("epoch 2026-12-11 12:00:00 UTC")), qPrintable(line));
    QVERIFY2(line.contains(age), qPrintable(line));
    QCOMPARE(line.contains(QStringLiteral("old elements")), old);
}

void PassesWindowTest::TellsWhatIsMissing() {
    PassesWindow window;
    window.SetClock([] { return kEpochS; });
    // Default settings and a folder that does not exist give no elements; state.missing carries
    // the reason to show.
    OrbitElements none(Settings{}, QStringLiteral("/nonexistent"),
                       QStringLiteral("/nonexistent/conf.ini"));
    const OrbitElements::State state = none.Current();
    QVERIFY(!state.elements);
    window.SetElements(std::nullopt, state.missing);
    Settings no_place;
    // Only the latitude is set, so the place check asks for the longitude.
    no_place.latitude = "52";
    window.SetStationPlace(CheckStationPlace(no_place));
    window.Refresh();
    const QString missing = window.Missing();
    QVERIFY2(missing.contains(QStringLiteral("File > Orbit elements...")), qPrintable(missing));
    QVERIFY2(missing.contains(QStringLiteral("TLE_FILE")), qPrintable(missing));
    QVERIFY2(missing.contains(QStringLiteral("Passes need the station's longitude. Set LATITUDE "
                                             "and LONGITUDE")),
             qPrintable(missing));
    // Without elements or a place, no pass is listed and the countdown is empty.
    QCOMPARE(window.NextTable()->rowCount(), 0);
    QVERIFY(window.Countdown().isEmpty());

    // Missing updates as soon as elements or a place are set, without another Refresh.
    window.SetElements(TestElements(), QStringLiteral("test.tle"));
    QVERIFY2(!window.Missing().contains(QStringLiteral("TLE_FILE")), qPrintable(window.Missing()));
    window.SetStationPlace(PlaceOf(kStation));
    QVERIFY(window.Missing().isEmpty());
}

// The archive as the window reads it: a live beacon whose satellite clock is a day off counts
// in the pass it arrived in, a file beacon in the pass of its satellite time.
void PassesWindowTest::CountsTheBeaconsOfPastPasses() {
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("archive.sqlite")).toStdString();
    // A day after the epoch; the past passes searched are those of the previous 24 hours.
    const std::int64_t now_s = kEpochS + 86400;
    const Sgp4 model(TestElements());
    const PassSearch search =
        FindPasses(model, kStation, static_cast<double>(now_s - 86400), static_cast<double>(now_s));
    QVERIFY(search.passes.size() >= 3);
    const Pass& first = search.passes[0];
    const Pass& third = search.passes[2];
    {
        auto archive = Archive::Open(path, OpenMode::ReadWrite);
        QVERIFY(archive);
        ArchiveWriter writer(**archive);
        // Writes one beacon with the given satellite time. A live beacon carries a receive time in
        // milliseconds and a TNC source, a file beacon neither. It returns true when Add reports
        // no error.
        auto add = [&writer](std::int64_t satellite_s, std::optional<std::int64_t> received_ms,
                             std::uint32_t seed) {
            capture::BeaconFields fields = capture::MakeBeaconSeries(1, seed).at(0);
            fields.timestamp_s = static_cast<std::int32_t>(satellite_s);
            const capture::BeaconBytes frame = capture::MakeBeacon(fields);
            return !writer.Add(capture::ExpectedRecord(fields), frame,
                               received_ms ? "tnc:localhost:8001" : "file.kss", received_ms);
        };
        // The satellite clock is a day late, but the beacon was received at the first pass's TCA,
        // so it counts in the first pass.
        QVERIFY(add(std::llround(first.tca_s) + 86400, std::llround(first.tca_s * 1000), 1));
        // A file beacon 10 s before the first LOS also counts in the first pass, making two there.
        QVERIFY(add(std::llround(first.los_s) - 10, std::nullopt, 2));
        // One file beacon at the third pass's TCA; the second pass gets none.
        QVERIFY(add(std::llround(third.tca_s), std::nullopt, 3));
        // The braces close the writer and the archive before the window reads the file.
        QVERIFY(!writer.Flush());
    }

    PassesWindow window;
    window.SetClock([now_s] { return now_s; });
    window.SetElements(TestElements(), QStringLiteral("test.tle"));
    window.SetStationPlace(PlaceOf(kStation));
    ArchiveReader reader(path, {});
    window.SetArchiveReader(&reader);
    window.Range().SetPreset(RangePreset::Last24Hours);
    window.Refresh();
    // Read off the window's thread: the table fills once the read is back.
    QVERIFY(window.ReadingPastPasses());
    QCOMPARE(window.PastStatus(), QStringLiteral("Reading the archive ..."));
    QTRY_VERIFY(!window.ReadingPastPasses());

    QTableWidget* table = window.PastTable();
    QCOMPARE(table->rowCount(), static_cast<int>(search.passes.size()));
    QCOMPARE(table->item(0, 0)->text(), PassTimeText(first.aos_s));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("2"));
    // Column 5 holds the earliest beacon time in the pass (the live receive time) and column 6 the
    // latest (LOS rounded, less 10 s). A pass without beacons leaves them empty.
    QCOMPARE(table->item(0, 5)->text(), PassTimeText(first.tca_s));
    QCOMPARE(table->item(0, 6)->text(), PassTimeText(std::round(first.los_s) - 10));
    QCOMPARE(table->item(1, 4)->text(), QStringLiteral("0"));
    QVERIFY(table->item(1, 5)->text().isEmpty());
    QCOMPARE(table->item(2, 4)->text(), QStringLiteral("1"));
    QVERIFY2(window.PastStatus().contains(QStringLiteral("3 beacons")),
             qPrintable(window.PastStatus()));
    KeepScreenshots(window);
}

void PassesWindowTest::StoresAChosenElementsFile() {
    QTemporaryDir folder;
    const QString tle = folder.filePath(QStringLiteral("kestrin.tle"));
    const QString conf = folder.filePath(QStringLiteral("conf.ini"));
    WriteFile(tle, kSunSynchronous);
    WriteFile(conf, "TNC_HOST = 10.0.0.2\n");
    OrbitElements elements(Settings{}, folder.path(), conf);
    // Stands in for the file dialog and returns the written TLE path.
    elements.SetFileChooser([&tle](QWidget*) { return tle; });
    QString complaint;
    elements.SetComplaint([&complaint](QWidget*, const QString& text) { complaint = text; });
    int changed = 0;
    connect(&elements, &OrbitElements::Changed, this, [&changed] { ++changed; });

    QVERIFY(elements.ChooseFile(nullptr));
    QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
    QCOMPARE(changed, 1);
    // The existing line is kept as it is, and TLE_FILE with the absolute path is appended after
    // it.
    QCOMPARE(ReadFile(conf), QByteArray("TNC_HOST = 10.0.0.2\nTLE_FILE=") + tle.toUtf8() + "\n");
    const OrbitElements::State state = elements.Current();
    QVERIFY(state.elements);
    QCOMPARE(state.elements->catalogue_number, 99901);
}

void PassesWindowTest::RefusesAWrongElementsFileWithItsLine() {
    QTemporaryDir folder;
    const QString tle = folder.filePath(QStringLiteral("wrong.tle"));
    const QString conf = folder.filePath(QStringLiteral("conf.ini"));
    WriteFile(tle, kWrongChecksum);
    WriteFile(conf, "TNC_HOST = 10.0.0.2\n");
    OrbitElements elements(Settings{}, folder.path(), conf);
    elements.SetFileChooser([&tle](QWidget*) { return tle; });
    QString complaint;
    elements.SetComplaint([&complaint](QWidget*, const QString& text) { complaint = text; });

    QVERIFY(!elements.ChooseFile(nullptr));
    QVERIFY2(complaint.contains(QStringLiteral("line 3")), qPrintable(complaint));
    QVERIFY2(complaint.contains(QStringLiteral("checksum")), qPrintable(complaint));
    // A refused file leaves the settings file untouched and gives no elements.
    QCOMPARE(ReadFile(conf), QByteArray("TNC_HOST = 10.0.0.2\n"));
    QVERIFY(!elements.Current().elements);
}

void PassesWindowTest::ChosenPassOpensHistoryAndMapOnItsRange() {
    QTemporaryDir folder;
    WriteFile(folder.filePath(QStringLiteral("kestrin.tle")), kSunSynchronous);
    WriteFile(folder.filePath(QStringLiteral("conf.ini")),
              "LATITUDE = 52\nLONGITUDE = 5\nTLE_FILE = kestrin.tle\nARCHIVE_PATH = " +
                  folder.filePath(QStringLiteral("archive.sqlite")).toUtf8() + "\n");
    // The folder holds the settings, a TLE file named relative to it, and an archive path.
    MainWindow window(folder.path(), nullptr, quint16{0});
    QVERIFY(window.ui().open_passes->isEnabled());
    window.ui().open_passes->trigger();
    PassesWindow* passes = window.Passes();
    QVERIFY(passes != nullptr);
    QVERIFY2(passes->Missing().isEmpty(), qPrintable(passes->Missing()));
    // The clock is set after the window opens, so this Refresh searches the day after the epoch.
    passes->SetClock([] { return kEpochS + 86400; });
    passes->Range().SetPreset(RangePreset::Last24Hours);
    passes->Refresh();
    QTRY_VERIFY(!passes->ReadingPastPasses());
    QVERIFY(!passes->PastPasses().empty());
    const Pass& pass = passes->PastPasses().front().pass;
    // The span runs from AOS floored to LOS ceiled, so the whole pass fits in whole seconds.
    const std::int64_t from_s = static_cast<std::int64_t>(std::floor(pass.aos_s));
    const std::int64_t to_s = static_cast<std::int64_t>(std::ceil(pass.los_s));

    passes->PastTable()->selectRow(0);
    // Selecting a row and clicking PassesShowPass opens both windows, each on that span.
    passes->findChild<QPushButton*>(QStringLiteral("PassesShowPass"))->click();

    QVERIFY(window.History() != nullptr && window.History()->isVisible());
    QVERIFY(window.History()->ChosenSpan().has_value());
    QCOMPARE(window.History()->ChosenSpan()->from_s, from_s);
    QCOMPARE(window.History()->ChosenSpan()->to_s, to_s);
    QVERIFY(window.Map() != nullptr && window.Map()->isVisible());
    const auto* map_from = window.Map()->findChild<QDateTimeEdit*>(QStringLiteral("MapFrom"));
    const auto* map_to = window.Map()->findChild<QDateTimeEdit*>(QStringLiteral("MapTo"));
    QVERIFY(map_from != nullptr && map_to != nullptr);
    QCOMPARE(map_from->dateTime().toSecsSinceEpoch(), from_s);
    QCOMPARE(map_to->dateTime().toSecsSinceEpoch(), to_s);
    // On a real screen (xvfb-run with QT_QPA_PLATFORM=xcb), the whole screen as the map left it.
    if (const QString folder = qEnvironmentVariable("KESTRIN_PASSES_SCREENSHOTS");
        !folder.isEmpty()) {
        // Waits for the map's range read so the screenshot shows its result.
        QTRY_VERIFY(!window.Map()->RangeReading());
        QScreen* screen = window.Map()->screen();
        const QRect area = screen->availableGeometry();
        qInfo() << "map window" << window.Map()->frameGeometry() << "on" << area;
        QVERIFY(screen->grabWindow(0).save(QStringLiteral("%1/map-from-pass-%2x%3.png")
                                               .arg(folder)
                                               .arg(area.width())
                                               .arg(area.height())));
    }
    window.close();
}

// TLE_URL fetched at start serves when TLE_FILE is not set; a file set wins over the copy.
void PassesWindowTest::UsesFetchedElementsUnlessAFileIsSet() {
    QTemporaryDir folder;
    ElementsServer server(kSunSynchronous);
    QVERIFY(server.Listen());
    Settings settings;
    settings.tle_url = server.Url();
    OrbitElements fetched(settings, folder.path(), folder.filePath(QStringLiteral("conf.ini")));
    // Before fetching there are no elements, and the reason says they have not been fetched.
    QVERIFY(!fetched.Current().elements);
    QVERIFY2(fetched.Current().missing.contains(QStringLiteral("not been fetched")),
             qPrintable(fetched.Current().missing));
    int changed = 0;
    connect(&fetched, &OrbitElements::Changed, this, [&changed] { ++changed; });
    fetched.StartFetching();
    // Spins the event loop, for at most 10000, until the first Changed signal.
    QVERIFY(testing_support::RunEventsUntil([&changed] { return changed == 1; }, 10000));
    // The fetched text is kept in the folder under kKeptElementsFileName, and that copy becomes
    // the source.
    const QString kept = folder.filePath(QString::fromLatin1(kKeptElementsFileName));
    QCOMPARE(fetched.Current().source, kept);
    QVERIFY(fetched.Current().elements);
    // The epoch day comes from the test TLE's first line.
    QCOMPARE(fetched.Current().elements->epoch_day, 345.5);

    // A file of other elements (epoch day 346.25) set as TLE_FILE: it wins over the copy.
    WriteFile(folder.filePath(QStringLiteral("other.tle")),
              "1 99901U 26001B   26346.25000000  .00002000  00000-0  35000-4 0  9999\n"
              "2 99901  51.6400 210.0000 0004000 300.0000  60.0000 15.50000000 56789\n");
    // A relative TLE_FILE is resolved against the folder, as the source check below shows.
    settings.tle_file = "other.tle";
    OrbitElements chosen(settings, folder.path(), folder.filePath(QStringLiteral("conf.ini")));
    QVERIFY2(chosen.Current().elements, qPrintable(chosen.Current().missing));
    QCOMPARE(chosen.Current().source, folder.filePath(QStringLiteral("other.tle")));
    QCOMPARE(chosen.Current().elements->epoch_day, 346.25);
}

// Heavy drag on a 200 km orbit brings it down within the week listed.
void PassesWindowTest::TellsWhereTheOrbitEnds() {
    // A large drag term and 16.2 revolutions a day; the window should say the orbit cannot be
    // followed past some point.
    const TleParse decaying = ParseTle(
        "1 99903U 26001C   26345.50000000  .05000000  00000-0  50000-1 0  9995\n"
        "2 99903  51.6000 120.0000 0010000  80.0000 280.0000 16.20000000 12345\n");
    QVERIFY(!decaying.error);
    PassesWindow window;
    window.SetClock([] { return kEpochS; });
    window.SetElements(decaying.sets.at(0), QStringLiteral("decaying.tle"));
    window.SetStationPlace(PlaceOf(kStation));
    window.Refresh();
    QVERIFY2(window.ElementsLine().contains(QStringLiteral("The orbit cannot be followed past")),
             qPrintable(window.ElementsLine()));
}

void PassesWindowTest::RowsAreOneLineAndColumnsFillTheTables_data() {
    QTest::addColumn<QSize>("size");
    // The screens less a panel and the window's frame.
    QTest::newRow("1366 x 768") << QSize(1366 - 40, 768 - 32 - 40);
    QTest::newRow("1280 x 1024") << QSize(1280 - 40, 1024 - 32 - 40);
}

void PassesWindowTest::RowsAreOneLineAndColumnsFillTheTables() {
    QFETCH(QSize, size);
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("archive.sqlite")).toStdString();
    // Creates an empty archive so the reader has a file to open; the past table then lists passes
    // with no beacons.
    QVERIFY(Archive::Open(path, OpenMode::ReadWrite));
    ArchiveReader reader(path, {});
    PassesWindow window;
    window.SetClock([] { return kEpochS + 86400; });
    window.SetElements(TestElements(), QStringLiteral("test.tle"));
    window.SetStationPlace(PlaceOf(kStation));
    window.SetArchiveReader(&reader);
    window.Range().SetPreset(RangePreset::Last24Hours);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Refresh();
    QTRY_VERIFY(!window.ReadingPastPasses());
    QCoreApplication::processEvents();
    for (QTableWidget* table : {window.NextTable(), window.PastTable()}) {
        QVERIFY(table->rowCount() > 0);
        const int line = table->fontMetrics().height();
        // A row must stay under two text lines high, so no cell wraps.
        QVERIFY2(table->rowHeight(0) < 2 * line,
                 qPrintable(QStringLiteral("a row of %1 px for a line of %2 px")
                                .arg(table->rowHeight(0))
                                .arg(line)));
        int used = 0;
        for (int column = 0; column < table->columnCount(); ++column) {
            // Nothing cut: each column is as wide as its widest text or its header.
            const QAbstractItemView* view = table;
            QVERIFY(table->columnWidth(column) >= view->sizeHintForColumn(column));
            QVERIFY(table->columnWidth(column) >=
                    table->horizontalHeader()->sectionSizeHint(column));
            used += table->columnWidth(column);
        }
        // The columns together must take exactly the viewport's width, leaving neither a gap nor a
        // horizontal scroll.
        QCOMPARE(used, table->viewport()->width());
    }
    KeepScreenshots(window);
}

}  // namespace kestrin

QTEST_MAIN(kestrin::PassesWindowTest)
#include "passes_window_test.moc"
