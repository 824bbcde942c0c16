// Loading a full store in the shown window: a capture of 15000 beacons and a text log of
// 15000 blocks through LoadFiles, with the window processing its events once per beacon as
// a load from the menu does. Each run gets a fresh window, so the report list starts empty,
// and loads with one of the three tabs in front: the ADS-B tab shows the report list growing,
// the Dump tab the dump text. The process's peak and current resident memory are reported
// as counters (the peak covers every run so far).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>

#include "capture_builder.h"
#include "text_log_builder.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"

namespace {

constexpr int kBeacons = 15000;

// A value of /proc/self/status in MiB ("VmHWM", "VmRSS"); 0 when it cannot be read.
double StatusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// The input files, written once for all runs.
class Inputs {
  public:
    Inputs() {
        capture_ = folder_.filePath(QStringLiteral("pass.kss"));
        text_log_ = folder_.filePath(QStringLiteral("pass.txt"));
        Write(capture_, kestrin::capture::MakeCapture(kBeacons, 7));
        Write(text_log_, kestrin::textlog::SampleTextLog(kBeacons, 7));
    }
    const QString& Capture() const { return capture_; }
    const QString& TextLog() const { return text_log_; }
    QString Folder() const { return folder_.path(); }

  private:
    static void Write(const QString& path, const std::string& contents) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(contents.data(), static_cast<qint64>(contents.size()));
    }
    QTemporaryDir folder_;
    QString capture_;
    QString text_log_;
};

const Inputs& TheInputs() {
    static const Inputs inputs;
    return inputs;
}

// state.range(0) is the tab in front during the load: 0 Telemetry, 1 ADS-B, 2 Dump.
void RunLoad(benchmark::State& state, const QString& path) {
    const Inputs& inputs = TheInputs();
    const int tab = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<kestrin::MainWindow>(inputs.Folder(), nullptr, 0);
        window->ui().tabs->setCurrentIndex(tab);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) state.SkipWithError("window not shown");
        state.ResumeTiming();

        window->load().LoadPaths({path});

        state.PauseTiming();
        if (window->session().store().FrameCount() != kBeacons)
            state.SkipWithError("frames missing");
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    static const char* const kTabs[] = {"Telemetry tab", "ADS-B tab", "Dump tab"};
    state.SetLabel(kTabs[tab]);
    state.counters["VmHWM_MiB"] = StatusMiB("VmHWM");
    state.counters["VmRSS_MiB"] = StatusMiB("VmRSS");
}

void BM_LoadCapture(benchmark::State& state) {
    RunLoad(state, TheInputs().Capture());
}
BENCHMARK(BM_LoadCapture)
    ->ArgName("tab")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LoadTextLog(benchmark::State& state) {
    RunLoad(state, TheInputs().TextLog());
}
BENCHMARK(BM_LoadTextLog)
    ->ArgName("tab")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
