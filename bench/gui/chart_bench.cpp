// Charting a full store: PlotSelectedValue over 15000 frames and one paint of the chart,
// as bars and as a line, sorted and in load order.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include "full_store.h"
#include "model/frame_store.h"
#include "ui/main/category_chart.h"
#include "ui/main/value_chart.h"

namespace {

constexpr int kValue = kChartedValue;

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
