// The history window at 1200 x 700 charting one value: opening it on "All" until the chart is
// painted, and what a new range or a settled zoom costs (the range's ends, the envelope and the
// count read from the archive, the lines handed to the plot) and one paint of the plot. Over a year
// of 1,000,000 beacons, all of it and a week, and over 30 days of 2000 beacons a day in passes, all
// of it and a day.
//
// The archives are built once with the archive's writer (the million takes a while). Where
// KESTRIN_HISTORY_BENCH_DIR names a folder they are kept there for the next run; otherwise they
// go into a temporary folder removed at the end.

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "gui_bench_support.h"
#include "ui/common/archive_reader.h"
#include "ui/history/history_window.h"

namespace {

namespace fs = std::filesystem;
using kestrin::Archive;
using kestrin::ArchiveReader;
using kestrin::HistoryWindow;

constexpr std::int64_t kYearBeacons = 67 * 15000;
constexpr std::int64_t kPassBeacons = 30 * 2000;

const fs::path& BenchFolder() {
    return kestrin::bench::BenchFolder("KESTRIN_HISTORY_BENCH_DIR", "kestrin_history_bench");
}

using Loads = std::vector<std::vector<kestrin::capture::BeaconFields>>;

// The archive `name` of `beacons` beacons, built from `make_loads` unless a whole one is kept.
std::string KeptArchive(const std::string& name, std::int64_t beacons, Loads (*make_loads)()) {
    const std::string path = (BenchFolder() / name).string();
    if (fs::exists(path)) {
        auto kept = Archive::Open(path, kestrin::OpenMode::ReadOnly);
        if (kept) {
            const auto count = (*kept)->CountBeacons({});
            if (count && *count == beacons) return path;
        }
    }
    // Built aside and put in place when whole, so an interrupted build is never taken.
    const std::string building = path + ".building";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(building + suffix);
    {
        auto archive = Archive::Open(building, kestrin::OpenMode::ReadWrite);
        if (!archive) std::abort();
        kestrin::ArchiveWriter writer(**archive);
        const Loads loads = make_loads();
        for (std::size_t n = 0; n < loads.size(); ++n) {
            const std::string source = "load_" + std::to_string(n) + ".kss";
            for (const auto& fields : loads[n]) {
                writer.Add(kestrin::capture::ExpectedRecord(fields),
                           kestrin::capture::MakeBeacon(fields), source);
            }
            if (writer.Flush()) std::abort();
        }
    }
    fs::rename(building, path);
    return path;
}

// 67 captures of 15000 beacons one after the other: about a year, a beacon every 30 s.
Loads YearLoads() {
    Loads loads;
    for (int k = 0; k < 67; ++k) {
        loads.push_back(kestrin::capture::MakeBeaconSeries(
            15000, static_cast<std::uint32_t>(k + 1), kestrin::capture::kSeriesStart + k * 460000));
    }
    return loads;
}

// 30 days of 2000 beacons a day: five passes of 400 beacons, 1 or 2 s apart.
Loads PassLoads() {
    Loads loads;
    for (int day = 0; day < 30; ++day) {
        auto series = kestrin::capture::MakeBeaconSeries(2000, static_cast<std::uint32_t>(day + 1));
        for (int n = 0; n < 2000; ++n) {
            series[static_cast<std::size_t>(n)].timestamp_s = kestrin::capture::kSeriesStart +
                                                              day * 86400 + (n / 400) * 17280 +
                                                              (n % 400) * 3 / 2;
        }
        loads.push_back(std::move(series));
    }
    return loads;
}

const std::string& YearArchive() {
    static const std::string path = KeptArchive("year.sqlite", kYearBeacons, YearLoads);
    return path;
}

const std::string& PassArchive() {
    static const std::string path = KeptArchive("passes.sqlite", kPassBeacons, PassLoads);
    return path;
}

using Preset = HistoryWindow::RangePreset;

// Until the chart's reads are back and drawn.
void WaitForReads(const HistoryWindow& window) {
    while (window.Reading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Opens a window on the archive, its clock at the last beacon, showing the preset's range and
// settled at its width; then times reading it again and painting it.
void RunHistory(benchmark::State& state, const std::string& path, Preset preset) {
    auto archive = Archive::Open(path, kestrin::OpenMode::ReadOnly);
    if (!archive) {
        state.SkipWithError(archive.Error().Message().c_str());
        return;
    }
    std::int64_t last_s = 0;
    (*archive)->VisitNewestBeacons({std::int64_t{0}, std::int64_t{1} << 40}, 1,
                                   [&](const kestrin::ArchivedBeacon& beacon) {
                                       last_s = *beacon.satellite_time_s;
                                       return false;
                                   });
    ArchiveReader reader(path, {});
    HistoryWindow window(reader);
    window.SetClock([last_s] { return last_s; });
    window.resize(1200, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) std::abort();
    window.ChooseRange(preset);
    WaitForReads(window);
    QCustomPlot* plot = window.Plot();
    // The first reading may use an estimated width; the window reads again once laid out.
    for (int round = 0;
         round < 100 && window.ShownEnvelope().column_count != plot->axisRect()->width(); ++round) {
        QTest::qWait(20);
    }
    for (auto _ : state) {
        window.Refresh();
        WaitForReads(window);
        plot->replot(QCustomPlot::rpImmediateRefresh);
    }
    if (window.StatusIsFailure()) state.SkipWithError(window.StatusText().toStdString().c_str());
    state.counters["beacons"] = static_cast<double>(window.ShownBeaconCount().value_or(-1));
    state.counters["columns"] = window.ShownEnvelope().column_count;
}

// A new window on the archive, shown, until its plot has painted the first chart. The archive's
// file is in the system's cache: the benchmark reads it once before timing.
void BM_HistoryOpenYearAll(benchmark::State& state) {
    auto archive = Archive::Open(YearArchive(), kestrin::OpenMode::ReadOnly);
    if (!archive) {
        state.SkipWithError(archive.Error().Message().c_str());
        return;
    }
    (*archive)->CountBeacons({});
    ArchiveReader reader(YearArchive(), {});
    for (auto _ : state) {
        HistoryWindow window(reader);
        window.resize(1200, 700);
        window.show();
        WaitForReads(window);
        window.Plot()->replot(QCustomPlot::rpImmediateRefresh);
        if (window.ShownBeaconCount() != kYearBeacons) state.SkipWithError("not all beacons shown");
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryOpenYearAll)->Unit(benchmark::kMillisecond);

// "Export CSV..." of the year's first 800,000 beacons, from the click until the file is in
// place, and the longest the window's event loop went without turning meanwhile (a timer asks
// every 5 ms): how long a click would have waited at most.
void BM_HistoryExport800k(benchmark::State& state) {
    auto archive = Archive::Open(YearArchive(), kestrin::OpenMode::ReadOnly);
    if (!archive) {
        state.SkipWithError(archive.Error().Message().c_str());
        return;
    }
    // The 800,000th beacon's time ends the range.
    std::int64_t first_s = 0;
    std::int64_t last_s = 0;
    std::int64_t seen = 0;
    (*archive)->VisitBeacons({}, [&](const kestrin::ArchivedBeacon& beacon) {
        if (seen == 0) first_s = *beacon.satellite_time_s;
        last_s = *beacon.satellite_time_s;
        return ++seen < 800000;
    });
    ArchiveReader reader(YearArchive(), {});
    HistoryWindow window(reader);
    window.resize(1200, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) std::abort();
    window.ChooseFromTo(first_s, last_s);
    WaitForReads(window);
    const QString path = QString::fromStdString((BenchFolder() / "export.csv").string());
    window.SetSaveFileChooser([&](QWidget*, const QString&) { return path; });
    auto* export_button = window.findChild<QPushButton*>("HistoryExport");
    double stall_ms = 0;
    for (auto _ : state) {
        kestrin::bench::StallMeter stalls;
        stalls.Start();
        export_button->click();
        stalls.StepDone();
        while (window.ExportRunning()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        stall_ms = stalls.Stop();
        if (window.StatusIsFailure())
            state.SkipWithError(window.StatusText().toStdString().c_str());
    }
    state.counters["rows"] = static_cast<double>(window.ShownBeaconCount().value_or(-1));
    state.counters["longest_stall_ms"] = stall_ms;
    std::filesystem::remove(path.toStdString());
}
BENCHMARK(BM_HistoryExport800k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A read of the whole year with four values at the plot's width: how long the window's
// event loop stood still while the reader read (a timer asks every 5 ms), beside the time the
// same envelope and count take when run on the window's thread, as the window read before.
void BM_HistoryYearReadStall(benchmark::State& state) {
    const std::vector<int> values{0, 3, 4, 16};
    auto archive = Archive::Open(YearArchive(), kestrin::OpenMode::ReadOnly);
    if (!archive) {
        state.SkipWithError(archive.Error().Message().c_str());
        return;
    }
    ArchiveReader reader(YearArchive(), {});
    HistoryWindow window(reader);
    window.resize(1200, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) std::abort();
    for (const int value : values) window.SetValueChecked(value, true);
    window.ChooseRange(Preset::All);
    WaitForReads(window);
    const kestrin::TimeSpan span = *window.ShownSpan();
    const int columns = window.Plot()->axisRect()->width();
    std::vector<double> stall_ms;
    std::vector<double> drawn_ms;
    std::vector<double> on_window_thread_ms;
    for (auto _ : state) {
        kestrin::bench::StallMeter stalls;
        stalls.Start();
        window.Refresh();
        stalls.StepDone();
        WaitForReads(window);
        window.Plot()->replot(QCustomPlot::rpImmediateRefresh);
        drawn_ms.push_back(static_cast<double>(stalls.ElapsedNs()) / 1e6);
        QTest::qWait(10);  // a tick after the drawing, so its stall counts too
        stall_ms.push_back(stalls.Stop());

        QElapsedTimer inline_read;
        inline_read.start();
        const auto envelope = (*archive)->QueryEnvelope(span.from_s, span.to_s, values, columns);
        const auto count = (*archive)->CountBeacons({span.from_s, span.to_s});
        on_window_thread_ms.push_back(static_cast<double>(inline_read.nsecsElapsed()) / 1e6);
        if (!envelope || !count) state.SkipWithError("the archive could not be read");
    }
    if (window.StatusIsFailure()) state.SkipWithError(window.StatusText().toStdString().c_str());
    // Medians of the rounds.
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    state.counters["longest_stall_ms"] = median(stall_ms);
    state.counters["drawn_ms"] = median(drawn_ms);
    state.counters["read_on_window_thread_ms"] = median(on_window_thread_ms);
    state.counters["beacons"] = static_cast<double>(window.ShownBeaconCount().value_or(-1));
}
BENCHMARK(BM_HistoryYearReadStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

void BM_HistoryYearAll(benchmark::State& state) {
    RunHistory(state, YearArchive(), Preset::All);
}
BENCHMARK(BM_HistoryYearAll)->Unit(benchmark::kMillisecond);

void BM_HistoryYearLast7Days(benchmark::State& state) {
    RunHistory(state, YearArchive(), Preset::Last7Days);
}
BENCHMARK(BM_HistoryYearLast7Days)->Unit(benchmark::kMillisecond);

void BM_HistoryPasses30Days(benchmark::State& state) {
    RunHistory(state, PassArchive(), Preset::Last30Days);
}
BENCHMARK(BM_HistoryPasses30Days)->Unit(benchmark::kMillisecond);

void BM_HistoryPasses24Hours(benchmark::State& state) {
    RunHistory(state, PassArchive(), Preset::Last24Hours);
}
BENCHMARK(BM_HistoryPasses24Hours)->Unit(benchmark::kMillisecond);

}  // namespace
