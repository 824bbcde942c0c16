// The station's web API as a browser asks it: /api/v1/history of one value at 1000 points over
// a year of 1,000,000 beacons (the whole year, and its last 7 days), and /api/v1/latest from
// the station's board. KESTRIN_BENCH_ARCHIVE names an archive to use (tools/archive_speed.sh
// makes one); without it one is generated first, which takes a while.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "model/dates.h"
#include "web/api.h"

namespace {

namespace fs = std::filesystem;
using kestrin::AnswerApi;
using kestrin::ApiSources;
using kestrin::QueryItems;

// 67 captures of 15000 beacons one after the other: about a year, a beacon every 30 s.
const std::string& YearArchive() {
    static const struct Kept {
        fs::path folder = fs::temp_directory_path() / "kestrin_web_bench";
        std::string path;
        Kept() {
            if (const char* given = std::getenv("KESTRIN_BENCH_ARCHIVE")) {
                path = given;
                return;
            }
            fs::remove_all(folder);
            fs::create_directories(folder);
            path = (folder / "year.sqlite").string();
            auto archive = kestrin::Archive::Open(path, kestrin::OpenMode::ReadWrite);
            if (!archive) return;
            kestrin::ArchiveWriter writer(**archive);
            for (int k = 0; k < 67; ++k) {
                for (const auto& fields : kestrin::capture::MakeBeaconSeries(
                         15000, static_cast<std::uint32_t>(k + 1),
                         kestrin::capture::kSeriesStart + k * 460000)) {
                    writer.Add(kestrin::capture::ExpectedRecord(fields),
                               kestrin::capture::MakeBeacon(fields),
                               "load_" + std::to_string(k) + ".kss");
                }
            }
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
    sources.clock_ms = [] { return std::int64_t{0}; };
    QueryItems query{{"columns", "eps_battery_voltage"}, {"points", "1000"}};
    if (last_week) {
        auto archive = kestrin::Archive::Open(sources.archive_path, kestrin::OpenMode::ReadOnly);
        const auto stats = archive ? (*archive)->Stats()
                                   : kestrin::ArchiveResult<kestrin::ArchiveStats>(archive.Error());
        if (!stats || !stats->last_s) {
            state.SkipWithError("the archive has no beacons");
            return;
        }
        query.emplace("from",
                      kestrin::DateTimeText(*stats->last_s - 7 * 86400 + 1).replace(10, 1, "T"));
        query.emplace("to", kestrin::DateTimeText(*stats->last_s).replace(10, 1, "T"));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const kestrin::WebReply reply = AnswerApi("/api/v1/history", query, sources);
        if (reply.status != 200) state.SkipWithError(reply.body.c_str());
        bytes = reply.body.size();
        benchmark::DoNotOptimize(reply);
    }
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

}  // namespace

BENCHMARK_MAIN();
