// The orbit's costs: SGP4 positions per second (near the Earth and in deep space), the next
// ten days of passes over a station, and a day's ground track with a footprint at each point.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "orbit/passes.h"
#include "orbit/tle.h"

namespace {

// A 500 km sun-synchronous orbit, as KESTRIN's, a 12-hour resonant one and a geostationary one.
constexpr std::string_view kLowOrbit =
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n";
constexpr std::string_view kMolniya =
    "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813\n"
    "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656\n";

kestrin::Sgp4 Model(std::string_view text) {
    return kestrin::Sgp4(kestrin::ParseTle(text).sets.at(0));
}

constexpr std::string_view kGeostationary =
    "1 99904U 26001D   26345.50000000 -.00000100  00000-0  00000-0 0  9997\n"
    "2 99904   0.0500  80.0000 0002000 120.0000  70.0000  1.00273791 12348\n";

// Positions every half minute over ten days from `start_days` after the epoch, as a pass
// search or a track asks for them.
void Propagate(benchmark::State& state, std::string_view elements) {
    const kestrin::Sgp4 model = Model(elements);
    const double start = static_cast<double>(state.range(0)) * 1440;
    double minutes = start;
    for (auto _ : state) {
        const kestrin::Sgp4Result result = model.Propagate(minutes);
        benchmark::DoNotOptimize(result);
        minutes += 0.5;
        if (minutes > start + 14400) minutes = start;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Sgp4NearEarth(benchmark::State& state) {
    Propagate(state, kLowOrbit);
}
BENCHMARK(BM_Sgp4NearEarth)->Arg(0);

// The resonant orbits (12 h and 24 h) carry their integrator on from its last step, so a year
// from the epoch costs what the epoch does.
void BM_Sgp4DeepSpaceResonant(benchmark::State& state) {
    Propagate(state, kMolniya);
}
BENCHMARK(BM_Sgp4DeepSpaceResonant)->Arg(0)->Arg(365);

void BM_Sgp4Geostationary(benchmark::State& state) {
    Propagate(state, kGeostationary);
}
BENCHMARK(BM_Sgp4Geostationary)->Arg(0)->Arg(365);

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

// A geostationary satellite above the minimum elevation all along: one pass spanning the days.
void BM_TenDaysAlwaysAbove(benchmark::State& state) {
    const kestrin::Sgp4 model = Model(kGeostationary);
    const kestrin::Station station{{48.1372, 11.5753, 0.52}, 0};
    const double from = model.EpochUnixSeconds();
    for (auto _ : state) {
        const kestrin::PassSearch search =
            kestrin::FindPasses(model, station, from, from + 10 * 86400.0);
        benchmark::DoNotOptimize(search.passes.data());
    }
}
BENCHMARK(BM_TenDaysAlwaysAbove)->Unit(benchmark::kMillisecond);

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
