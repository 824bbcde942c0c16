// The aircraft map with 100,000 reports: opening the window (map data read, tracks built,
// first full drawing), a pan step and a zoom step while the gesture goes on (the cached
// layers moved), and the full drawing at the gesture's end. Pan, zoom and redraw run at the
// whole world and over Europe, where the finer land data is drawn.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "capture_builder.h"
#include "orbit/tle.h"
#include "ui/map/map_canvas.h"
#include "ui/map/map_window.h"

namespace {

constexpr int kReports = 100000;
constexpr int kReportsPerFlight = 50;

// 2000 flights spread over the world, a report a minute along a straight course, climbing
// to cruise; a third of them over Europe, where the zoomed benchmarks look.
const std::vector<kestrin::AircraftReport>& Reports() {
    static const std::vector<kestrin::AircraftReport> reports = [] {
        kestrin::capture::Rng rng(2016);
        std::vector<kestrin::AircraftReport> made;
        made.reserve(kReports);
        for (int flight = 0; made.size() < static_cast<std::size_t>(kReports); ++flight) {
            const bool europe = flight % 3 == 0;
            double latitude =
                europe ? rng.Between(36000, 62000) / 1000.0 : rng.Between(-60000, 70000) / 1000.0;
            double longitude = europe ? rng.Between(-10000, 30000) / 1000.0
                                      : rng.Between(-180000, 180000) / 1000.0;
            const double heading = rng.Between(0, 359) * 3.141592653589793 / 180.0;
            const std::int64_t start_s = 1474329600 + rng.Between(0, 86400);
            for (int k = 0; k < kReportsPerFlight; ++k) {
                kestrin::AircraftReport report;
                report.address = 0x400000 + flight;
                latitude += 0.12 * std::cos(heading);
                longitude += 0.12 * std::sin(heading);
                if (longitude > 180) longitude -= 360;
                if (longitude < -180) longitude += 360;
                report.latitude_deg = std::clamp(latitude, -80.0, 80.0);
                report.longitude_deg = longitude;
                report.altitude_ft = std::min(1000.0 * k, 39000.0);
                report.position_time_s = start_s + 60 * k;
                made.push_back(std::move(report));
            }
        }
        return made;
    }();
    return reports;
}

const kestrin::AircraftRegister& Register() {
    static const kestrin::AircraftRegister empty;
    return empty;
}

std::unique_ptr<kestrin::MapWindow> OpenWindow() {
    auto window = std::make_unique<kestrin::MapWindow>(Register());
    window->SetReports(Reports());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) std::abort();
    window->repaint();
    return window;
}

// Over Europe: the world four times the canvas's width, centred on 50 N 10 E.
void ZoomOntoEurope(kestrin::MapCanvas& canvas) {
    canvas.ZoomAt(QPointF(canvas.width() / 2.0, canvas.height() / 2.0), 4);
    canvas.PanBy(QPointF(canvas.width() / 2.0, canvas.height() / 2.0) - *canvas.PixelOf(10, 50));
    canvas.RenderLayers();
    canvas.repaint();
}

void SetView(kestrin::MapCanvas& canvas, benchmark::State& state) {
    const bool europe = state.range(0) != 0;
    if (europe) ZoomOntoEurope(canvas);
    state.SetLabel(europe ? "over Europe" : "whole world");
}

void BM_OpenWindow(benchmark::State& state) {
    for (auto _ : state) {
        auto window = OpenWindow();
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.SetLabel("100000 reports");
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of a drag: the pointer moves 6 pixels (back and forth, so the view stays put).
void BM_PanStep(benchmark::State& state) {
    auto window = OpenWindow();
    kestrin::MapCanvas& canvas = window->canvas();
    SetView(canvas, state);
    const QPointF start(canvas.width() / 2.0, canvas.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, start, canvas.mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &press);
    int step = 0;
    for (auto _ : state) {
        const QPointF at = start + QPointF(step % 2 == 0 ? 6 : 0, 0);
        QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &move);
        canvas.repaint();
        ++step;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, start, canvas.mapToGlobal(start),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &release);
}
BENCHMARK(BM_PanStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One wheel notch (in and out in turn) round a point off the middle.
void BM_ZoomStep(benchmark::State& state) {
    auto window = OpenWindow();
    kestrin::MapCanvas& canvas = window->canvas();
    SetView(canvas, state);
    const QPointF at(canvas.width() * 0.4, canvas.height() * 0.6);
    int step = 0;
    for (auto _ : state) {
        QWheelEvent wheel(at, canvas.mapToGlobal(at), QPoint(),
                          QPoint(0, step % 2 == 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&canvas, &wheel);
        canvas.repaint();
        ++step;
    }
}
BENCHMARK(BM_ZoomStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The drawing at a gesture's end: land, graticule, tracks and dots anew, then on screen.
void BM_FullRedraw(benchmark::State& state) {
    auto window = OpenWindow();
    kestrin::MapCanvas& canvas = window->canvas();
    SetView(canvas, state);
    for (auto _ : state) {
        canvas.RenderLayers();
        canvas.repaint();
    }
}
BENCHMARK(BM_FullRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sun-synchronous satellite whose epoch lies within the reports' day (checksums left out).
kestrin::Elements SatelliteElements() {
    return *kestrin::ReadElementLines(
                "1 99901U 16001A   16264.50000000  .00001200  00000-0  95000-4 0  9990",
                "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12340", false)
                .elements;
}

// The satellite given to a map of 100,000 reports over a day: its 25 h ground track, the
// footprint, every shown report judged inside or outside it, and the drawing anew.
void BM_SetOrbit(benchmark::State& state) {
    auto window = OpenWindow();
    const kestrin::Elements elements = SatelliteElements();
    for (auto _ : state) {
        window->SetOrbit(elements);
        window->canvas().RenderLayers();
        window->canvas().repaint();
    }
    state.SetLabel("100000 reports");
}
BENCHMARK(BM_SetOrbit)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of the footprint's time slider: the footprint anew over the cached layers.
void BM_FootprintStep(benchmark::State& state) {
    auto window = OpenWindow();
    window->SetOrbit(SatelliteElements());
    window->canvas().RenderLayers();
    double t = 1474329600 + 43200;
    for (auto _ : state) {
        window->SetFootprintTime(t);
        window->canvas().repaint();
        t += 60;
    }
}
BENCHMARK(BM_FootprintStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
