/*
 * Tests the map window's GeoJSON and KML exports by writing them into a temporary folder and
 * parsing the files back. ExportedReports builds the reports every test feeds to a fresh window,
 * and ExpectedPoints derives from those same reports what each drawn point must carry. The
 * read-back features or placemarks are compared against that list in order, with the track of the
 * repeated address last. Two more tests check that the text filter limits what is exported, and
 * that a failed write returns false and shows the path in the status label.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <cmath>

#include "adsb/aircraft_report.h"
#include "model/code_page.h"
#include "support/city_reports.h"
#include "ui/map/map_window.h"

using kestrin::AircraftReport;
using kestrin::MapWindow;
using kestrin::testing_support::kCities;
using kestrin::testing_support::kCityTimeS;

namespace {

// The cities, one aircraft flying a track of three reports, and two reports that are not
// drawn (no position), with texts that need escaping in both formats.
std::vector<AircraftReport> ExportedReports(const kestrin::AircraftRegister& aircraft_register) {
    // City beacons come first, so the first reports keep the cities' order; the tests rely on that
    // when they index reports[1], reports[2] and expect London as the first feature.
    std::vector<kestrin::capture::BeaconFields> beacons = kestrin::testing_support::CityBeacons();
    // Three reports one degree and 600 s apart: k = 0 gives 48, 2 at kCityTimeS, and k = 2 gives
    // 50, 4 at kCityTimeS + 1200, the track's end time checked later.
    for (int k = 0; k < 3; ++k) {
        auto fields =
            kestrin::testing_support::CityBeacon(0, 48.0 + k, 2.0 + k, kCityTimeS + 600 * k);
        // Giving all three the same address makes them one aircraft, which is what turns them into
        // a track in the export.
        fields.values[kestrin::kIcaoAddressIndex] = 0xABCDEF;
        beacons.push_back(fields);
    }
    // A latitude of -200 is no position, so this report is one of the two left out.
    beacons.push_back(kestrin::testing_support::CityBeacon(1, -200, 10, kCityTimeS));
    // A NaN longitude also leaves the report without a position.
    beacons.push_back(kestrin::testing_support::CityBeacon(2, 12, std::nan(""), kCityTimeS));
    std::vector<AircraftReport> reports =
        kestrin::testing_support::DecodeReports(beacons, aircraft_register);
    // A register's texts: quotes, markup, a backslash, a control character and a
    // Windows-1252 e-acute, none of which may break the files.
    reports[1].registration = "N\"1\" <&> \\";
    reports[1].type =
        "B\x01"
        "737 \xE9";
    // The second city's report gets a time text that is not a readable time, so its feature is
    // expected to have a null time_unix and its placemark no time stamp.
    reports[2].position_time_text = "free text & <time>";
    reports[2].position_time_s.reset();
    return reports;
}

struct ExpectedPoint {
    QString address;
    double longitude_deg;
    double latitude_deg;
    double altitude_ft;
    QString registration;
    QString type;
    QString time;
};

// What every drawn report should give, from the reports' own numbers and texts.
std::vector<ExpectedPoint> ExpectedPoints(const std::vector<AircraftReport>& reports,
                                          const kestrin::AircraftRegister& aircraft_register) {
    std::vector<ExpectedPoint> points;
    for (const AircraftReport& report : reports) {
        // Reports without a position are skipped here as the exporter skips them, so the k-th
        // expected point matches the k-th exported feature.
        if (!kestrin::HasPosition(report)) continue;
        const kestrin::RegisterEntry* entry = aircraft_register.LookupAircraft(report.address);
        // Texts are converted from Windows-1252, so the 0xE9 byte in the type is expected back as
        // an e-acute.
        QString registration = QString::fromStdString(kestrin::Cp1252ToUtf8(report.registration));
        QString type = QString::fromStdString(kestrin::Cp1252ToUtf8(report.type));
        // The register entry stands in only when the report carries neither a registration nor a
        // type.
        if (report.registration.empty() && report.type.empty()) {
            registration = QString::fromStdString(entry->registration);
            type = QString::fromStdString(entry->type);
        }
        // The address is expected as upper-case hex without a prefix, for example 0xABCDEF gives
        // "ABCDEF".
        points.push_back(
            {QString::number(report.address, 16).toUpper(), report.longitude_deg,
             report.latitude_deg, report.altitude_ft, registration, type,
             QString::fromStdString(kestrin::Cp1252ToUtf8(report.position_time_text))});
    }
    return points;
}

// An unreadable file gives an empty array, so the JSON or XML parse then fails and the test
// reports that failure instead of stopping.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

class MapExportTest : public QObject {
    Q_OBJECT
  private slots:
    void GeoJsonReadsBackAsTheShownReports();
    void KmlReadsBackAsTheShownReports();
    void OnlyFilteredReportsAreExported();
    void AWriteFailureIsReported();

  private:
    // One register serves the decoding of the reports, the expected texts and the window, so all
    // three agree.
    kestrin::AircraftRegister register_ = kestrin::testing_support::CityRegister();
    // Every test writes its files into this folder, which is removed along with the test object.
    QTemporaryDir folder_;
};

void MapExportTest::GeoJsonReadsBackAsTheShownReports() {
    const std::vector<AircraftReport> reports = ExportedReports(register_);
    MapWindow window(register_);
    window.SetReports(reports);
    const QString path = folder_.filePath("reports.geojson");
    // A true result means the file was written; the contents are checked below.
    QVERIFY(window.ExportGeoJson(path));

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(ReadAll(path), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value("type").toString(), QString("FeatureCollection"));
    const QJsonArray features = document.object().value("features").toArray();

    const std::vector<ExpectedPoint> expected = ExpectedPoints(reports, register_);
    // The cities plus the aircraft's three track reports.
    QCOMPARE(expected.size(), kCities.size() + 3);  // the two without a position left out
    QCOMPARE(features.size(), static_cast<qsizetype>(expected.size() + 1));  // and one track
    // Point features come first, in report order; the track follows them.
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const QJsonObject feature = features.at(static_cast<qsizetype>(k)).toObject();
        const QJsonObject geometry = feature.value("geometry").toObject();
        const QJsonObject properties = feature.value("properties").toObject();
        QCOMPARE(geometry.value("type").toString(), QString("Point"));
        const QJsonArray coordinates = geometry.value("coordinates").toArray();
        // Written to the last bit of the double.
        QCOMPARE(coordinates.at(0).toDouble(), expected[k].longitude_deg);
        QCOMPARE(coordinates.at(1).toDouble(), expected[k].latitude_deg);
        QCOMPARE(properties.value("address").toString(), expected[k].address);
        QCOMPARE(properties.value("registration").toString(), expected[k].registration);
        QCOMPARE(properties.value("type").toString(), expected[k].type);
        QCOMPARE(properties.value("altitude_ft").toDouble(), expected[k].altitude_ft);
        QCOMPARE(properties.value("time").toString(), expected[k].time);
    }
    // London's report: its time as Unix seconds; the free text time has none.
    const QJsonObject london = features.at(0).toObject().value("properties").toObject();
    QCOMPARE(london.value("time_unix").toInteger(), kCityTimeS);
    QVERIFY(features.at(2).toObject().value("properties").toObject().value("time_unix").isNull());

    // The track is the last feature, after all the points.
    const QJsonObject track = features.last().toObject();
    QCOMPARE(track.value("geometry").toObject().value("type").toString(), QString("LineString"));
    const QJsonArray line = track.value("geometry").toObject().value("coordinates").toArray();
    QCOMPARE(line.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // The track keeps its positions as floats; for these whole-degree values (2 to 4 and 48 to
        // 50) the float round trip changes nothing, so the comparison is exact.
        QCOMPARE(line.at(k).toArray().at(0).toDouble(),
                 static_cast<double>(static_cast<float>(2.0 + k)));
        QCOMPARE(line.at(k).toArray().at(1).toDouble(),
                 static_cast<double>(static_cast<float>(48.0 + k)));
    }
    const QJsonObject track_properties = track.value("properties").toObject();
    QCOMPARE(track_properties.value("address").toString(), QString("ABCDEF"));
    QCOMPARE(track_properties.value("reports").toInt(), 3);
    QCOMPARE(track_properties.value("start_unix").toInteger(), kCityTimeS);
    // The end is the third report's time, kCityTimeS + 2 * 600.
    QCOMPARE(track_properties.value("end_unix").toInteger(), kCityTimeS + 1200);
}

void MapExportTest::KmlReadsBackAsTheShownReports() {
    const std::vector<AircraftReport> reports = ExportedReports(register_);
    MapWindow window(register_);
    window.SetReports(reports);
    const QString path = folder_.filePath("reports.kml");
    QVERIFY(window.ExportKml(path));

    // The fields gathered for each placemark while reading, so the checks below can run in order.
    struct Placemark {
        QString name;
        QString when;
        QMap<QString, QString> data;
        QString geometry;
        QString coordinates;
    };
    std::vector<Placemark> placemarks;
    QXmlStreamReader xml(ReadAll(path));
    QString data_name;
    while (!xml.atEnd()) {
        // Only start elements matter; text, end elements and the rest are passed over.
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == QLatin1String("Placemark")) {
            placemarks.emplace_back();
        } else if (placemarks.empty()) {
            continue;
        } else if (name == QLatin1String("name")) {
            placemarks.back().name = xml.readElementText();
        } else if (name == QLatin1String("when")) {
            placemarks.back().when = xml.readElementText();
        } else if (name == QLatin1String("Data")) {
            // The Data element's name is held until its value child arrives, then used as the key
            // for that value.
            data_name = xml.attributes().value("name").toString();
        } else if (name == QLatin1String("value")) {
            placemarks.back().data[data_name] = xml.readElementText();
        } else if (name == QLatin1String("Point") || name == QLatin1String("LineString")) {
            // The geometry is recorded by the element's own name, Point or LineString.
            placemarks.back().geometry = name.toString();
        } else if (name == QLatin1String("coordinates")) {
            placemarks.back().coordinates = xml.readElementText();
        }
    }
    // An error here means some text broke the XML, for example an unescaped quote, ampersand or
    // angle bracket.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    const std::vector<ExpectedPoint> expected = ExpectedPoints(reports, register_);
    QCOMPARE(placemarks.size(), expected.size() + 1);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Placemark& placemark = placemarks[k];
        QCOMPARE(placemark.geometry, QString("Point"));
        QCOMPARE(placemark.name, expected[k].address);
        QCOMPARE(placemark.data.value("registration"), expected[k].registration);
        // XML has no place for the control character: it stands as U+FFFD.
        QCOMPARE(placemark.data.value("type"),
                 QString(expected[k].type).replace(QChar(1), QChar(0xFFFD)));
        QCOMPARE(placemark.data.value("time"), expected[k].time);
        QCOMPARE(placemark.data.value("altitude_ft").toDouble(), expected[k].altitude_ft);
        // Longitude, latitude, and the altitude in metres to the centimetre.
        const QStringList numbers = placemark.coordinates.split(',');
        QCOMPARE(numbers.size(), 3);
        QCOMPARE(numbers[0].toDouble(), expected[k].longitude_deg);
        QCOMPARE(numbers[1].toDouble(), expected[k].latitude_deg);
        // 0.005 m is half a centimetre; 35000 ft, for example, must come out within that of 10668
        // m.
        QVERIFY(std::abs(numbers[2].toDouble() - expected[k].altitude_ft * 0.3048) <= 0.005);
    }
    // The first placemark is London's, with its time stamp in UTC.
    QCOMPARE(placemarks[0].when, QString("2016-09-20T12:00:00Z"));
    QCOMPARE(placemarks[2].when, QString());  // no readable time, no time stamp

    const Placemark& track = placemarks.back();
    QCOMPARE(track.geometry, QString("LineString"));
    QCOMPARE(track.name, QString("ABCDEF track"));
    QCOMPARE(track.data.value("reports"), QString("3"));
    // The track's coordinate tuples are separated by spaces, one for each of its three reports.
    QCOMPARE(track.coordinates.split(' ').size(), 3);
}

void MapExportTest::OnlyFilteredReportsAreExported() {
    const std::vector<AircraftReport> reports = ExportedReports(register_);
    MapWindow window(register_);
    window.SetReports(reports);
    // The lower-case filter still matches the upper-case address ABCDEF.
    window.findChild<QLineEdit*>("MapFilter")->setText("abcdef");
    const QString path = folder_.filePath("filtered.geojson");
    QVERIFY(window.ExportGeoJson(path));
    const QJsonArray features =
        QJsonDocument::fromJson(ReadAll(path)).object().value("features").toArray();
    QCOMPARE(features.size(), 4);  // the aircraft's three reports and its track
    // Every remaining feature, the track included, carries the filtered address.
    for (const QJsonValue& feature : features) {
        QCOMPARE(feature.toObject().value("properties").toObject().value("address").toString(),
                 QString("ABCDEF"));
    }
}

void MapExportTest::AWriteFailureIsReported() {
    MapWindow window(register_);
    window.SetReports(ExportedReports(register_));
    // The named subfolder does not exist inside the temporary folder, so the file cannot be opened
    // for writing.
    const QString path = folder_.filePath("no such folder/reports.kml");
    QVERIFY(!window.ExportKml(path));
    // A failed export leaves no file behind.
    QVERIFY(!QFile::exists(path));
    const QString status = window.findChild<QLabel*>("MapStatus")->text();
    // The status shows both the failure and the path that could not be written.
    QVERIFY2(status.contains("could not be written") && status.contains("no such folder"),
             qPrintable(status));
    QVERIFY(!window.ExportGeoJson(folder_.path()));  // a folder is no file
}

QTEST_MAIN(MapExportTest)
#include "map_export_test.moc"
