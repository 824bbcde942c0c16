// The chart's series of one value over a full store, sorted and in load order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "model/dates.h"
#include "model/frame_store.h"
#include "session/value_series.h"

namespace {

constexpr int kValue = 3;

// A full store whose timestamps are out of order and whose values carry decimals.
const kestrin::FrameStore& FullStore() {
    static const std::unique_ptr<kestrin::FrameStore> store = [] {
        auto filled = std::make_unique<kestrin::FrameStore>();
        std::uint32_t seed = 2016;
        auto next = [&seed] { return seed = seed * 1664525U + 1013904223U; };
        for (int i = 0; i < kestrin::kMaxFrames; ++i) {
            kestrin::FrameRecord& record = filled->MutableRecord(*filled->NewFrameRecord());
            record.Timestamp = kestrin::DateTimeText(1474329600 + next() % 864000);
            record.Values[kValue] = 7.0 + static_cast<double>(next() % 1500) / 1000.0;
        }
        return filled;
    }();
    return *store;
}

void BM_SeriesOfValue(benchmark::State& state) {
    const bool sorted = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrin::SeriesOfValue(FullStore(), kValue, sorted));
    }
    state.SetLabel(sorted ? "sorted" : "load order");
}
BENCHMARK(BM_SeriesOfValue)->ArgNames({"sorted"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
