#include "station/options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <string>
#include <string_view>
#include <vector>

#include "support/qt_files.h"

using kestrin::ParseStationOptions;
using kestrin::StationStart;

namespace {

// A temporary home with its XDG folders, and the station's options read in it.
class Home {
  public:
    Home() : config_(folder_.filePath(QStringLiteral("config")).toStdString()) {
        environment_.home = folder_.path().toStdString();
        environment_.xdg_config_home = config_;
        environment_.xdg_data_home = folder_.filePath(QStringLiteral("data")).toStdString();
    }

    std::string ConfigFolder() const { return config_ + "/kestrin"; }
    std::string ConfigPath() const { return ConfigFolder() + "/conf.ini"; }
    std::string Path(const char* name) const {
        return folder_.filePath(QString::fromUtf8(name)).toStdString();
    }
    void WriteConfig(const QByteArray& text, const std::string& path = {}) {
        const QString file = QString::fromStdString(path.empty() ? ConfigPath() : path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        kestrin::testing_support::WriteFile(file, text);
    }

    StationStart Parse(std::vector<std::string> arguments) const {
        const std::vector<std::string_view> views(arguments.begin(), arguments.end());
        return ParseStationOptions(views, environment_);
    }

  private:
    QTemporaryDir folder_;
    std::string config_;
    kestrin::Environment environment_;
};

const QByteArray kSharingConfig =
    "TNC_HOST = tnc.local\r\nTNC_PORT = 8100\r\nSIDS_URL = https://a.example/sids "
    "http://b.example/\r\nNORAD_ID = 59051\r\nCALLSIGN = DL1ABC\r\nLATITUDE = 48.1372\r\n"
    "LONGITUDE = 11.5753\r\nSIDS_MAX_AGE_DAYS = 3\r\n";

const QByteArray kElements =
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n";

QString Problems(const StationStart& start) {
    QStringList lines;
    for (const std::string& problem : start.problems) lines << QString::fromStdString(problem);
    return lines.join(QLatin1Char('\n'));
}

class OptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void withoutSettingsTheStationListensOnTheUsualPortAndArchivesWhereTheWindowDoes() {
        const Home home;
        const StationStart start = home.Parse({});
        QCOMPARE(start.action, StationStart::Action::Run);
        QCOMPARE(start.options.config_path, home.ConfigPath());
        QCOMPARE(start.options.tnc_host, std::string("127.0.0.1"));
        QCOMPARE(start.options.tnc_port, 8001);
        QCOMPARE(start.options.archive_path, home.Path("data") + "/kestrin/archive.sqlite");
        QVERIFY(start.options.record_folder.empty());
        QVERIFY(!start.options.json && !start.options.dry_run);
        QVERIFY(!start.options.sharing.On());
        QVERIFY(start.warnings.empty());
    }

    void theSettingsFileGivesTheDefaultsAndOptionsWin() {
        Home home;
        home.WriteConfig(kSharingConfig + "ARCHIVE_PATH = /srv/kestrin/archive.sqlite\r\n");
        const StationStart from_file = home.Parse({});
        QCOMPARE(from_file.action, StationStart::Action::Run);
        QCOMPARE(from_file.options.tnc_host, std::string("tnc.local"));
        QCOMPARE(from_file.options.tnc_port, 8100);
        QCOMPARE(from_file.options.archive_path, std::string("/srv/kestrin/archive.sqlite"));
        const kestrin::SharingSettings& sharing = from_file.options.sharing;
        QCOMPARE(sharing.ServerNames(),
                 (std::vector<std::string>{"https://a.example/sids", "http://b.example/"}));
        QCOMPARE(sharing.station.norad_id, 59051);
        QCOMPARE(sharing.station.callsign, std::string("DL1ABC"));
        QCOMPARE(sharing.max_age_days, 3);

        const StationStart given = home.Parse(
            {"--tnc", "192.168.1.5:8001", "--archive=/tmp/a.sqlite", "--sids", "http://c.example/",
             "--sids=http://d.example/", "--norad", "12345", "--callsign", "DK0XY", "--latitude",
             "33.86S", "--longitude", "-70.5", "--record", "/tmp/rec", "--json", "--dry-run"});
        QCOMPARE(given.action, StationStart::Action::Run);
        QCOMPARE(given.options.tnc_host, std::string("192.168.1.5"));
        QCOMPARE(given.options.tnc_port, 8001);
        QCOMPARE(given.options.archive_path, std::string("/tmp/a.sqlite"));
        QCOMPARE(given.options.record_folder, std::string("/tmp/rec"));
        QVERIFY(given.options.json && given.options.dry_run);
        // --sids replaces the file's list.
        QCOMPARE(given.options.sharing.ServerNames(),
                 (std::vector<std::string>{"http://c.example/", "http://d.example/"}));
        QCOMPARE(given.options.sharing.station.norad_id, 12345);
        QCOMPARE(given.options.sharing.station.callsign, std::string("DK0XY"));
        QCOMPARE(given.options.sharing.station.latitude_deg, -33.86);
        QCOMPARE(given.options.sharing.station.longitude_deg, -70.5);
    }

    void theTncIsGivenAsHostAndPort_data() {
        QTest::addColumn<QString>("tnc");
        QTest::addColumn<QString>("host");  // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("host and port") << "tnc.local:8100"
                                       << "tnc.local" << 8100;
        QTest::newRow("a host alone: the usual port") << "tnc.local"
                                                      << "tnc.local" << 8001;
        QTest::newRow("IPv6 with a port") << "[::1]:8100"
                                          << "::1" << 8100;
        QTest::newRow("IPv6 without") << "[::1]"
                                      << "::1" << 8001;
        QTest::newRow("bare IPv6") << "fe80::1"
                                   << "fe80::1" << 8001;
        QTest::newRow("port 0") << "tnc.local:0"
                                << "" << 0;
        QTest::newRow("port 65536") << "tnc.local:65536"
                                    << "" << 0;
        QTest::newRow("no port after the colon") << "tnc.local:"
                                                 << "" << 0;
        QTest::newRow("a port that is no number") << "tnc.local:80a"
                                                  << "" << 0;
        QTest::newRow("no host") << ":8001"
                                 << "" << 0;
        QTest::newRow("unclosed bracket") << "[::1:8001"
                                          << "" << 0;
        QTest::newRow("empty") << ""
                               << "" << 0;
    }
    void theTncIsGivenAsHostAndPort() {
        QFETCH(QString, tnc);
        QFETCH(QString, host);
        QFETCH(int, port);
        const Home home;
        const StationStart start = home.Parse({"--tnc", tnc.toStdString()});
        if (host.isEmpty()) {
            QCOMPARE(start.action, StationStart::Action::Refuse);
            QVERIFY2(
                Problems(start).startsWith(QStringLiteral("--tnc ") + tnc + ": give HOST:PORT"),
                qPrintable(Problems(start)));
            return;
        }
        QCOMPARE(start.action, StationStart::Action::Run);
        QCOMPARE(QString::fromStdString(start.options.tnc_host), host);
        QCOMPARE(start.options.tnc_port, port);
    }

    void wrongOptionsAndSettingsAreRefusedWithTheirReasons_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("problem");
        const QStringList share = {
            "--sids", "http://a.example/", "--norad", "1",           "--callsign",
            "DL1ABC", "--latitude",        "1",       "--longitude", "2"};
        QTest::newRow("unknown option")
            << QByteArray() << QStringList{"--verbose"} << "unknown option --verbose";
        QTest::newRow("an argument")
            << QByteArray() << QStringList{"pass.kss"} << "unexpected argument pass.kss";
        QTest::newRow("a value missing")
            << QByteArray() << QStringList{"--json", "--archive"} << "--archive needs a value";
        QTest::newRow("an option where a value belongs")
            << QByteArray() << QStringList{"--tnc", "--json"}
            << "--tnc needs a value, not the option --json";
        QTest::newRow("an option where a value belongs, between others")
            << QByteArray() << QStringList{"--record", "--dry-run", "--json"}
            << "--record needs a value, not the option --dry-run";
        QTest::newRow("forwarding without a callsign")
            << QByteArray() << (share.mid(0, 4) + share.mid(6))
            << "Sharing needs the station's callsign.";
        QTest::newRow("a URL that is no http")
            << QByteArray() << (QStringList{"--sids", "ftp://a.example/"} + share.mid(2))
            << "The server address \"ftp://a.example/\" is not an http or https URL.";
        QTest::newRow("latitude out of range")
            << QByteArray() << (share + QStringList{"--latitude", "-90.5"})
            << "The latitude -90.5 is outside -90..90 degrees.";
        QTest::newRow("longitude out of range")
            << QByteArray() << (share + QStringList{"--longitude", "181"})
            << "The longitude 181 is outside -180..180 degrees.";
        // CONFIG stands for the settings file's path.
        QTest::newRow("a wrong setting in the file")
            << QByteArray("LATITUDE = north\r\n") << QStringList()
            << "CONFIG:1: LATITUDE: The latitude \"north\" is not a number of degrees.";
        QTest::newRow("a port out of range in the file")
            << QByteArray("# station\r\nTNC_PORT = 70000\r\n") << QStringList()
            << "CONFIG:2: TNC_PORT: The port \"70000\" is not a whole number from 1 to 65535.";
        QTest::newRow("an archive neither on nor off")
            << QByteArray("ARCHIVE = maybe\r\n") << QStringList()
            << "CONFIG:1: ARCHIVE: \"maybe\" is neither YES nor NO.";
        QTest::newRow("an age of part days")
            << QByteArray("SIDS_MAX_AGE_DAYS = 2.5\r\n") << QStringList()
            << "CONFIG:1: SIDS_MAX_AGE_DAYS: The age \"2.5\" is not a whole number of days "
               "from 1 to 36500.";
        QTest::newRow("a line without =")
            << QByteArray("TNC_PORT 8100\r\n") << QStringList()
            << "CONFIG:1: The line sets nothing: \"KEY = value\" is expected.";
        QTest::newRow("a wrong sharing value is told once, with its line")
            << QByteArray("NORAD_ID = abc\r\n") << share.mid(0, 2) + share.mid(4)
            << "CONFIG:1: NORAD_ID: The NORAD ID \"abc\" is not a whole number from 1 to "
               "999999999.";
        QTest::newRow("a wrong file value stays wrong when the option overrides it")
            << QByteArray("TNC_PORT = abc\r\n") << QStringList{"--tnc", "tnc.local:8100"}
            << "CONFIG:1: TNC_PORT: The port \"abc\" is not a whole number from 1 to 65535.";
        QTest::newRow("forwarding with the archive off")
            << QByteArray("ARCHIVE = no\r\n") << share
            << "Sharing needs the beacon archive, which keeps the frames waiting to be sent, "
               "but the archive is switched off.";
        QTest::newRow("an empty record folder")
            << QByteArray() << QStringList{"--record", ""} << "--record needs a folder";
    }
    void wrongOptionsAndSettingsAreRefusedWithTheirReasons() {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, arguments);
        QFETCH(QString, problem);
        Home home;
        if (!config.isEmpty()) home.WriteConfig(config);
        std::vector<std::string> list;
        for (const QString& argument : arguments) list.push_back(argument.toStdString());
        const StationStart start = home.Parse(list);
        QCOMPARE(start.action, StationStart::Action::Refuse);
        QCOMPARE(Problems(start), problem.replace(QStringLiteral("CONFIG"),
                                                  QString::fromStdString(home.ConfigPath())));
    }

    // The elements are checked at the start as strictly as the other options; --tle wins over
    // TLE_FILE, and without either the copy kept from TLE_URL serves.
    void theElementsFileIsCheckedAtTheStart() {
        Home home;
        home.WriteConfig("TLE_FILE = broken.tle\r\nTLE_URL = https://a.example/gp.php\r\n");
        home.WriteConfig(QByteArray(kElements).replace("95000-4", "95001-4"),
                         home.ConfigFolder() + "/broken.tle");
        const StationStart broken = home.Parse({});
        QCOMPARE(broken.action, StationStart::Action::Refuse);
        QVERIFY2(Problems(broken).startsWith(QString::fromStdString(
                     "TLE_FILE: " + home.ConfigFolder() + "/broken.tle: line 1: ")),
                 qPrintable(Problems(broken)));

        const std::string good = home.Path("good.tle");
        home.WriteConfig(kElements, good);
        const StationStart chosen = home.Parse({"--tle", good});
        QCOMPARE(chosen.action, StationStart::Action::Run);
        QCOMPARE(chosen.options.elements_path, good);
        QCOMPARE(chosen.options.tle_url, std::string("https://a.example/gp.php"));
        QCOMPARE(chosen.options.kept_elements_path, home.ConfigFolder() + "/elements.tle");

        QCOMPARE(Problems(home.Parse({"--tle="})), QStringLiteral("--tle needs a file"));

        home.WriteConfig(
            "TLE_URL = https://a.example/gp.php\r\nLATITUDE = 48.1\r\n"
            "LONGITUDE = 11.5\r\nALTITUDE = 520\r\n");
        const StationStart kept = home.Parse({"--passes"});
        QCOMPARE(kept.action, StationStart::Action::Run);
        QVERIFY(kept.options.passes);
        QCOMPARE(kept.options.elements_path, home.ConfigFolder() + "/elements.tle");
        QVERIFY(kept.options.place.has_value());
        QCOMPARE(kept.options.place->altitude_m, 520.0);
    }

    void anUnknownKeyIsWarnedAboutWithItsLine() {
        Home home;
        home.WriteConfig("TNC_PORT = 8100\r\nTNC_PROT = 8200\r\nTLE_FILE = a.tle\r\n");
        // TLE_FILE is read beside the settings.
        home.WriteConfig(kElements, home.ConfigFolder() + "/a.tle");
        const StationStart start = home.Parse({});
        QCOMPARE(start.action, StationStart::Action::Run);
        QCOMPARE(start.options.elements_path, home.ConfigFolder() + "/a.tle");
        QCOMPARE(start.options.tnc_port, 8100);
        QCOMPARE(start.warnings,
                 std::vector<std::string>{home.ConfigPath() +
                                          ":2: TNC_PROT: No program of this system reads this "
                                          "key; the line is skipped."});
    }

    void theArchiveOptionSwitchesTheArchiveOnOrOff() {
        Home home;
        home.WriteConfig("ARCHIVE = NO\r\n");
        QVERIFY(home.Parse({}).options.archive_path.empty());
        QCOMPARE(home.Parse({"--archive", "/tmp/a.sqlite"}).options.archive_path,
                 std::string("/tmp/a.sqlite"));
        Home other;
        QVERIFY(other.Parse({"--archive="}).options.archive_path.empty());
    }

    void aSettingsFileNamedMustExist() {
        const Home home;
        const std::string missing = home.Path("nowhere.ini");
        const StationStart start = home.Parse({"--config", missing});
        QCOMPARE(start.action, StationStart::Action::Refuse);
        QVERIFY2(Problems(start).startsWith(QString::fromStdString("the settings file " + missing)),
                 qPrintable(Problems(start)));

        Home named;
        const std::string path = named.Path("station.ini");
        named.WriteConfig("TNC_PORT = 8123\r\n", path);
        QCOMPARE(named.Parse({"--config", path}).options.tnc_port, 8123);
    }

    void helpAndVersionWinWhereverTheyStand() {
        const Home home;
        QCOMPARE(home.Parse({"--bogus", "--help"}).action, StationStart::Action::Help);
        QCOMPARE(home.Parse({"-h"}).action, StationStart::Action::Help);
        QCOMPARE(home.Parse({"--tnc", "x:0", "--version"}).action, StationStart::Action::Version);
    }

    void aPasswordWhereOthersCanReadItIsWarnedAbout() {
        Home home;
        home.WriteConfig(
            "SIDS_URL = https://kiel:secret@a.example/\r\nNORAD_ID = 1\r\n"
            "CALLSIGN = DL1ABC\r\nLATITUDE = 1\r\nLONGITUDE = 2\r\n");
        QFile config(QString::fromStdString(home.ConfigPath()));
        QVERIFY(config.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const StationStart readable = home.Parse({});
        QCOMPARE(readable.action, StationStart::Action::Run);
        QCOMPARE(readable.warnings.size(), std::size_t{1});
        QVERIFY(readable.warnings[0].find("chmod 600") != std::string::npos);
        QVERIFY(readable.warnings[0].find("secret") == std::string::npos);

        QVERIFY(config.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(home.Parse({}).warnings.empty());

        const StationStart given = home.Parse({"--sids", "https://kiel:secret@b.example/"});
        QCOMPARE(given.warnings.size(), std::size_t{1});
        QVERIFY(given.warnings[0].find("command line") != std::string::npos);
    }
};

}  // namespace

QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
