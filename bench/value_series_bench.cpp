// The chart's series of one value over a full store, sorted and in load order.
#include <benchmark/benchmark.h>

#include "full_store.h"
#include "model/frame_store.h"
#include "session/value_series.h"

namespace {

constexpr int kValue = kChartedValue;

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
