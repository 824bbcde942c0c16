// The main window's start with a 15,000-beacon capture (made, shown and loaded, its values in
// the fields), and a redraw after a resize at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "capture_builder.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"

namespace {

constexpr int kBeacons = 15000;

// Writes a 15000-beacon capture into its own temporary folder; the file lasts as long as the
// object, and a folder that cannot be written to stops the program.
class Capture {
  public:
    Capture() {
        path_ = folder_.filePath(QStringLiteral("pass.kss"));
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        const std::string bytes = kestrin::capture::MakeCapture(kBeacons, 7);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    const QString& Path() const { return path_; }
    QString Folder() const { return folder_.path(); }

  private:
    QTemporaryDir folder_;
    QString path_;
};

// Built on the first call and shared by both benchmarks, so the capture is written only once.
const Capture& TheCapture() {
    static const Capture capture;
    return capture;
}

void BM_StartWithCapture(benchmark::State& state) {
    const Capture& capture = TheCapture();
    for (auto _ : state) {
        // A fresh window each time, so no earlier load carries over.
        auto window = std::make_unique<kestrin::MainWindow>(capture.Folder(), nullptr, 0);
        window->resize(1366, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) state.SkipWithError("window not shown");
        window->load().LoadPaths({capture.Path()});
        window->repaint();
        // An empty first field means the load never reached the fields, so the run is reported as
        // failed.
        if (window->ui().rows[0].field->text().isEmpty()) state.SkipWithError("no values shown");
        // Tearing down the window and handling its leftover events stay outside the timing.
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartWithCapture)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each iteration resizes between two sizes near 1920 x 1080 and paints the whole window.
void BM_ResizeRedraw(benchmark::State& state) {
    const Capture& capture = TheCapture();
    kestrin::MainWindow window(capture.Folder(), nullptr, 0);
    window.resize(1900, 1000);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("window not shown");
    window.load().LoadPaths({capture.Path()});
    // Flipping between 1910 x 1040 and 1860 x 990 means every resize changes the size; a resize to
    // the current size would cause no relayout.
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        window.resize(wide ? 1910 : 1860, wide ? 1040 : 990);
        // Runs the layout and the posted resize events now, so the timed repaint draws the new
        // size.
        window.layout()->activate();
        QCoreApplication::sendPostedEvents();
        window.repaint();
    }
}
BENCHMARK(BM_ResizeRedraw)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

}  // namespace
