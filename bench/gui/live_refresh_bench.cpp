// The window's once-a-second refresh during a live link, with the store full: 15000 records
// arrived, and a few more each second. What one refresh costs (summaries, the chart of the
// chosen value, the dump) is what the link takes from the window every second.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "capture_builder.h"
#include "session/load.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"

namespace {

constexpr int kBeacons = 15000;
constexpr int kPerSecond = 4;  // beacons in a second of a busy pass

void BM_LiveRefreshWithAFullStore(benchmark::State& state) {
    QTemporaryDir folder;
    kestrin::MainWindow window(folder.path(), nullptr, quint16{0});
    window.show();
    kestrin::LoadController& load = window.load();
    load.BeginLive();
    kestrin::LoadListener& listener = load.StartLiveStream(folder.filePath("live.kss"));
    kestrin::StreamLoad stream(window.session(), listener);
    const std::string first = kestrin::capture::MakeCapture(kBeacons, 9);
    stream.Feed(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
    load.RefreshLive();
    const std::string more = kestrin::capture::MakeCapture(kPerSecond, 10);
    for (auto _ : state) {
        state.PauseTiming();
        stream.Feed(std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
        state.ResumeTiming();
        load.RefreshLive();
    }
    load.EndLive();
}
BENCHMARK(BM_LiveRefreshWithAFullStore)->Unit(benchmark::kMillisecond);

}  // namespace
