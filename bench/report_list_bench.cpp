// Inserting a load's worth of report rows (15000, the store's capacity) in random order into
// the sorted report list, on an empty list and on one that earlier loads have filled, as
// texts and as records (row and report built from each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "adsb/report_list.h"

namespace {

std::vector<std::string> RandomRows(int count, unsigned seed) {
    std::mt19937 random(seed);
    const auto next = [&random](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char row[128];
        std::snprintf(row, sizeof row,
                      "2023-05-%02u %02u:%02u:%02u | %06X | 51.4566993 | 13.25      | 35000 | "
                      "Boeing 737",
                      next(28) + 1, next(24), next(60), next(60), next(0xFFFFFF) + 1);
        rows.emplace_back(row);
    }
    return rows;
}

// state.range(0): rows from earlier loads already in the list.
void InsertOneLoad(benchmark::State& state) {
    const std::vector<std::string> earlier = RandomRows(static_cast<int>(state.range(0)), 1);
    const std::vector<std::string> load = RandomRows(15000, 2);
    for (auto _ : state) {
        state.PauseTiming();
        kestrin::AdsbReportList reports;
        for (const std::string& row : earlier) reports.Insert(row);
        state.ResumeTiming();
        for (const std::string& row : load) reports.Insert(row);
        benchmark::DoNotOptimize(reports[reports.size() / 2]);
    }
    state.SetItemsProcessed(state.iterations() * 15000);
}
BENCHMARK(InsertOneLoad)->Arg(0)->Arg(135000)->Unit(benchmark::kMillisecond);

// The same load's records through InsertRecord, which keeps each row's report beside it.
void InsertOneLoadOfRecords(benchmark::State& state) {
    std::mt19937 random(2);
    const auto next = [&random](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    std::vector<kestrin::FrameRecord> load(15000);
    for (kestrin::FrameRecord& record : load) {
        char time[32];
        std::snprintf(time, sizeof time, "2023-05-%02u %02u:%02u:%02u", next(28) + 1, next(24),
                      next(60), next(60));
        record.PositionTime = time;
        record.Values[kestrin::kIcaoAddressIndex] = next(0xFFFFFF) + 1;
        record.Values[kestrin::kLatitudeIndex] = 51.4566993713379;
        record.Values[kestrin::kLongitudeIndex] = 13.25;
        record.Values[kestrin::kAltitudeIndex] = 35000;
    }
    const kestrin::AircraftRegister aircraft_register;
    for (auto _ : state) {
        kestrin::AdsbReportList reports;
        for (const kestrin::FrameRecord& record : load) {
            reports.InsertRecord(record, aircraft_register);
        }
        benchmark::DoNotOptimize(reports[reports.size() / 2]);
    }
    state.SetItemsProcessed(state.iterations() * 15000);
}
BENCHMARK(InsertOneLoadOfRecords)->Unit(benchmark::kMillisecond);

void ReadEveryRowByIndex(benchmark::State& state) {
    kestrin::AdsbReportList reports;
    for (const std::string& row : RandomRows(15000, 3)) reports.Insert(row);
    for (auto _ : state) {
        std::size_t characters = 0;
        for (std::size_t i = 0; i < reports.size(); ++i) characters += reports[i].size();
        benchmark::DoNotOptimize(characters);
    }
}
BENCHMARK(ReadEveryRowByIndex)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
