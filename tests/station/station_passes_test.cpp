// The station's next pass in its log, at the start and after each LOS, by an injected clock,
// and its elements fetched from TLE_URL. Pass times are pass_reference.py's (tests/orbit) for
// the sun-synchronous test set over Munich, rounded as the log prints them.
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/file_io.h"
#include "station/station.h"
#include "support/kiss_server.h"
#include "support/qt_events.h"
#include "support/test_orbit.h"
#include "support/text_server.h"

using kestrin::Station;
using kestrin::StationOptions;
using kestrin::testing_support::KissServer;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::TextServer;

namespace {

constexpr int kWaitMs = 10000;

using kestrin::testing_support::kSunSynchronous;

constexpr std::int64_t kNoonMs = 1796990400000;  // 2026-12-11T12:00:00Z, the elements' epoch

// A station whose clock moves on by each wait for a LOS, for `waits` of them; after those its
// pass timer waits as long as it can, so the test ends.
class PassStation {
  public:
    PassStation(StationOptions options, std::int64_t start_ms, int waits) : now_ms_(start_ms) {
        Station::Wiring wiring;
        wiring.reception.kiss_first_retry_ms = 20;
        wiring.reception.clock_ms = [this] { return now_ms_; };
        wiring.log = [this](kestrin::LogLevel, std::string_view text) { log.emplace_back(text); };
        wiring.pass_wait = [this, waits](std::int64_t wait_ms) {
            this->waits.push_back(wait_ms);
            if (static_cast<int>(this->waits.size()) > waits) return 1 << 30;
            now_ms_ += wait_ms;
            return 0;
        };
        station = std::make_unique<Station>(std::move(options), std::move(wiring));
    }

    std::vector<std::string> PassLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log) {
            if (line.find("pass") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> log;
    std::vector<std::int64_t> waits;
    std::unique_ptr<Station> station;

  private:
    std::int64_t now_ms_;
};

StationOptions Options(quint16 tnc_port, const std::string& elements_path) {
    StationOptions options;
    options.tnc_host = "127.0.0.1";
    options.tnc_port = tnc_port;
    options.elements_path = elements_path;
    options.place = kestrin::StationPlace{48.1372, 11.5753, 520, 0};
    return options;
}

class StationPassesTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        tnc_ = std::make_unique<KissServer>();
        QVERIFY(folder_.isValid() && tnc_->Listen());
        elements_path_ = folder_.filePath(QStringLiteral("sso.tle")).toStdString();
        QVERIFY(!kestrin::WriteWholeFile(elements_path_, kSunSynchronous));
    }

    void logsTheNextPassAtTheStartAndAfterEachLos() {
        PassStation test(Options(tnc_->Port(), elements_path_), kNoonMs, 2);
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return test.waits.size() == 3; }, kWaitMs));
        const std::vector<std::string> expected = {
            "next pass: AOS 2026-12-11 12:31:35 UTC, maximum elevation 3.9 deg, LOS 2026-12-11 "
            "12:38:06 UTC",
            "next pass: AOS 2026-12-11 14:03:47 UTC, maximum elevation 56.2 deg, LOS 2026-12-11 "
            "14:15:15 UTC",
            "next pass: AOS 2026-12-11 15:38:09 UTC, maximum elevation 13.8 deg, LOS 2026-12-11 "
            "15:47:47 UTC",
        };
        QCOMPARE(test.PassLines(), expected);
        // A second after each LOS (12:38:06.256, 14:15:14.979), to the millisecond the search
        // finds.
        QVERIFY(std::abs(test.waits[0] - (2286256 + 1000)) <= 2);
        QVERIFY(std::abs(test.waits[1] - (8114979 + 1000 - test.waits[0])) <= 2);
    }

    // Started during the first pass: the next is the second, said again after the first's LOS.
    void aPassUnderWayAtTheStartEndsWithItsOwnLos() {
        PassStation test(Options(tnc_->Port(), elements_path_), kNoonMs + 35 * 60 * 1000, 1);
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return test.waits.size() == 2; }, kWaitMs));
        const std::string second =
            "next pass: AOS 2026-12-11 14:03:47 UTC, maximum elevation 56.2 deg, LOS 2026-12-11 "
            "14:15:15 UTC";
        QCOMPARE(test.PassLines(), (std::vector<std::string>{second, second}));
        // From 12:35:00 to a second after 12:38:06.256.
        QVERIFY(std::abs(test.waits[0] - (186256 + 1000)) <= 2);
    }

    void namesOldElementsBesideTheNextPass() {
        // 16.5 days after the epoch.
        PassStation test(Options(tnc_->Port(), elements_path_), kNoonMs + 1425600000, 0);
        QVERIFY(test.station->Start());
        const std::vector<std::string> lines = test.PassLines();
        QCOMPARE(lines.size(), std::size_t{1});
        QVERIFY2(lines[0].starts_with("next pass: AOS 2026-12-2") &&
                     lines[0].ends_with("; the elements of KESTRIN TEST SSO (99901) are 16 days "
                                        "old (epoch 2026-12-11 12:00:00 UTC): passes and places "
                                        "may be off by minutes"),
                 lines[0].c_str());
    }

    void withoutPlaceOrGoodElementsItGoesOnWithoutPasses() {
        StationOptions no_place = Options(tnc_->Port(), elements_path_);
        no_place.place.reset();
        PassStation quiet(no_place, kNoonMs, 0);
        QVERIFY(quiet.station->Start());
        QVERIFY(quiet.PassLines().empty());
        QVERIFY(quiet.waits.empty());

        // Elements broken after the start's check: said, and the station runs on.
        const std::string broken = folder_.filePath(QStringLiteral("broken.tle")).toStdString();
        QVERIFY(!kestrin::WriteWholeFile(broken, std::string(kSunSynchronous).replace(75, 1, "4")));
        PassStation test(Options(tnc_->Port(), broken), kNoonMs, 0);
        QVERIFY(test.station->Start());
        const std::vector<std::string> lines = test.PassLines();
        QCOMPARE(lines.size(), std::size_t{1});
        QVERIFY2(
            lines[0].starts_with("no passes: ") && lines[0].find("line 2") != std::string::npos,
            lines[0].c_str());
        QVERIFY(test.waits.empty());
    }

    // The kept copy serves until the fetch brings new elements; a failed fetch is logged once
    // and leaves it.
    void fetchesTheElementsAtTheStartAndKeepsTheLastGoodOnes() {
        TextServer server;
        QVERIFY(server.Listen());
        StationOptions options = Options(tnc_->Port(), {});
        options.kept_elements_path = folder_.filePath(QStringLiteral("elements.tle")).toStdString();
        options.elements_path = options.kept_elements_path;
        options.tle_url = server.Url().toString().toStdString();
        options.norad_id = 99901;

        server.Answer(503, "busy");
        {
            PassStation test(options, kNoonMs, 0);
            QVERIFY(test.station->Start());
            QVERIFY(RunEventsUntil(
                [&] {
                    return std::any_of(test.log.begin(), test.log.end(), [](const auto& line) {
                        return line.find("503") != std::string::npos;
                    });
                },
                kWaitMs));
            QCOMPARE(test.PassLines(), std::vector<std::string>{
                                           "no passes until the first elements come from TLE_URL"});
            QCOMPARE(server.RequestLines().size(), 1);
        }

        server.Answer(200, kSunSynchronous);
        PassStation test(options, kNoonMs, 0);
        QVERIFY(test.station->Start());
        QVERIFY(RunEventsUntil([&] { return test.waits.size() == 1; }, kWaitMs));
        QCOMPARE(test.PassLines().back(),
                 std::string("next pass: AOS 2026-12-11 12:31:35 UTC, maximum elevation 3.9 deg, "
                             "LOS 2026-12-11 12:38:06 UTC"));
        std::string kept;
        QVERIFY(!kestrin::ReadWholeFile(options.kept_elements_path, kept));
        QCOMPARE(kept, std::string(kSunSynchronous));

        // Without the server the kept elements still give the passes.
        server.Answer(404, "gone");
        PassStation offline(options, kNoonMs, 0);
        QVERIFY(offline.station->Start());
        QCOMPARE(offline.PassLines().front(),
                 std::string("next pass: AOS 2026-12-11 12:31:35 UTC, maximum elevation 3.9 deg, "
                             "LOS 2026-12-11 12:38:06 UTC"));
        QVERIFY(RunEventsUntil(
            [&] {
                return std::count_if(offline.log.begin(), offline.log.end(), [](const auto& line) {
                           return line.find("404") != std::string::npos;
                       }) == 1;
            },
            kWaitMs));
        QCOMPARE(kept, std::string(kSunSynchronous));
    }

  private:
    QTemporaryDir folder_;
    std::unique_ptr<KissServer> tnc_;
    std::string elements_path_;
};

}  // namespace

QTEST_GUILESS_MAIN(StationPassesTest)
#include "station_passes_test.moc"
