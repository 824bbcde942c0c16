// The station's web page as the station serves it: its options, what it shows of the live
// beacons, and reception going on while clients hold or flood the page.
#include <httplib.h>

#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "capture_builder.h"
#include "station/options.h"
#include "station/station.h"
#include "support/kiss_server.h"
#include "support/live_beacons.h"
#include "support/loopback_socket.h"
#include "support/qt_events.h"
#include "support/qt_files.h"

using kestrin::Station;
using kestrin::StationOptions;
using kestrin::StationStart;
using kestrin::testing_support::KissFrames;
using kestrin::testing_support::KissServer;
using kestrin::testing_support::LoopbackSocket;
using kestrin::testing_support::RunEventsUntil;
using nlohmann::json;

namespace capture = kestrin::capture;

namespace {

constexpr int kWaitMs = 10000;

// A station on the test's TNC, its web page on a free loopback port.
struct WebStation {
    explicit WebStation(const QString& folder, quint16 tnc_port) {
        options.tnc_host = "127.0.0.1";
        options.tnc_port = tnc_port;
        options.archive_path = (folder + QStringLiteral("/archive.sqlite")).toStdString();
        options.http_address = "127.0.0.1";
        options.http_port = 0;
    }

    bool Start() {
        Station::Wiring wiring;
        wiring.reception.kiss_first_retry_ms = 20;
        wiring.flush_delay_ms = 20;
        wiring.print = [](std::string_view) { return true; };
        wiring.log = [this](kestrin::LogLevel, std::string_view text) { log.emplace_back(text); };
        station = std::make_unique<Station>(options, std::move(wiring));
        return station->Start() && station->WebPort() > 0;
    }

    // Asked from the test's thread: the page's threads answer whatever the station's loop does.
    httplib::Result Get(const std::string& path) const {
        httplib::Client client("127.0.0.1", station->WebPort());
        client.set_read_timeout(10);
        return client.Get(path.c_str());
    }

    StationOptions options;
    std::vector<std::string> log;
    std::unique_ptr<Station> station;
};

std::int64_t ArchivedBeacons(const std::string& path) {
    auto archive = kestrin::Archive::Open(path, kestrin::OpenMode::ReadOnly);
    if (!archive) return -1;
    auto count = (*archive)->CountBeacons({});
    return count ? *count : -1;
}

class StationWebTest : public QObject {
    Q_OBJECT

  private slots:
    void readsTheListenAddressFromTheCommandLineOrTheSettings() {
        QTemporaryDir home;
        kestrin::Environment environment;
        environment.home = home.path().toStdString();
        environment.xdg_config_home = home.filePath(QStringLiteral("config")).toStdString();
        const std::string config = environment.xdg_config_home + "/kestrin/conf.ini";
        QDir().mkpath(QString::fromStdString(environment.xdg_config_home + "/kestrin"));
        struct Case {
            const char* what;
            QByteArray settings;
            std::vector<std::string> arguments;
            std::string address;  // empty: off
            int port;
            bool refused;
        };
        const std::vector<Case> cases = {
            {"the default: the loopback only",
             "",
             {},
             "127.0.0.1",
             kestrin::kDefaultHttpPort,
             false},
            {"the setting", "HTTP_LISTEN = 0.0.0.0:8080\r\n", {}, "0.0.0.0", 8080, false},
            {"the command line over the setting",
             "HTTP_LISTEN = 0.0.0.0:8080\r\n",
             {"--http", "192.168.1.5:9000"},
             "192.168.1.5",
             9000,
             false},
            {"an IPv6 address", "", {"--http=[::1]:8737"}, "::1", 8737, false},
            {"--http= switches it off",
             "HTTP_LISTEN = 0.0.0.0:8080\r\n",
             {"--http="},
             "",
             0,
             false},
            {"an empty setting switches it off", "HTTP_LISTEN =\r\n", {}, "", 0, false},
            {"no port", "", {"--http", "127.0.0.1"}, "", 0, true},
            {"a port out of range", "", {"--http", "127.0.0.1:65536"}, "", 0, true},
            {"a port that is no number", "HTTP_LISTEN = 127.0.0.1:web\r\n", {}, "", 0, true},
            {"no address", "", {"--http", ":8080"}, "", 0, true},
        };
        for (const Case& c : cases) {
            kestrin::testing_support::WriteFile(QString::fromStdString(config), c.settings);
            const std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
            const StationStart start = kestrin::ParseStationOptions(views, environment);
            QVERIFY2((start.action == StationStart::Action::Refuse) == c.refused,
                     (std::string(c.what) + ": " +
                      (start.problems.empty() ? std::string() : start.problems.front()))
                         .c_str());
            if (c.refused) {
                QVERIFY2(start.problems.front().find("give ADDR:PORT") != std::string::npos,
                         c.what);
                continue;
            }
            QVERIFY2(start.options.http_address == c.address, c.what);
            QVERIFY2(start.options.http_port == c.port, c.what);
        }
    }

    void showsTheLiveBeaconsAndNoCredentials() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(3, 11);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        WebStation test(folder.path(), tnc.Port());
        test.options.sharing.servers.push_back(
            *kestrin::ParseSidsUrl("https://operator:s3cret@sids.example/api"));
        test.options.sharing.station = {59051, "DL1ABC", 48.1372, 11.5753};
        QVERIFY(test.Start());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));
        tnc.Send(KissFrames(series, 0, 3));
        QVERIFY(RunEventsUntil([&] { return test.station->BeaconsReceived() == 3; }, kWaitMs));
        QVERIFY(RunEventsUntil([&] { return ArchivedBeacons(test.options.archive_path) == 3; },
                               kWaitMs));

        const auto latest = test.Get("/api/v1/latest");
        QVERIFY(latest && latest->status == 200);
        const json newest = json::parse(latest->body);
        QCOMPARE(newest["timestamp"].get<std::string>(),
                 capture::ExpectedRecord(series[2]).Timestamp);
        QCOMPARE(newest["source"].get<std::string>(),
                 "tnc:127.0.0.1:" + std::to_string(tnc.Port()));
        QVERIFY(newest["received"].is_string());

        // The counts follow each arrival and each archive write.
        QVERIFY(RunEventsUntil(
            [&] {
                const auto reply = test.Get("/api/v1/status");
                return reply && json::parse(reply->body)["beacons"]["archived"] == 3;
            },
            kWaitMs));
        const json status = json::parse(test.Get("/api/v1/status")->body);
        QCOMPARE(status["link"]["state"].get<std::string>(), std::string("connected"));
        QCOMPARE(status["beacons"]["received"].get<int>(), 3);
        QCOMPARE(status["servers"][0]["name"].get<std::string>(),
                 test.options.sharing.servers[0].name);
        QCOMPARE(status["archive"].get<std::string>(), std::string("working"));

        for (const char* path : {"/api/v1/status", "/api/v1/latest", "/api/v1/reports",
                                 "/api/v1/history?columns=eps_battery_voltage", "/", "/app.js"}) {
            const auto reply = test.Get(path);
            QVERIFY2(reply, path);
            QVERIFY2(reply->body.find("s3cret") == std::string::npos, path);
            QVERIFY2(reply->body.find("operator") == std::string::npos, path);
        }
    }

    void receivesEveryBeaconWhileClientsHoldAndFloodThePage() {
        QTemporaryDir folder;
        constexpr int kBeacons = 300;
        const auto series = capture::MakeBeaconSeries(kBeacons, 12);
        KissServer tnc;
        QVERIFY(tnc.Listen());
        WebStation test(folder.path(), tnc.Port());
        QVERIFY(test.Start());
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 1; }, kWaitMs));

        // 100 connections that never send a byte, and one that sends a 100 MB body.
        std::vector<std::unique_ptr<LoopbackSocket>> idle;
        for (int n = 0; n < 100; ++n) {
            idle.push_back(std::make_unique<LoopbackSocket>(test.station->WebPort()));
            QVERIFY(idle.back()->Connected());
        }
        std::string answer;
        std::size_t body_sent = 0;
        std::thread flood([&, port = test.station->WebPort()] {
            LoopbackSocket sender(port);
            sender.Send(
                "POST /api/v1/status HTTP/1.1\r\nHost: localhost\r\nContent-Length: 104857600\r\n\r\n");
            const std::string chunk(1 << 20, 'A');
            for (int n = 0; n < 100; ++n) {
                const std::size_t sent = sender.Send(chunk);
                body_sent += sent;
                if (sent < chunk.size()) break;
            }
            answer = sender.ReceiveSome();
        });

        tnc.Send(KissFrames(series, 0, kBeacons));
        QVERIFY(RunEventsUntil(
            [&] { return ArchivedBeacons(test.options.archive_path) == kBeacons; }, kWaitMs));
        QCOMPARE(test.station->BeaconsReceived(), kBeacons);
        // An idle connection costs the page no thread: it answers while all of them wait.
        const auto status = test.Get("/api/v1/status");
        QVERIFY(status && status->status == 200);
        flood.join();
        idle.clear();
        // Refused before its body was read, and the connection closed.
        QVERIFY2(answer.starts_with("HTTP/1.1 405"), answer.c_str());
        QVERIFY(body_sent < 104857600);
        const auto latest = test.Get("/api/v1/latest");
        QVERIFY(latest && latest->status == 200);
        QCOMPARE(json::parse(latest->body)["timestamp"].get<std::string>(),
                 capture::ExpectedRecord(series[kBeacons - 1]).Timestamp);
    }

    void goesOnWithoutThePageWhenItsPortIsTaken() {
        QTemporaryDir folder;
        KissServer tnc;
        QVERIFY(tnc.Listen());
        WebStation first(folder.path(), tnc.Port());
        QVERIFY(first.Start());
        QTemporaryDir other;
        WebStation second(other.path(), tnc.Port());
        second.options.http_port = first.station->WebPort();
        QVERIFY(!second.Start());  // no page, but the station runs
        QVERIFY(second.station->ErrorText().isEmpty());
        const bool logged = std::any_of(second.log.begin(), second.log.end(), [](const auto& line) {
            return line.find("cannot listen") != std::string::npos &&
                   line.find("going on without it") != std::string::npos;
        });
        QVERIFY(logged);
        QVERIFY(RunEventsUntil([&] { return tnc.Connected() == 2; }, kWaitMs));
    }
};

}  // namespace

QTEST_GUILESS_MAIN(StationWebTest)
#include "station_web_test.moc"
