// The map window's "All" over an archive of 450,000 ADS-B reports (a year of beacons from
// 3000 aircraft), read as the main window reads it: through the archive reader, off the
// window's thread, in batches. Gives the time to the first dots, the time to the whole range on the
// map, and the longest the window's event loop went without turning while that happened (a
// timer asks every 5 ms), which is how long a click would have waited at most.
//
// The archive is built once with the archive's writer. Where KESTRIN_MAP_BENCH_DIR names a
// folder it is kept there for the next run; otherwise it goes into a temporary folder removed
// at the end. Its file is read once before timing, so the system's cache holds it.

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "gui_bench_support.h"
#include "ui/common/archive_reader.h"
#include "ui/map/map_window.h"

namespace {

namespace fs = std::filesystem;
using kestrin::Archive;

constexpr int kReports = 450000;

const fs::path& BenchFolder() {
    return kestrin::bench::BenchFolder("KESTRIN_MAP_BENCH_DIR", "kestrin_map_range_bench");
}

// 30 captures of 15000 beacons, every one with an address of 3000 aircraft.
const std::string& ReportArchive() {
    static const std::string path = [] {
        const std::string kept = (BenchFolder() / "reports.sqlite").string();
        if (fs::exists(kept)) {
            auto archive = Archive::Open(kept, kestrin::OpenMode::ReadOnly);
            if (archive && *(*archive)->CountBeacons({}) == kReports) return kept;
        }
        const std::string building = kept + ".building";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(building + suffix);
        {
            auto archive = Archive::Open(building, kestrin::OpenMode::ReadWrite);
            if (!archive) std::abort();
            kestrin::ArchiveWriter writer(**archive);
            for (int k = 0; k < kReports / 15000; ++k) {
                auto series =
                    kestrin::capture::MakeBeaconSeries(15000, static_cast<std::uint32_t>(k + 1),
                                                       kestrin::capture::kSeriesStart + k * 460000);
                int n = 0;
                for (auto& fields : series) {
                    fields.values[kestrin::kIcaoAddressIndex] = 0x400000 + (n++ % 3000);
                    writer.Add(kestrin::capture::ExpectedRecord(fields),
                               kestrin::capture::MakeBeacon(fields),
                               "load_" + std::to_string(k) + ".kss");
                }
                if (writer.Flush()) std::abort();
            }
        }
        fs::rename(building, kept);
        return kept;
    }();
    return path;
}

void BM_MapRangeAll(benchmark::State& state) {
    const std::string path = ReportArchive();
    const kestrin::AircraftRegister aircraft_register;
    {
        auto warm = Archive::Open(path, kestrin::OpenMode::ReadOnly);
        if (!warm) std::abort();
        (*warm)->VisitAdsbReports({}, [](const kestrin::AdsbReport&) { return true; });
    }
    kestrin::ArchiveReader reader(path, {});
    double first_dots_ms = 0;
    double longest_stall_ms = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        kestrin::MapWindow window(aircraft_register);
        kestrin::MapWindow::RangeSource source;
        source.reader = &reader;
        window.SetRangeSource(source);
        window.resize(1180, 760);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) std::abort();

        kestrin::bench::StallMeter stalls;
        auto* range = window.findChild<QComboBox*>("MapRange");
        stalls.Start();
        range->setCurrentIndex(range->findText("All"));
        // The choice itself is the first stall: it starts the reading and returns.
        stalls.StepDone();
        qint64 first_ns = -1;
        while (window.RangeReading()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (first_ns < 0 && !window.ShownReports().empty()) first_ns = stalls.ElapsedNs();
        }
        if (first_ns < 0) first_ns = stalls.ElapsedNs();
        QTest::qWait(50);  // a tick after the last layout, so its stall counts too
        first_dots_ms = static_cast<double>(first_ns) / 1e6;
        longest_stall_ms = stalls.Stop();
        shown = window.ShownReports().size();
    }
    state.counters["first_dots_ms"] = first_dots_ms;
    state.counters["longest_stall_ms"] = longest_stall_ms;
    state.counters["reports_shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_MapRangeAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
