// Charting a full store: PlotSelectedValue over 15000 frames and one paint of the chart,
// as bars and as a line, sorted and in load order.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <cstdint>
#include <memory>

#include "model/dates.h"
#include "model/frame_store.h"
#include "ui/category_chart.h"
#include "ui/value_chart.h"

namespace {

constexpr int kValue = 3;

// A full store whose timestamps are out of order (so sorting has work to do) and whose values
// carry decimals, as a day of received beacons does.
const kestrin::FrameStore& FullStore() {
    static const std::unique_ptr<kestrin::FrameStore> session = [] {
        auto filled = std::make_unique<kestrin::FrameStore>();
        std::uint32_t seed = 2016;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (int i = 0; i < kestrin::kMaxFrames; ++i) {
            const int n = *filled->NewFrameRecord();
            kestrin::FrameRecord& record = filled->MutableRecord(n);
            record.Timestamp = kestrin::DateTimeText(1474329600 + next() % 864000);
            record.Values[kValue] = 7.0 + static_cast<double>(next() % 1500) / 1000.0;
        }
        return filled;
    }();
    return *session;
}

void BM_PlotSelectedValue(benchmark::State& state) {
    const bool bars = state.range(0) != 0;
    const bool sorted = state.range(1) != 0;
    const kestrin::FrameStore& session = FullStore();
    kestrin::ValueChart chart;
    chart.resize(713, 257);
    chart.show();
    for (auto _ : state) {
        chart.PlotSelectedValue(session, kValue, bars, sorted);
        chart.Chart().Plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.SetLabel(std::string(bars ? "bars" : "line") + (sorted ? ", sorted" : ", load order"));
}
BENCHMARK(BM_PlotSelectedValue)
    ->ArgNames({"bars", "sorted"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

// The paint alone, to tell it from the series and the hand-over to the plot.
void BM_PaintOnly(benchmark::State& state) {
    const bool bars = state.range(0) != 0;
    kestrin::ValueChart chart;
    chart.resize(713, 257);
    chart.show();
    chart.PlotSelectedValue(FullStore(), kValue, bars, false);
    for (auto _ : state) chart.Chart().Plot()->replot(QCustomPlot::rpImmediateRefresh);
    state.SetLabel(bars ? "bars" : "line");
}
BENCHMARK(BM_PaintOnly)->ArgNames({"bars"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
