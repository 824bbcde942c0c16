/*
 * Tests SidsForwarder, which takes receptions queued in the archive for each sharing server and
 * posts them as form-encoded requests, against an in-process fake server. Each test gets a new
 * temporary folder and a beacon series. Receive writes beacons through ArchiveWriter, queued under
 * the server names given, and a forwarder on the same archive file sends from those queues, oldest
 * first. Timing is injected: ShortTiming shrinks the delays on a clock that runs with real time,
 * while ManualTime gives a frozen clock and ManualWait objects, so a test reads each retry delay
 * and ends it itself. Several cases put two forwarders on one archive to check that a lease on a
 * server's queue lets one sender post at a time, and that a stopped or dead holder gives way.
 */
#include "net/sids_forwarder.h"

#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive/forward_queue.h"
#include "archive/sender_process.h"
#include "capture_builder.h"
#include "manual_wait.h"
#include "net/kiss_client.h"
#include "session/session.h"
#include "settings/sharing.h"
#include "support/ended_process.h"
#include "support/live_beacons.h"
#include "support/qt_events.h"
#include "support/qt_files.h"
#include "support/sids_server.h"

using kestrin::Archive;
using kestrin::ArchiveWriter;
using kestrin::ForwardQueue;
using kestrin::SharingSettings;
using kestrin::SidsForwarder;
using kestrin::testing_support::FakeSidsServer;
using kestrin::testing_support::ManualWait;
using kestrin::testing_support::RunEventsFor;
using kestrin::testing_support::RunEventsUntil;
using kestrin::testing_support::SharedFrameHex;
using kestrin::testing_support::SidsRequest;

namespace capture = kestrin::capture;

namespace {

// Upper bound for the RunEventsUntil polls, which wait on requests crossing a real local socket.
constexpr int kWaitMs = 10000;
// 2026-12-13T10:56:02.800Z, the arrival the example shows.
constexpr std::int64_t kReceivedMs = 1797159362800;
// Milliseconds in a day, used to make receptions older than the maximum age.
constexpr std::int64_t kDayMs = 86400000;

// A clock that starts at `start_ms` and runs as the real one does.
kestrin::WallClock ClockFrom(std::int64_t start_ms) {
    // The steady clock makes the returned time advance with real time from start_ms, unaffected by
    // changes to the system clock.
    const auto started = std::chrono::steady_clock::now();
    return [start_ms, started] {
        return start_ms + std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
    };
}

// Retries after 10 ms, doubling to 80 ms, a timeout of 300 ms and a look at a queue another
// sender holds every 20 ms: the real waits in small.
SidsForwarder::Timing ShortTiming(kestrin::WallClock clock = ClockFrom(kReceivedMs + 60000)) {
    SidsForwarder::Timing timing;
    timing.timeout_ms = 300;
    timing.busy_poll_ms = 20;
    // The retry delay doubles with each attempt. Attempts 1, 2, 3 and 4 give 10, 20, 40 and 80 ms.
    // The shift is clamped at 3, so any later attempt stays at 80 ms, and an attempt of 0 or less
    // gives 10 ms.
    timing.retry_delay_ms = [](int attempts) -> std::int64_t {
        return 10 << std::clamp(attempts - 1, 0, 3);
    };
    // The default clock starts one minute after kReceivedMs, so every reception in these tests
    // lies in the recent past.
    timing.clock_ms = std::move(clock);
    return timing;
}

using kestrin::testing_support::EndedProcess;

// The real waits on a clock that stands still until the test moves it: each of the forwarder's
// waits is a ManualWait (one per server), and the test lets it pass after moving the clock.
struct ManualTime {
    // The frozen clock starts one minute after kReceivedMs. Only Pass moves it.
    std::int64_t now_ms = kReceivedMs + 60000;
    std::vector<ManualWait*> waits;  // per server, in the order of the sharing's servers

    // The lambdas capture this, so a ManualTime must outlive the forwarder that uses its timing.
    // The tests declare it before the forwarder.
    SidsForwarder::Timing Timing() {
        SidsForwarder::Timing timing;
        timing.timeout_ms = 5000;
        // The clock reads now_ms at each call, so time stands still between calls to Pass.
        timing.clock_ms = [this] { return now_ms; };
        timing.make_wait = [this](std::function<void()> over) {
            // The unique_ptr hands ownership to the caller, so waits keeps only borrowed pointers.
            auto wait = std::make_unique<ManualWait>(std::move(over));
            waits.push_back(wait.get());
            return wait;
        };
        return timing;
    }
    // Until the server's wait has been started `count` times in all, and is running.
    bool WaitStarted(std::size_t count, std::size_t server = 0) const {
        const ManualWait& wait = *waits.at(server);
        return wait.Running() && wait.Starts().size() == count;
    }
    void Pass(std::size_t server = 0) {
        // The clock moves by the delay last started before the wait ends, so the forwarder sees
        // exactly that much time pass, as with a real timer.
        now_ms += waits.at(server)->Starts().back();
        waits.at(server)->Pass();
    }
};

// What the forwarder told, with how much each line matters.
struct Told {
    QStringList lines;
    std::vector<SidsForwarder::Level> levels;

    void Follow(SidsForwarder& forwarder) {
        QObject::connect(&forwarder, &SidsForwarder::Event,
                         [this](const QString& line, SidsForwarder::Level level) {
                             lines << line;
                             levels.push_back(level);
                         });
    }
};

// Each URL must parse, because the result is dereferenced. The station's numbers reappear in the
// posted fields: latitude 48.1372 is sent as 48.1372N, and longitude -11.5753 as 11.5753W.
SharingSettings Sharing(const std::vector<QString>& urls) {
    SharingSettings sharing;
    for (const QString& url : urls)
        sharing.servers.push_back(*kestrin::ParseSidsUrl(url.toStdString()));
    sharing.station = {59051, "DL1ABC/P", 48.1372, -11.5753};
    return sharing;
}

class SidsForwarderTest : public QObject {
    Q_OBJECT

  private:
    // Made anew in init and removed in cleanup, so every test starts without an archive file.
    std::unique_ptr<QTemporaryDir> folder_;
    std::vector<capture::BeaconFields> series_;

    QString ArchivePath() const { return folder_->filePath(QStringLiteral("archive.sqlite")); }

    // Each call opens a separate handle on the same file, which lets a test stand in two
    // processes. On failure it logs the error and returns null, so the caller's QVERIFY catches
    // it.
    std::unique_ptr<Archive> OpenArchive() {
        auto opened = Archive::Open(ArchivePath().toStdString(), kestrin::OpenMode::ReadWrite);
        if (!opened) qWarning("%s", opened.Error().Message().c_str());
        return opened ? std::move(*opened) : nullptr;
    }

    // Beacons first..end-1 of the series, received 100 ms apart from `first_ms` and queued for
    // `servers`, as a live link's load archives them.
    void Receive(Archive& archive, int first, int end, const std::vector<std::string>& servers,
                 std::int64_t first_ms = kReceivedMs) {
        // Beacon n is stamped first_ms + 100 * (n - first). With first at 0, beacon 1 is 100 ms
        // after kReceivedMs, which is the second request's timestamp in the first test.
        ArchiveWriter writer(archive, 1000);
        for (int n = first; n < end; ++n) {
            const capture::BeaconFields& fields = series_[static_cast<std::size_t>(n)];
            // Add and Flush give a value that tests false on success.
            QVERIFY(!writer.Add(capture::ExpectedRecord(fields), capture::MakeBeacon(fields),
                                "tnc:127.0.0.1:8001", first_ms + 100 * (n - first), servers));
        }
        // Nothing reaches the archive's queues until Flush.
        QVERIFY(!writer.Flush());
    }

    // The hex frames the server should have stored, in series order.
    std::vector<QByteArray> Frames(int first, int end) const {
        return kestrin::testing_support::SharedFrameHexes(series_, first, end);
    }

    // Reads the queue straight from the archive, independent of any forwarder's own count.
    static qint64 Waiting(Archive& archive) {
        return kestrin::testing_support::WaitingReceptions(archive);
    }

  private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        // Each test gets the same fresh series, so Frames matches what Receive wrote.
        series_ = capture::MakeBeaconSeries(60, 7);
    }
    void cleanup() { folder_.reset(); }

    void postsTheFieldsOfEachReception() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        auto archive = OpenArchive();
        QVERIFY(archive);
        Receive(*archive, 0, 2, {server.Name()});

        SidsForwarder forwarder(*archive, Sharing({server.Url()}),
                                SidsForwarder::SenderId(QStringLiteral("station")), ShortTiming());
        QSignalSpy waiting(&forwarder, &SidsForwarder::WaitingChanged);
        forwarder.Start();
        // The count of waiting receptions is known as soon as Start returns, before any request
        // has gone out.
        QCOMPARE(forwarder.Waiting(), 2);
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 2; }, kWaitMs));
        QVERIFY(RunEventsUntil([&] { return forwarder.Waiting() == 0; }, kWaitMs));

        const SidsRequest& request = server.Requests().front();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/sids"));
        QCOMPARE(request.headers.value("content-type"),
                 QByteArray("application/x-www-form-urlencoded"));
        // The URL carries no user, so no authorization header is sent.
        QVERIFY(!request.headers.contains("authorization"));
        const QList<std::pair<QByteArray, QByteArray>> expected = {
            {"noradID", "59051"},
            {"source", "DL1ABC/P"},
            {"timestamp", "2026-12-13T10:56:02.800Z"},
            {"frame", SharedFrameHex(series_[0])},
            {"locator", "longLat"},
            {"longitude", "11.5753W"},
            {"latitude", "48.1372N"},
            {"version", KESTRIN_VERSION},
        };
        // The fields are compared as an ordered list, so their order in the body is checked too.
        QCOMPARE(request.Fields(), expected);
        // The second reception was stamped 100 ms after the first.
        QCOMPARE(server.Requests()[1].Field("timestamp"), QByteArray("2026-12-13T10:56:02.900Z"));
        QCOMPARE(server.StoredFrames(), Frames(0, 2));
        QCOMPARE(forwarder.Forwarded(), 2);
        QCOMPARE(Waiting(*archive), 0);
        // WaitingChanged first reported 2 and last reported 0.
        QCOMPARE(waiting.front().front().toLongLong(), 2);
        QCOMPARE(waiting.back().front().toLongLong(), 0);
    }

    void sendsNewEntriesWhenWokenInsteadOfAskingTheArchiveAgainAndAgain() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        auto archive = OpenArchive();
        SidsForwarder forwarder(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                                ShortTiming());
        forwarder.Start();
        Receive(*archive, 0, 3, {server.Name()});
        // Nothing is sent in 200 ms, which shows the forwarder does not poll the archive for new
        // receptions.
        RunEventsFor(200);
        QVERIFY(server.Requests().empty());
        // Wake makes the forwarder read the queues again. The count below is updated before Wake
        // returns.
        forwarder.Wake();
        QCOMPARE(forwarder.Waiting(), 3);
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 3; }, kWaitMs));
    }

    void aServerThatFailsForAWhileGetsEveryFrameInOrderOnce_data() {
        QTest::addColumn<int>("status");  // of the failing answers; 0: none at all
        QTest::addColumn<bool>("down");   // not even listening
        QTest::newRow("no server listening") << 200 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
        QTest::newRow("408 request timeout") << 408 << false;
        QTest::newRow("429 too many requests") << 429 << false;
        QTest::newRow("no answer within the timeout") << 0 << false;
    }
    // The fake fails requests 1 to kFailures, with the row's status or with no answer at all, and
    // answers 200 from the fifth request on.
    void aServerThatFailsForAWhileGetsEveryFrameInOrderOnce() {
        QFETCH(int, status);
        QFETCH(bool, down);
        FakeSidsServer server;
        QVERIFY(server.Listen());
        const quint16 port = server.Port();
        constexpr int kFailures = 4;
        // Request numbers count from 1, so the comparison fails exactly the first four.
        server.SetAnswerer([&](const SidsRequest&, int number) {
            return FakeSidsServer::Answer{number <= kFailures ? status : 200, 0};
        });
        auto archive = OpenArchive();
        Receive(*archive, 0, 6, {server.Name()});
        // With the server gone, each connect fails, and only the forwarder's events mark its
        // attempts.
        if (down) server.GoAway();

        SidsForwarder forwarder(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                                ShortTiming());
        QStringList events;
        connect(&forwarder, &SidsForwarder::Event, this,
                [&](const QString& line) { events << line; });
        forwarder.Start();
        if (down) {
            // After four failure notices the server comes back on the same port, so the
            // forwarder's URL reaches it again.
            QVERIFY(RunEventsUntil([&] { return events.size() >= kFailures; }, kWaitMs));
            QVERIFY(server.Listen(port));
        }
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 6; }, kWaitMs));
        RunEventsFor(100);  // nothing more comes
        QCOMPARE(server.StoredFrames(), Frames(0, 6));
        QCOMPARE(Waiting(*archive), 0);
        // Only the oldest was tried while the server failed: the newer ones waited behind it.
        const qsizetype failed_requests = down ? 0 : kFailures;
        // When the server was down, no failed request reached the fake, so only the six successful
        // ones are recorded.
        QCOMPARE(server.Requests().size(), static_cast<std::size_t>(failed_requests + 6));
        for (qsizetype n = 0; n < failed_requests; ++n) {
            QCOMPARE(server.Requests()[static_cast<std::size_t>(n)].Field("frame"),
                     Frames(0, 1).front());
        }
        // The first retry is attempt 1, which gives 10 ms, reported as 0.01 s.
        QVERIFY2(events.front().contains(QStringLiteral("is sent again in 0.01 s")),
                 qPrintable(events.front()));
        // The last event is the recovery notice.
        QVERIFY2(events.back().endsWith(QStringLiteral(" takes frames again")),
                 qPrintable(events.back()));
    }

    // Every wait of a failing server's retries, on the real delays: 1 s, doubling to 5 min.
    void aFailingServersRetriesWaitLongerEachTimeUpToFiveMinutes() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        // The answerer reads down at each request, so clearing it below ends the failures.
        bool down = true;
        server.SetAnswerer([&](const SidsRequest&, int) {
            return FakeSidsServer::Answer{down ? 503 : 200, 0};
        });
        auto archive = OpenArchive();
        Receive(*archive, 0, 3, {server.Name()});
        ManualTime time;
        SidsForwarder forwarder(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                                time.Timing());
        Told told;
        told.Follow(forwarder);
        forwarder.Start();
        // From 1 s the delay doubles through 256 s. The next doubling, 512 s, is capped at 300000
        // ms, and so is every later one.
        const std::vector<int> waits_ms = {1000,  2000,   4000,   8000,   16000,  32000,
                                           64000, 128000, 256000, 300000, 300000, 300000};
        for (std::size_t n = 0; n < waits_ms.size(); ++n) {
            // Each pass leads to one more request and one more started wait.
            QVERIFY2(RunEventsUntil([&] { return time.WaitStarted(n + 1); }, kWaitMs),
                     qPrintable(QString::number(n)));
            QCOMPARE(time.waits[0]->Starts().back(), waits_ms[n]);
            // One request per wait, always of the oldest frame; the newer ones wait behind it.
            QCOMPARE(server.Requests().size(), n + 1);
            QCOMPARE(server.Requests().back().Field("frame"), Frames(0, 1).front());
            // The delay is given in whole seconds, for example 300000 / 1000 = 300 for the capped
            // waits.
            QCOMPARE(told.lines.back(),
                     QStringLiteral("%1: 503 Test; the frame received 2026-12-13T10:56:02.800Z is "
                                    "sent again in %2 s")
                         .arg(server.Url())
                         .arg(waits_ms[n] / 1000));
            QCOMPARE(told.levels.back(), SidsForwarder::Level::Warning);
            // No request goes before the wait is over.
            RunEventsFor(20);
            QCOMPARE(server.Requests().size(), n + 1);
            // Moves the frozen clock by the delay and ends the wait, which prompts the next
            // request.
            time.Pass();
        }
        // Back after an hour: every frame goes, oldest first, and the recovery is told.
        down = false;
        // The request after the twelfth pass succeeds.
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 3; }, kWaitMs));
        QCOMPARE(server.StoredFrames(), Frames(0, 3));
        QCOMPARE(told.lines.back(), server.Url() + QStringLiteral(" takes frames again"));
        // Twelve warnings, one for each failed attempt, plus one recovery line.
        QCOMPARE(told.lines.size(), static_cast<qsizetype>(waits_ms.size() + 1));
    }

    // A wrong URL or account: the server refuses every frame, whatever it is.
    void aServerThatRefusesEveryFrameKeepsThemAllAndIsToldOnce_data() {
        QTest::addColumn<int>("status");
        // Statuses 404, 410, 401 and 403 settle it after one request, while 400 needs three
        // refusals in a row.
        QTest::addColumn<int>("refused_per_round");  // requests before it is known to refuse all
        QTest::addColumn<QString>("check");
        QTest::newRow("404 at once") << 404 << 1 << QStringLiteral("SIDS_URL");
        QTest::newRow("410 at once") << 410 << 1 << QStringLiteral("SIDS_URL");
        QTest::newRow("401 at once")
            << 401 << 1 << QStringLiteral("the user and password in SIDS_URL");
        QTest::newRow("403 at once")
            << 403 << 1 << QStringLiteral("the user and password in SIDS_URL");
        QTest::newRow("400, three in a row") << 400 << 3 << QStringLiteral("SIDS_URL");
    }
    void aServerThatRefusesEveryFrameKeepsThemAllAndIsToldOnce() {
        QFETCH(int, status);
        QFETCH(int, refused_per_round);
        QFETCH(QString, check);
        FakeSidsServer server;
        QVERIFY(server.Listen());
        bool wrong = true;
        // wrong is read at each request, so clearing it below ends the refusals.
        server.SetAnswerer([&](const SidsRequest&, int) {
            return FakeSidsServer::Answer{wrong ? status : 200, 0};
        });
        auto archive = OpenArchive();
        constexpr int kFrames = 4;
        Receive(*archive, 0, kFrames, {server.Name()});
        ManualTime time;
        SidsForwarder forwarder(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                                time.Timing());
        Told told;
        told.Follow(forwarder);
        forwarder.Start();
        // Each round tries the oldest frames again and then waits as for a server that is down.
        const std::vector<int> waits_ms = {1000, 2000, 4000, 8000};
        for (std::size_t round = 0; round < waits_ms.size(); ++round) {
            QVERIFY(RunEventsUntil([&] { return time.WaitStarted(round + 1); }, kWaitMs));
            QCOMPARE(time.waits[0]->Starts().back(), waits_ms[round]);
            const auto requests = static_cast<std::size_t>(refused_per_round);
            // For 400, each round asks for frames 0, 1 and 2 once each, so the second round's
            // requests 3, 4 and 5 carry those frames again. For the others, each round asks only
            // for frame 0.
            QCOMPARE(server.Requests().size(), (round + 1) * requests);
            for (std::size_t n = 0; n < requests; ++n) {
                QCOMPARE(server.Requests()[round * requests + n].Field("frame"),
                         Frames(static_cast<int>(n), static_cast<int>(n) + 1).front());
            }
            QCOMPARE(Waiting(*archive), kFrames);  // nothing dropped
            time.Pass();
        }
        // Told once, at warning priority, with what to check.
        const QString warning =
            QStringLiteral("%1 answers %2 Test to every frame (\"ok\"): check %3; %4 frames wait")
                .arg(server.Url())
                .arg(status)
                .arg(check)
                .arg(kFrames);
        // One line across all four rounds: the refusal of every frame is told only once.
        QCOMPARE(told.lines, QStringList{warning});
        QCOMPARE(told.levels.front(), SidsForwarder::Level::Warning);

        // Put right: every frame goes, oldest first, and the recovery is told.
        wrong = false;
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == kFrames; }, kWaitMs));
        QCOMPARE(server.StoredFrames(), Frames(0, kFrames));
        QCOMPARE(told.lines,
                 (QStringList{warning, server.Url() + QStringLiteral(" takes frames again")}));
        // The forwarder's own count reaches 0 once each frame has been answered.
        QVERIFY(RunEventsUntil([&] { return forwarder.Waiting() == 0; }, kWaitMs));
    }

    // A 400 for a single frame, while the frames after it are accepted, drops that frame. This is
    // unlike the three refusals in a row above.
    void aFrameTheServerRefusesIsDroppedNotRetried() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        const QByteArray refused = SharedFrameHex(series_[1]);
        server.SetAnswerer([&](const SidsRequest& request, int) {
            return FakeSidsServer::Answer{request.Field("frame") == refused ? 400 : 200, 0};
        });
        auto archive = OpenArchive();
        Receive(*archive, 0, 3, {server.Name()});
        SidsForwarder forwarder(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                                ShortTiming());
        QStringList events;
        connect(&forwarder, &SidsForwarder::Event, this,
                [&](const QString& line) { events << line; });
        forwarder.Start();
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 2; }, kWaitMs));
        RunEventsFor(100);
        // Three requests: each frame was sent once, and the refused one was not tried again.
        QCOMPARE(server.Requests().size(), std::size_t{3});
        QCOMPARE(server.StoredFrames(),
                 (std::vector<QByteArray>{SharedFrameHex(series_[0]), SharedFrameHex(series_[2])}));
        QCOMPARE(Waiting(*archive), 0);
        QCOMPARE(forwarder.Forwarded(), 2);
        QCOMPARE(
            events,
            QStringList{QStringLiteral(
                            "%1 refused the frame received 2026-12-13T10:56:02.900Z (400 Test); it "
                            "is dropped")
                            .arg(server.Url())});

        // A refused frame with none after it stays until a later one tells what it means.
        const QByteArray refused_last = SharedFrameHex(series_[3]);
        server.SetAnswerer([&](const SidsRequest& request, int) {
            return FakeSidsServer::Answer{request.Field("frame") == refused_last ? 400 : 200, 0};
        });
        // The new reception is stamped 300 ms after kReceivedMs, so it sorts after the first
        // three.
        Receive(*archive, 3, 4, {server.Name()}, kReceivedMs + 300);
        forwarder.Wake();
        QVERIFY(RunEventsUntil([&] { return server.Requests().size() == 4; }, kWaitMs));
        RunEventsFor(100);
        // Frame 3 was refused but stays queued, because no later frame yet shows whether the
        // server refuses everything.
        QCOMPARE(Waiting(*archive), 1);
        // Nothing more is told while frame 3's refusal is undecided.
        QCOMPARE(events.size(), 1);
        // Frame 4 is accepted, which shows the refusal concerned frame 3 alone, so frame 3 is
        // dropped.
        Receive(*archive, 4, 5, {server.Name()}, kReceivedMs + 400);
        forwarder.Wake();
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 3; }, kWaitMs));
        QVERIFY(RunEventsUntil([&] { return Waiting(*archive) == 0; }, kWaitMs));
        QCOMPARE(server.Requests().size(), std::size_t{5});  // the refused one was not sent again
        QCOMPARE(events.back(),
                 QStringLiteral(
                     "%1 refused the frame received 2026-12-13T10:56:03.100Z (400 Test); it is "
                     "dropped")
                     .arg(server.Url()));
    }

    void eachServerHasItsOwnQueue() {
        FakeSidsServer up;
        FakeSidsServer down;
        QVERIFY(up.Listen() && down.Listen());
        const quint16 down_port = down.Port();
        auto archive = OpenArchive();
        // Every beacon is queued once for each server.
        Receive(*archive, 0, 3, {up.Name(), down.Name()});
        // Only the second server goes away, so the first must not be held back by it.
        down.GoAway();
        SidsForwarder forwarder(*archive, Sharing({up.Url(), down.Url()}),
                                QStringLiteral("station-1"), ShortTiming());
        forwarder.Start();
        // Three frames for each of two servers gives 6.
        QCOMPARE(forwarder.Waiting(), 6);
        QVERIFY(RunEventsUntil([&] { return up.StoredFrames().size() == 3; }, kWaitMs));
        // Only the three frames for the server that is away remain queued.
        QVERIFY(RunEventsUntil([&] { return forwarder.Waiting() == 3; }, kWaitMs));
        // Listening again on the same port lets the forwarder's URL reach it.
        QVERIFY(down.Listen(down_port));
        QVERIFY(RunEventsUntil([&] { return down.StoredFrames().size() == 3; }, kWaitMs));
        QCOMPARE(up.StoredFrames(), Frames(0, 3));
        QCOMPARE(down.StoredFrames(), Frames(0, 3));
        QVERIFY(RunEventsUntil([&] { return forwarder.Waiting() == 0; }, kWaitMs));
        QCOMPARE(forwarder.Forwarded(), 6);
    }

    void theQueueOutlivesARestartAndAFrameCutOffIsSentAgainAtOnce() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        bool answering = false;
        const kestrin::WallClock clock = ClockFrom(kReceivedMs + 60000);
        // An answer of 0 sends no reply, so the first sender's request stays open until Stop.
        server.SetAnswerer([&](const SidsRequest&, int) {
            return FakeSidsServer::Answer{answering ? 200 : 0, 0};
        });
        {
            auto archive = OpenArchive();
            Receive(*archive, 0, 4, {server.Name()});
            SidsForwarder::Timing timing = ShortTiming(clock);
            timing.timeout_ms = 60000;  // the stop comes first
            SidsForwarder forwarder(*archive, Sharing({server.Url()}),
                                    SidsForwarder::SenderId(QStringLiteral("station")), timing);
            forwarder.Start();
            QVERIFY(RunEventsUntil([&] { return server.Requests().size() == 1; }, kWaitMs));
            // Stopping while the request is open leaves frame 0 in the queue. The forwarder and
            // its archive handle are destroyed at the end of the block.
            forwarder.Stop();
        }
        answering = true;
        auto archive = OpenArchive();
        // All four receptions are still queued: the frame that was cut off was not counted as
        // sent.
        QCOMPARE(Waiting(*archive), 4);
        // Another process: a sender of another name, which must not wait for the first's lease.
        SidsForwarder forwarder(*archive, Sharing({server.Url()}),
                                SidsForwarder::SenderId(QStringLiteral("station")) + "-again",
                                ShortTiming(clock));
        forwarder.Start();
        // The bound is tighter than kWaitMs, to check that the new sender does not sit out the old
        // sender's lease.
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 4; }, 2000));
        QCOMPARE(server.StoredFrames(), Frames(0, 4));
        // The frame cut off was requested twice: at least once, as promised.
        QCOMPARE(server.Requests().size(), std::size_t{5});
    }

    void aWindowAndAStationOnOneArchiveSendEveryFrameOnceOldestFirst() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        // Answers take a moment, so the other sender asks while a request is on its way.
        server.SetAnswerer([](const SidsRequest&, int) { return FakeSidsServer::Answer{200, 3}; });
        constexpr int kFrames = 40;
        constexpr int kBurst = 5;
        // Two handles on one file stand in the window process and the station process.
        auto window_archive = OpenArchive();
        auto station_archive = OpenArchive();
        SidsForwarder window(*window_archive, Sharing({server.Url()}),
                             SidsForwarder::SenderId(QStringLiteral("window")), ShortTiming());
        SidsForwarder station(*station_archive, Sharing({server.Url()}),
                              SidsForwarder::SenderId(QStringLiteral("station")), ShortTiming());
        // The sender IDs built from different names must differ, or the two would share one lease.
        QVERIFY(window.Sender() != station.Sender());
        window.Start();
        station.Start();
        // Both receive, in turns, and each wakes its own forwarder after its write.
        for (int first = 0; first < kFrames; first += kBurst) {
            // Bursts starting at 0, 10, 20 and 30 go through the window, and those at 5, 15, 25
            // and 35 through the station. For example, first = 5 gives 5 / 5 % 2 = 1, the station.
            const bool by_window = first / kBurst % 2 == 0;
            // With first_ms at kReceivedMs + 100 * first, beacon n is stamped kReceivedMs + 100 *
            // n whichever sender writes it, so all 40 stay in order.
            Receive(by_window ? *window_archive : *station_archive, first, first + kBurst,
                    {server.Name()}, kReceivedMs + 100 * first);
            (by_window ? window : station).Wake();
            RunEventsFor(5);
        }
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == kFrames; }, kWaitMs));
        // Exactly 40 requests: no frame was posted twice, although two senders share the queue.
        QCOMPARE(server.Requests().size(), std::size_t{kFrames});
        QCOMPARE(server.StoredFrames(), Frames(0, kFrames));
        // Each answer is taken after the server stored the frame.
        QVERIFY(RunEventsUntil([&] { return window.Forwarded() + station.Forwarded() == kFrames; },
                               kWaitMs));
        // The window's handle sees the same file, with nothing left queued.
        QCOMPARE(Waiting(*window_archive), 0);
    }

    void aQueueLeftByAKilledSenderIsTakenBackAtOnceAndItsFrameGoesFirst() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        auto archive = OpenArchive();
        Receive(*archive, 0, 4, {server.Name()});
        // A station killed while it sent the oldest frame: its lease has a minute to run.
        const std::optional<kestrin::SenderProcess> self = kestrin::ThisSenderProcess("station");
        QVERIFY(self);
        kestrin::SenderProcess killed = *self;
        // Only the process id is changed, to a process that has ended, so the forwarder can tell
        // that the holder is gone.
        killed.pid = EndedProcess();
        const std::int64_t killed_at_ms = kReceivedMs + 60000;
        // The lease is claimed at killed_at_ms for 60000 ms, while frame 0 is being sent.
        auto leased =
            ForwardQueue(*archive).ClaimOldest(server.Name(), killed.Id(), killed_at_ms, 60000);
        QVERIFY(leased && leased->entry);

        // Its restart a second later, on a clock that stands still: only taking the queue back
        // at once lets it send before the lease runs out.
        SidsForwarder::Timing timing = ShortTiming([killed_at_ms] { return killed_at_ms + 1000; });
        SidsForwarder forwarder(*archive, Sharing({server.Url()}),
                                SidsForwarder::SenderId(QStringLiteral("station")), timing);
        QStringList events;
        connect(&forwarder, &SidsForwarder::Event, this,
                [&](const QString& event) { events << event; });
        forwarder.Start();
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 4; }, kWaitMs));
        QCOMPARE(server.StoredFrames(), Frames(0, 4));
        // The takeover is the only event: it names the server and the dead holder.
        QCOMPARE(events,
                 QStringList{QStringLiteral("Took the queue of %1 back from %2, which is gone")
                                 .arg(server.Url(), QString::fromStdString(killed.Id()))});
    }

    void aSenderThatWaitsForTheOtherCountsWhatTheOtherSends() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        // The delayed answers keep the window's lease held while the station starts.
        server.SetAnswerer([](const SidsRequest&, int) { return FakeSidsServer::Answer{200, 10}; });
        auto archive = OpenArchive();
        Receive(*archive, 0, 3, {server.Name()});
        SidsForwarder window(*archive, Sharing({server.Url()}), QStringLiteral("window-1"),
                             ShortTiming());
        SidsForwarder station(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                              ShortTiming());
        window.Start();
        station.Start();  // finds the queue held, and asks again now and then
        // The station counts every waiting frame even though it cannot send them.
        QCOMPARE(station.Waiting(), 3);
        QVERIFY(RunEventsUntil([&] { return window.Forwarded() == 3; }, kWaitMs));
        // The station's count falls as the window sends, without the station sending anything.
        QVERIFY(RunEventsUntil([&] { return station.Waiting() == 0; }, kWaitMs));
        // Frames sent by the other sender are not counted as this one's Forwarded.
        QCOMPARE(station.Forwarded(), 0);
    }

    void aSenderThatStopsLetsTheOtherGoOnAtOnce() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        bool answering = false;
        server.SetAnswerer([&](const SidsRequest&, int) {
            return FakeSidsServer::Answer{answering ? 200 : 0, 0};
        });
        auto archive = OpenArchive();
        Receive(*archive, 0, 3, {server.Name()});
        const kestrin::WallClock clock = [] { return kReceivedMs + 60000; };  // stands still
        SidsForwarder::Timing long_timeout = ShortTiming(clock);
        // With this timeout the request stays open until Stop ends it.
        long_timeout.timeout_ms = 60000;
        SidsForwarder window(*archive, Sharing({server.Url()}), QStringLiteral("window-1"),
                             long_timeout);
        SidsForwarder station(*archive, Sharing({server.Url()}), QStringLiteral("station-1"),
                              ShortTiming(clock));
        // The window starts first and takes the lease with its unanswered request.
        window.Start();
        QVERIFY(RunEventsUntil([&] { return server.Requests().size() == 1; }, kWaitMs));
        station.Start();
        // The station found the queue held and left it to the window.
        auto held = ForwardQueue(*archive).ClaimOldest(server.Name(), "third", clock(), 1000);
        QVERIFY(held);
        QCOMPARE(held->holder, std::string("window-1"));
        answering = true;
        // Stopping the window gives up its lease, and the station, which checks the held queue
        // every 20 ms, takes over.
        window.Stop();
        QVERIFY(RunEventsUntil([&] { return server.StoredFrames().size() == 3; }, kWaitMs));
        QCOMPARE(server.StoredFrames(), Frames(0, 3));
        QVERIFY(RunEventsUntil([&] { return station.Forwarded() == 3; }, kWaitMs));
        // The frame cut off by the stop went again, first.
        QCOMPARE(server.Requests().size(), std::size_t{4});
    }

    void entriesOlderThanTheMaximumAgeAreDroppedWithALogLine_data() {
        QTest::addColumn<int>("old_frames");  // received 8 days before now
        QTest::addColumn<int>("max_age_days");
        QTest::addColumn<QString>("line");  // %1 the server
        QTest::newRow("several frames, several days")
            << 2 << 7
            << QStringLiteral(
                   "Dropped 2 frames for %1 received more than 7 days ago, the "
                   "oldest 2026-12-13T10:56:02.800Z");
        QTest::newRow("one frame, one day")
            << 1 << 1
            << QStringLiteral(
                   "Dropped 1 frame for %1 received more than 1 day ago, at "
                   "2026-12-13T10:56:02.800Z");
    }
    // Receptions older than the maximum age are dropped at Start, with one line, and the newer one
    // stays.
    void entriesOlderThanTheMaximumAgeAreDroppedWithALogLine() {
        QFETCH(int, old_frames);
        QFETCH(int, max_age_days);
        QFETCH(QString, line);
        FakeSidsServer server;
        QVERIFY(server.Listen());
        auto archive = OpenArchive();
        // Now is 8 days after the old receptions, which is past both rows' maximum ages.
        const std::int64_t now_ms = kReceivedMs + 8 * kDayMs;
        Receive(*archive, 0, old_frames, {server.Name()}, kReceivedMs);
        // Half a day old, which is inside the smallest maximum age in the table, 1 day.
        Receive(*archive, old_frames, old_frames + 1, {server.Name()}, now_ms - kDayMs / 2);
        // The server is away, so nothing is sent and the waiting count reflects only the drop.
        server.GoAway();
        SharingSettings sharing = Sharing({server.Url()});
        sharing.max_age_days = max_age_days;
        SidsForwarder forwarder(*archive, sharing, QStringLiteral("station-1"),
                                ShortTiming(ClockFrom(now_ms)));
        QStringList events;
        connect(&forwarder, &SidsForwarder::Event, this,
                [&](const QString& event) { events << event; });
        forwarder.Start();
        // The drop is told during Start, as the first event.
        QCOMPARE(events.front(), line.arg(server.Url()));
        // Only the recent reception remains.
        QCOMPARE(forwarder.Waiting(), 1);
    }

    void framesForAServerNoLongerSharedWithAreToldOnce_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("max_age_days");
        QTest::addColumn<QString>("line");  // %1 the server no longer shared with
        QTest::newRow("several")
            << 2 << 7
            << QStringLiteral(
                   "2 frames wait for %1, which is no longer shared with; they are "
                   "dropped after 7 days");
        QTest::newRow("one") << 1 << 1
                             << QStringLiteral(
                                    "1 frame waits for %1, which is no longer shared "
                                    "with; it is dropped after 1 day");
    }
    // Receptions queued for a server that is absent from the sharing settings are reported once at
    // Start, together with when they will be dropped.
    void framesForAServerNoLongerSharedWithAreToldOnce() {
        QFETCH(int, frames);
        QFETCH(int, max_age_days);
        QFETCH(QString, line);
        auto archive = OpenArchive();
        Receive(*archive, 0, frames, {"http://old.example/sids"});
        // The sharing lists no servers at all.
        SharingSettings sharing = Sharing({});
        sharing.max_age_days = max_age_days;
        SidsForwarder forwarder(*archive, sharing, QStringLiteral("station-1"), ShortTiming());
        QStringList events;
        connect(&forwarder, &SidsForwarder::Event, this,
                [&](const QString& event) { events << event; });
        forwarder.Start();
        // A single line, and nothing is sent.
        QCOMPARE(events, QStringList{line.arg(QStringLiteral("http://old.example/sids"))});
    }

    void aUrlsUserAndPasswordAreSentAsBasicAuthenticationAndNeverShown() {
        FakeSidsServer server;
        QVERIFY(server.Listen());
        server.SetAnswerer([](const SidsRequest&, int number) {
            // The first request fails, so that both a failure notice and a recovery notice exist
            // to check for the password.
            return FakeSidsServer::Answer{number == 1 ? 503 : 200, 0};
        });
        auto archive = OpenArchive();
        // The URL's user part carries a percent-encoded colon in the password.
        const SharingSettings sharing = Sharing({server.Url(QStringLiteral("kiel:s%3Acret"))});
        Receive(*archive, 0, 1, sharing.ServerNames());
        SidsForwarder forwarder(*archive, sharing, QStringLiteral("station-1"), ShortTiming());
        QStringList events;
        connect(&forwarder, &SidsForwarder::Event, this,
                [&](const QString& line) { events << line; });
        forwarder.Start();
        QVERIFY(RunEventsUntil([&] { return forwarder.Forwarded() == 1; }, kWaitMs));
        // The header holds user and password with the colon decoded, joined and base64-encoded.
        QCOMPARE(server.Requests().back().headers.value("authorization"),
                 "Basic " + QByteArray("kiel:s:cret").toBase64());
        // Both notices name the server by its URL, and neither contains the password.
        QCOMPARE(events.size(), 2);  // the 503 and the recovery, both naming the server
        for (const QString& line : events) {
            QVERIFY2(line.contains(server.Url()) && !line.contains(QStringLiteral("cret")),
                     qPrintable(line));
        }
        // The archive is closed before its files are read, so its writes have finished.
        archive.reset();
        // Both the database file and its write-ahead log must be free of the password.
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            const QByteArray bytes = kestrin::testing_support::ReadFile(ArchivePath() + suffix);
            QVERIFY(!bytes.contains("cret"));
        }
    }

    void aLiveFeedQueuesEachBeaconForEachServer() {
        auto archive = OpenArchive();
        kestrin::ArchiveKeeper keeper(*archive);
        kestrin::Session session;
        session.SetArchive(&keeper);
        kestrin::LoadListener listener;
        std::int64_t clock_ms = kReceivedMs;
        // The origin's clock adds 100 at each call, so the first beacon is stamped kReceivedMs +
        // 100.
        kestrin::StreamOrigin origin{"tnc:127.0.0.1:8001",
                                     [&] { return clock_ms += 100; },
                                     {"http://a.example/sids", "http://b.example/sids"}};
        kestrin::LiveKissFeed feed(session, listener, std::move(origin));
        std::string stream;
        // Three beacons wrapped as KISS frames and fed to the feed in one call.
        for (int n = 0; n < 3; ++n) stream += capture::KissFrame(capture::MakeBeacon(series_[n]));
        feed.Feed(QByteArray::fromStdString(stream));
        QCOMPARE(Waiting(*archive), 0);  // not yet written
        feed.FlushArchive();
        // Three beacons for two servers give 6.
        QCOMPARE(Waiting(*archive), 6);
        auto first = ForwardQueue(*archive).ClaimOldest("http://b.example/sids", "station-1",
                                                        kReceivedMs + 1000, 1000);
        QVERIFY(first && first->entry);
        // The oldest entry for the second server is the first beacon, stamped on the clock's first
        // call.
        QCOMPARE(first->entry->received_ms, kReceivedMs + 100);
    }
};

}  // namespace

// The runner uses a core application without a GUI. The network requests need an event loop, but
// no widgets.
QTEST_GUILESS_MAIN(SidsForwarderTest)
#include "sids_forwarder_test.moc"
