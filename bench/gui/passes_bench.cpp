// The passes window opened over 30 days of archive: the next 7 days of passes computed and
// listed, the last 30 days of passes found with each one's beacons read off the archive, and
// the window shown and painted. The archive holds 2000 beacons a day, half arrived live and
// half from files, each at a second of its own through the day.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "capture_builder.h"
#include "orbit/tle.h"
#include "session/past_passes.h"
#include "ui/common/range_picker.h"
#include "ui/passes/passes_window.h"

namespace {

using namespace kestrin;

constexpr std::int64_t kEpochS = 1796990400;  // the elements' epoch, 2026-12-11 12:00:00 UTC
constexpr std::int64_t kDays = 30;
constexpr std::int64_t kBeaconsPerDay = 2000;

Elements BenchElements() {
    return ParseTle(
               "KESTRIN TEST SSO\n"
               "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
               "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n")
        .sets.at(0);
}

std::string MakeArchive(const QTemporaryDir& folder) {
    const std::string path = folder.filePath(QStringLiteral("archive.sqlite")).toStdString();
    auto archive = Archive::Open(path, OpenMode::ReadWrite);
    if (!archive) return {};
    ArchiveWriter writer(**archive);
    const std::vector<capture::BeaconFields> series =
        capture::MakeBeaconSeries(static_cast<int>(kDays * kBeaconsPerDay), 7);
    const std::int64_t step_s = 86400 / kBeaconsPerDay;
    for (std::size_t n = 0; n < series.size(); ++n) {
        capture::BeaconFields fields = series[n];
        const std::int64_t time_s = kEpochS + static_cast<std::int64_t>(n) * step_s;
        fields.timestamp_s = static_cast<std::int32_t>(time_s);
        const capture::BeaconBytes frame = capture::MakeBeacon(fields);
        const bool live = n % 2 == 0;
        if (writer.Add(capture::ExpectedRecord(fields), frame,
                       live ? "tnc:localhost:8001" : "file.kss",
                       live ? std::optional<std::int64_t>(time_s * 1000 + 250) : std::nullopt)) {
            return {};
        }
    }
    if (writer.Flush()) return {};
    return path;
}

void BM_PassesOpen30Days(benchmark::State& state) {
    QTemporaryDir folder;
    const std::string path = MakeArchive(folder);
    if (path.empty()) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    StationPlaceCheck place;
    place.place = {52.0, 5.0, 0.0, 0.0};
    std::int64_t passes = 0;
    for (auto _ : state) {
        PassesWindow window;
        window.resize(1200, 700);
        window.SetClock([] { return kEpochS + kDays * 86400; });
        window.SetElements(BenchElements(), QStringLiteral("bench.tle"));
        window.SetStationPlace(place);
        ArchiveReader reader(path, {});
        window.SetArchiveReader(&reader);
        window.Range().SetPreset(RangePreset::Last30Days);
        window.Refresh();
        while (window.ReadingPastPasses()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        window.show();
        window.repaint();
        QApplication::processEvents();
        passes = static_cast<std::int64_t>(window.PastPasses().size());
        benchmark::DoNotOptimize(passes);
    }
    state.counters["past_passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_PassesOpen30Days)->Unit(benchmark::kMillisecond);

}  // namespace
