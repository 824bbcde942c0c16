// Decoding a full load's capture (15000 beacons with escapes and message frames) against
// reading the same file plainly.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/file_io.h"
#include "temporary_input.h"

namespace {

const kestrin::bench::TemporaryInput& Capture() {
    static const kestrin::bench::TemporaryInput file("kestrin_kiss_bench.kss",
                                                     kestrin::capture::MakeCapture(15000, 1));
    return file;
}

void BM_DecodeKissFile(benchmark::State& state) {
    const std::string& path = Capture().Path();
    kestrin::NoLoadProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<kestrin::FrameStore>();  // a fresh load's store
        state.ResumeTiming();
        const auto error = kestrin::DecodeKissFile(path, *session, progress);
        if (error || session->FrameCount() != 15000) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(session->DumpText().data());
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DecodeKissFile)->Unit(benchmark::kMillisecond);

// The next load of a running window: the store emptied, the dump text replaced by an empty one.
void BM_DecodeKissFileResetSession(benchmark::State& state) {
    const std::string& path = Capture().Path();
    kestrin::NoLoadProgress progress;
    auto session = std::make_unique<kestrin::FrameStore>();
    for (auto _ : state) {
        state.PauseTiming();
        session->ResetFrameStore();
        session->SetDumpText({});
        state.ResumeTiming();
        const auto error = kestrin::DecodeKissFile(path, *session, progress);
        if (error || session->FrameCount() != 15000) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(session->DumpText().data());
    }
}
BENCHMARK(BM_DecodeKissFileResetSession)->Unit(benchmark::kMillisecond);

void BM_ReadWholeFile(benchmark::State& state) {
    const std::string& path = Capture().Path();
    for (auto _ : state) {
        std::string contents;
        if (kestrin::ReadWholeFile(path, contents)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(contents.data());
    }
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
