// The archive's history chart queries (the envelope of one value for a chart 1920 pixels wide)
// over a year of 1,000,000 beacons and over 30 days of passes, adding a capture's beacons, and
// adding 300,000 beacons in time order against the same beacons with their times shuffled
// across the captures (a satellite clock that jumps, an old collection added late).
// KESTRIN_BENCH_ARCHIVE names an archive to use for the year (tools/archive_speed.sh passes
// the one it made); without it one is generated first, which takes a while.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"

namespace {

namespace fs = std::filesystem;
using kestrin::Archive;
using kestrin::ArchiveWriter;
using kestrin::OpenMode;

constexpr int kChartColumns = 1920;
constexpr int kBatteryVoltage = 3;

// A folder removed with the program.
const fs::path& BenchFolder() {
    static const struct Folder {
        fs::path path = fs::temp_directory_path() / "kestrin_archive_bench";
        Folder() {
            fs::remove_all(path);
            fs::create_directories(path);
        }
        ~Folder() { fs::remove_all(path); }
    } folder;
    return folder.path;
}

// Adds the series' beacons, with their frames, as a load would.
void AddSeries(ArchiveWriter& writer, const std::vector<kestrin::capture::BeaconFields>& series,
               const std::string& source) {
    for (const auto& fields : series) {
        const auto frame = kestrin::capture::MakeBeacon(fields);
        writer.Add(kestrin::capture::ExpectedRecord(fields), frame, source);
    }
    writer.Flush();
}

std::string BuildArchive(const std::string& name,
                         const std::vector<std::vector<kestrin::capture::BeaconFields>>& loads) {
    const std::string path = (BenchFolder() / name).string();
    auto archive = Archive::Open(path, OpenMode::ReadWrite);
    if (!archive) return path;
    ArchiveWriter writer(**archive);
    for (std::size_t n = 0; n < loads.size(); ++n) {
        AddSeries(writer, loads[n], "load_" + std::to_string(n) + ".kss");
    }
    return path;
}

// 67 captures of 15000 beacons one after the other: about a year, a beacon every 30 s.
const std::string& YearArchive() {
    static const std::string path = [] {
        if (const char* given = std::getenv("KESTRIN_BENCH_ARCHIVE")) return std::string(given);
        std::vector<std::vector<kestrin::capture::BeaconFields>> loads;
        for (int k = 0; k < 67; ++k) {
            loads.push_back(
                kestrin::capture::MakeBeaconSeries(15000, static_cast<std::uint32_t>(k + 1),
                                                   kestrin::capture::kSeriesStart + k * 460000));
        }
        return BuildArchive("year.sqlite", loads);
    }();
    return path;
}

// 30 days of 2000 beacons a day: five passes of 400 beacons, 1 or 2 s apart.
const std::string& PassArchive() {
    static const std::string path = [] {
        std::vector<std::vector<kestrin::capture::BeaconFields>> loads;
        for (int day = 0; day < 30; ++day) {
            auto series =
                kestrin::capture::MakeBeaconSeries(2000, static_cast<std::uint32_t>(day + 1));
            for (int n = 0; n < 2000; ++n) {
                const int pass = n / 400;
                series[static_cast<std::size_t>(n)].timestamp_s =
                    kestrin::capture::kSeriesStart + day * 86400 + pass * 17280 + (n % 400) * 3 / 2;
            }
            loads.push_back(std::move(series));
        }
        return BuildArchive("passes.sqlite", loads);
    }();
    return path;
}

void RunEnvelope(benchmark::State& state, const std::string& path, std::int64_t span_s) {
    auto archive = Archive::Open(path, OpenMode::ReadOnly);
    if (!archive) {
        state.SkipWithError(archive.Error().Message().c_str());
        return;
    }
    const auto stats = (*archive)->Stats();
    if (!stats || !stats->last_s) {
        state.SkipWithError("no beacons");
        return;
    }
    const std::int64_t to_s = *stats->last_s;
    const std::int64_t from_s = span_s > 0 ? to_s - span_s + 1 : *stats->first_s;
    const int values[] = {kBatteryVoltage};
    for (auto _ : state) {
        auto envelope = (*archive)->QueryEnvelope(from_s, to_s, values, kChartColumns);
        if (!envelope) state.SkipWithError(envelope.Error().Message().c_str());
        benchmark::DoNotOptimize(envelope);
    }
    state.counters["beacons"] = static_cast<double>(*(*archive)->CountBeacons({from_s, to_s}));
}

void BM_EnvelopeYearAll(benchmark::State& state) {
    RunEnvelope(state, YearArchive(), 0);
}
BENCHMARK(BM_EnvelopeYearAll)->Unit(benchmark::kMillisecond);

void BM_EnvelopeYearLast7Days(benchmark::State& state) {
    RunEnvelope(state, YearArchive(), 7 * 86400);
}
BENCHMARK(BM_EnvelopeYearLast7Days)->Unit(benchmark::kMillisecond);

void BM_EnvelopePasses30Days(benchmark::State& state) {
    RunEnvelope(state, PassArchive(), 30 * 86400);
}
BENCHMARK(BM_EnvelopePasses30Days)->Unit(benchmark::kMillisecond);

void BM_EnvelopePasses7Days(benchmark::State& state) {
    RunEnvelope(state, PassArchive(), 7 * 86400);
}
BENCHMARK(BM_EnvelopePasses7Days)->Unit(benchmark::kMillisecond);

void BM_EnvelopePasses24Hours(benchmark::State& state) {
    RunEnvelope(state, PassArchive(), 86400);
}
BENCHMARK(BM_EnvelopePasses24Hours)->Unit(benchmark::kMillisecond);

// A capture's 15000 beacons added to a new archive, records and frames ready.
void BM_AddCapture(benchmark::State& state) {
    const auto series = kestrin::capture::MakeBeaconSeries(15000, 1);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = (BenchFolder() / ("add_" + std::to_string(round++))).string();
        {
            auto archive = Archive::Open(path, OpenMode::ReadWrite);
            if (!archive) {
                state.SkipWithError(archive.Error().Message().c_str());
                break;
            }
            ArchiveWriter writer(**archive);
            state.ResumeTiming();
            AddSeries(writer, series, "capture.kss");
            state.PauseTiming();
        }
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddCapture)->Unit(benchmark::kMillisecond);

// 20 captures of 15000 beacons; shuffled, the same times are dealt out at random over all of
// them, so each capture holds times from the whole span.
std::vector<std::vector<kestrin::capture::BeaconFields>> ImportLoads(bool shuffled) {
    std::vector<std::vector<kestrin::capture::BeaconFields>> loads;
    std::vector<std::int32_t> times;
    for (int k = 0; k < 20; ++k) {
        loads.push_back(kestrin::capture::MakeBeaconSeries(
            15000, static_cast<std::uint32_t>(k + 1), kestrin::capture::kSeriesStart + k * 460000));
        for (const auto& fields : loads.back()) times.push_back(fields.timestamp_s);
    }
    if (!shuffled) return loads;
    std::mt19937 random(7);
    std::shuffle(times.begin(), times.end(), random);
    std::size_t next = 0;
    for (auto& load : loads) {
        for (auto& fields : load) fields.timestamp_s = times[next++];
    }
    return loads;
}

void RunImport(benchmark::State& state, bool shuffled) {
    const auto loads = ImportLoads(shuffled);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = (BenchFolder() / ("import_" + std::to_string(round++))).string();
        {
            // As kestrin-decode --archive imports.
            kestrin::ArchiveOptions options;
            options.cache_kib = kestrin::kImportCacheKib;
            auto archive = Archive::Open(path, OpenMode::ReadWrite, options);
            if (!archive) {
                state.SkipWithError(archive.Error().Message().c_str());
                break;
            }
            ArchiveWriter writer(**archive);
            state.ResumeTiming();
            for (std::size_t n = 0; n < loads.size(); ++n) {
                AddSeries(writer, loads[n], "load_" + std::to_string(n) + ".kss");
            }
            state.PauseTiming();
        }
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
        state.ResumeTiming();
    }
    state.counters["beacons"] = 300000;
}

void BM_ImportOrdered(benchmark::State& state) {
    RunImport(state, false);
}
BENCHMARK(BM_ImportOrdered)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ImportShuffled(benchmark::State& state) {
    RunImport(state, true);
}
BENCHMARK(BM_ImportShuffled)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
