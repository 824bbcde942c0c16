// The orbit's costs: SGP4 positions per second (near the Earth and in deep space), the next
// ten days of passes over a station, and a day's ground track with a footprint at each point.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "orbit/passes.h"
#include "orbit/tle.h"

namespace {

// A 500 km sun-synchronous orbit, as KESTRIN's, and a 12-hour resonant one.
constexpr std::string_view kLowOrbit =
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n";
constexpr std::string_view kMolniya =
    "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813\n"
    "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656\n";

kestrin::Sgp4 Model(std::string_view text) {
    return kestrin::Sgp4(kestrin::ParseTle(text).sets.at(0));
}

void Propagate(benchmark::State& state, std::string_view elements) {
    const kestrin::Sgp4 model = Model(elements);
    double minutes = 0;
    for (auto _ : state) {
        const kestrin::Sgp4Result result = model.Propagate(minutes);
        benchmark::DoNotOptimize(result);
        minutes += 0.5;
        if (minutes > 14400) minutes = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Sgp4NearEarth(benchmark::State& state) {
    Propagate(state, kLowOrbit);
}
BENCHMARK(BM_Sgp4NearEarth);

// Deep space integrates its resonance from the epoch on each call: up to 20 half-day steps here.
void BM_Sgp4DeepSpaceResonant(benchmark::State& state) {
    Propagate(state, kMolniya);
}
BENCHMARK(BM_Sgp4DeepSpaceResonant);

void BM_NextTenDaysOfPasses(benchmark::State& state) {
    const kestrin::Sgp4 model = Model(kLowOrbit);
    const kestrin::Station station{{48.1372, 11.5753, 0.52}, 0};
    const double from = model.EpochUnixSeconds();
    std::size_t passes = 0;
    for (auto _ : state) {
        const kestrin::PassSearch search =
            kestrin::FindPasses(model, station, from, from + 10 * 86400.0);
        passes = search.passes.size();
        benchmark::DoNotOptimize(search.passes.data());
    }
    state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_NextTenDaysOfPasses)->Unit(benchmark::kMillisecond);

// A point every 60 s (the track's default step) or 30 s, and the footprint's outline (72
// points) at each, as a map moving the footprint along the track needs them.
void BM_DayOfGroundTrackAndFootprints(benchmark::State& state) {
    const kestrin::Sgp4 model = Model(kLowOrbit);
    const double from = model.EpochUnixSeconds();
    for (auto _ : state) {
        const kestrin::GroundTrack track = kestrin::FindGroundTrack(
            model, from, from + 86400, static_cast<double>(state.range(0)));
        std::size_t outline_points = 0;
        for (const kestrin::TrackPoint& point : track.points) {
            const kestrin::Geodetic place{point.latitude_deg, point.longitude_deg,
                                          point.altitude_km};
            const kestrin::Footprint footprint = kestrin::FootprintOf(place);
            outline_points += footprint.Outline(72).size();
        }
        benchmark::DoNotOptimize(outline_points);
    }
}
BENCHMARK(BM_DayOfGroundTrackAndFootprints)->Arg(60)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
