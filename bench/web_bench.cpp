// The station's web API as a browser asks it: /api/v1/history of one value at 1000 points over
// a year of 1,000,000 beacons (the whole year, and its last 7 days), and /api/v1/latest from
// the station's board, without and over the server: unloaded, and while 300 idle connections
// (re-opened as the server closes them) and 50 slow ones (a header byte every half second)
// press on it from another address. Last, the peak memory of 8 clients reading the whole
// /api/v1/reports of 200,000 beacons at once. KESTRIN_BENCH_ARCHIVE names an archive to use
// (tools/archive_speed.sh makes one); without it one is generated first, which takes a while.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "model/dates.h"
#include "support/loopback_socket.h"
#include "web/api.h"
#include "web/server.h"

namespace {

namespace fs = std::filesystem;
using kestrin::AnswerApi;
using kestrin::ApiSources;
using kestrin::QueryItems;
using kestrin::testing_support::ConnectFrom;

// 67 captures of 15000 beacons one after the other: about a year, a beacon every 30 s.
const std::string& YearArchive() {
    // Built on the first call and destroyed at program exit; RunHistory calls it before its timing
    // loop, so the generation is never timed.
    static const struct Kept {
        fs::path folder = fs::temp_directory_path() / "kestrin_web_bench";
        std::string path;
        Kept() {
            // A given archive is used as it stands: nothing is generated, and the destructor
            // leaves it in place.
            if (const char* given = std::getenv("KESTRIN_BENCH_ARCHIVE")) {
                path = given;
                return;
            }
            // Clears whatever an earlier run left in the folder.
            fs::remove_all(folder);
            fs::create_directories(folder);
            path = (folder / "year.sqlite").string();
            auto archive = kestrin::Archive::Open(path, kestrin::OpenMode::ReadWrite);
            // If the archive cannot be opened, the path is still returned, with no beacons written
            // to it.
            if (!archive) return;
            kestrin::ArchiveWriter writer(**archive);
            // 67 series of 15000 make 1,005,000 beacons; each series has its own seed and starts
            // 460000 later than the one before.
            for (int k = 0; k < 67; ++k) {
                for (const auto& fields : kestrin::capture::MakeBeaconSeries(
                         15000, static_cast<std::uint32_t>(k + 1),
                         kestrin::capture::kSeriesStart + k * 460000)) {
                    writer.Add(kestrin::capture::ExpectedRecord(fields),
                               kestrin::capture::MakeBeacon(fields),
                               "load_" + std::to_string(k) + ".kss");
                }
            }
            // Writes whatever the writer still holds before the archive is closed.
            writer.Flush();
        }
        ~Kept() {
            if (!std::getenv("KESTRIN_BENCH_ARCHIVE")) fs::remove_all(folder);
        }
    } kept;
    return kept.path;
}

void RunHistory(benchmark::State& state, bool last_week) {
    kestrin::StationBoard board;
    ApiSources sources;
    sources.board = &board;
    sources.archive_path = YearArchive();
    // A fixed clock, so every answer is built against the same moment.
    sources.clock_ms = [] { return std::int64_t{0}; };
    QueryItems query{{"columns", "eps_battery_voltage"}, {"points", "1000"}};
    if (last_week) {
        auto archive = kestrin::Archive::Open(sources.archive_path, kestrin::OpenMode::ReadOnly);
        // When opening fails, stats carries the open error, so the one check below covers both
        // failures as well as an archive with no newest beacon.
        const auto stats = archive ? (*archive)->Stats()
                                   : kestrin::ArchiveResult<kestrin::ArchiveStats>(archive.Error());
        if (!stats || !stats->last_s) {
            state.SkipWithError("the archive has no beacons");
            return;
        }
        // from is one second past seven days before the newest beacon; counting both ends, the
        // window from..to spans exactly 7 × 86400 seconds.
        query.emplace("from",
                      kestrin::DateTimeText(*stats->last_s - 7 * 86400 + 1).replace(10, 1, "T"));
        query.emplace("to", kestrin::DateTimeText(*stats->last_s).replace(10, 1, "T"));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const kestrin::WebReply reply = AnswerApi("/api/v1/history", query, sources);
        // Any status other than 200 stops the benchmark, with the answer's body as the message.
        if (reply.status != 200) state.SkipWithError(reply.body.c_str());
        const std::string body = kestrin::WholeBody(reply);
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    // Size of the last answer, reported beside the time.
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_HistoryYearAt1000Points(benchmark::State& state) {
    RunHistory(state, false);
}
BENCHMARK(BM_HistoryYearAt1000Points)->Unit(benchmark::kMillisecond);

void BM_HistoryLast7DaysAt1000Points(benchmark::State& state) {
    RunHistory(state, true);
}
BENCHMARK(BM_HistoryLast7DaysAt1000Points)->Unit(benchmark::kMillisecond);

void BM_LatestFromTheBoard(benchmark::State& state) {
    kestrin::StationBoard board;
    kestrin::StationStatus status;
    kestrin::NewestBeacon newest;
    newest.record = kestrin::capture::ExpectedRecord(kestrin::capture::MakeBeaconSeries(1, 1)[0]);
    newest.received_ms = 1797156000123;
    newest.source = "tnc:127.0.0.1:8001";
    status.newest = newest;
    // The latest endpoint answers from what was published on the board; no archive path is set.
    board.Publish(status);
    ApiSources sources;
    sources.board = &board;
    sources.clock_ms = [] { return std::int64_t{0}; };
    for (auto _ : state) {
        const kestrin::WebReply reply = AnswerApi("/api/v1/latest", {}, sources);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_LatestFromTheBoard)->Unit(benchmark::kMicrosecond);

// One whole exchange, the answer counted and let go; its size.
std::size_t Fetch(const char* source, int port, const std::string& path) {
    const int socket = ConnectFrom(source, port);
    // A failed connection returns 0, the same as an empty answer, which callers treat as no
    // answer.
    if (socket < 0) return 0;
    // With Connection: close the server ends the connection after its reply, so the recv loop
    // stops at 0 and the count includes the headers.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t bytes = 0;
    char buffer[65536];
    for (ssize_t n = ::recv(socket, buffer, sizeof buffer, 0); n > 0;
         n = ::recv(socket, buffer, sizeof buffer, 0)) {
        bytes += static_cast<std::size_t>(n);
    }
    ::close(socket);
    return bytes;
}

// Returns the number after "key:" in /proc/self/status (those values are in kB), or 0 when no line
// has that prefix; strtoll skips the spaces after the colon.
std::int64_t StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return 0;
}

// 300 idle and 50 slow connections from 127.0.0.1 while it runs.
class Pressure {
  public:
    // The idle connections send nothing, and the slow ones send the start of a request whose
    // header line is never finished.
    explicit Pressure(int port) : port_(port) {
        for (int n = 0; n < 300; ++n) idle_.push_back(ConnectFrom("127.0.0.1", port));
        for (int n = 0; n < 50; ++n) {
            slow_.push_back(ConnectFrom("127.0.0.1", port));
            const std::string start = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
            ::send(slow_.back(), start.data(), start.size(), MSG_NOSIGNAL);
        }
        thread_ = std::thread([this] { Press(); });
    }
    // Stops and joins the thread before closing the sockets, because Press may still be replacing
    // them.
    ~Pressure() {
        stop_ = true;
        thread_.join();
        for (const int socket : idle_) ::close(socket);
        for (const int socket : slow_) ::close(socket);
    }

  private:
    void Press() {
        int round = 0;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Re-opens what the server closed.
            for (int& socket : idle_) {
                char probe;
                // recv returning 0 means the server closed its end; −1 (nothing to read) leaves
                // the connection alone, and a negative socket is a connect that failed earlier and
                // is retried.
                if (socket < 0 || ::recv(socket, &probe, 1, MSG_DONTWAIT) == 0) {
                    if (socket >= 0) ::close(socket);
                    socket = ConnectFrom("127.0.0.1", port_);
                }
            }
            // Only every fifth 100 ms round, that is every half second, do the slow connections
            // each send one more byte of the header value.
            if (++round % 5 != 0) continue;
            for (int& socket : slow_) {
                // A send that fails means the server dropped the connection, so it is reopened and
                // sent the unfinished header again.
                if (::send(socket, "a", 1, MSG_NOSIGNAL) != 1) {
                    ::close(socket);
                    socket = ConnectFrom("127.0.0.1", port_);
                    const std::string start = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
                    ::send(socket, start.data(), start.size(), MSG_NOSIGNAL);
                }
            }
        }
    }

    int port_;
    std::vector<int> idle_;
    std::vector<int> slow_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Port 0 lets the server pick a free port, read back through Port(); a truthy Start result means
// it failed.
void RunLatestOverTheServer(benchmark::State& state, bool pressed) {
    kestrin::StationBoard board;
    kestrin::StationStatus status;
    kestrin::NewestBeacon newest;
    newest.record = kestrin::capture::ExpectedRecord(kestrin::capture::MakeBeaconSeries(1, 1)[0]);
    status.newest = newest;
    board.Publish(status);
    kestrin::WebServerOptions options;
    options.port = 0;
    kestrin::WebServer server(options,
                              ApiSources{&board, {}, {}, nullptr, [] { return std::int64_t{0}; }});
    if (server.Start()) {
        state.SkipWithError("the server does not start");
        return;
    }
    // Declared after the server, so it is destroyed first and closes its connections while the
    // server still runs.
    std::unique_ptr<Pressure> pressure;
    if (pressed) pressure = std::make_unique<Pressure>(server.Port());
    for (auto _ : state) {
        if (Fetch("127.0.0.2", server.Port(), "/api/v1/latest") == 0) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_LatestOverTheServer(benchmark::State& state) {
    RunLatestOverTheServer(state, false);
}
// Real time, because the work is done by the server and not on the benchmark's own thread.
BENCHMARK(BM_LatestOverTheServer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LatestOverTheServerUnder300IdleAnd50Slow(benchmark::State& state) {
    RunLatestOverTheServer(state, true);
}
BENCHMARK(BM_LatestOverTheServerUnder300IdleAnd50Slow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

// 14 captures of 15000 beacons, each with an aircraft's report: 210,000.
const std::string& ReportArchive() {
    // 14 series of 15000, with seeds from 101 up, so they differ from the year archive; always
    // regenerated and always removed.
    static const struct Kept {
        fs::path folder = fs::temp_directory_path() / "kestrin_web_bench_reports";
        std::string path = (folder / "reports.sqlite").string();
        Kept() {
            fs::remove_all(folder);
            fs::create_directories(folder);
            auto archive = kestrin::Archive::Open(path, kestrin::OpenMode::ReadWrite);
            if (!archive) return;
            kestrin::ArchiveWriter writer(**archive);
            for (int k = 0; k < 14; ++k) {
                for (const auto& fields : kestrin::capture::MakeBeaconSeries(
                         15000, static_cast<std::uint32_t>(k + 101),
                         kestrin::capture::kSeriesStart + k * 460000)) {
                    writer.Add(kestrin::capture::ExpectedRecord(fields),
                               kestrin::capture::MakeBeacon(fields),
                               "load_" + std::to_string(k) + ".kss");
                }
            }
            writer.Flush();
        }
        ~Kept() { fs::remove_all(folder); }
    } kept;
    return kept.path;
}

void BM_EightWholeArchiveReportsAtOnce(benchmark::State& state) {
    kestrin::StationBoard board;
    kestrin::WebServerOptions options;
    options.port = 0;
    ApiSources sources{&board, ReportArchive(), {}, nullptr, [] { return std::int64_t{0}; }};
    kestrin::WebServer server(options, sources);
    if (server.Start()) {
        state.SkipWithError("the server does not start");
        return;
    }
    // Writing 5 resets the process's peak resident size (VmHWM) to its current size, so the peak
    // read below covers only this benchmark.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before_kb = StatusKb("VmRSS");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::thread> clients;
        std::vector<std::size_t> sizes(8);
        for (std::size_t n = 0; n < sizes.size(); ++n) {
            // Each client writes only its own slot of sizes, so the eight threads share no written
            // value.
            clients.emplace_back(
                [&, n] { sizes[n] = Fetch("127.0.0.2", server.Port(), "/api/v1/reports"); });
        }
        for (std::thread& client : clients) client.join();
        bytes = sizes[0];
    }
    state.counters["answer_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rss_before_MB"] = static_cast<double>(before_kb) / 1024;
    // The server runs in this same process, so the peak includes its memory as well as the
    // clients' buffers.
    state.counters["peak_MB"] = static_cast<double>(StatusKb("VmHWM")) / 1024;
}
// A single iteration, since the peak is a per-process high-water mark that later runs could not
// lower.
BENCHMARK(BM_EightWholeArchiveReportsAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
