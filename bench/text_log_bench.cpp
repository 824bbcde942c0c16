// Times the text log parser on a log of a full store (15000 beacons):
// DecodeTextLog on text in memory, and LoadTextLog from a file (read, dump text, parse).

#include <benchmark/benchmark.h>

#include <string>

#include "decode/text_log.h"
#include "model/file_io.h"
#include "temporary_input.h"
#include "text_log_builder.h"

namespace {

const std::string& FullStoreLog() {
    static const std::string log = kestrin::textlog::SampleTextLog(kestrin::kMaxFrames);
    return log;
}

const kestrin::bench::TemporaryInput& FullStoreLogFile() {
    static const kestrin::bench::TemporaryInput file("kestrin_text_log_bench.txt", FullStoreLog());
    return file;
}

void BM_DecodeTextLog(benchmark::State& state) {
    const std::string& log = FullStoreLog();
    kestrin::FrameStore session;
    kestrin::NoLoadProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        session.ResetFrameStore();
        state.ResumeTiming();
        kestrin::DecodeTextLog(log, session, progress);
        benchmark::DoNotOptimize(session.FrameCount());
    }
    if (session.FrameCount() != kestrin::kMaxFrames) state.SkipWithError("frames were lost");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}
BENCHMARK(BM_DecodeTextLog)->Unit(benchmark::kMillisecond);

void BM_LoadTextLog(benchmark::State& state) {
    if (!FullStoreLogFile().Written()) {
        state.SkipWithError("cannot write the temporary log");
        return;
    }
    const std::string& path = FullStoreLogFile().Path();
    kestrin::FrameStore session;
    kestrin::NoLoadProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        session.ResetFrameStore();
        state.ResumeTiming();
        if (kestrin::LoadTextLog(path, session, progress)) state.SkipWithError("cannot read");
        benchmark::DoNotOptimize(session.FrameCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FullStoreLog().size()));
}
BENCHMARK(BM_LoadTextLog)->Unit(benchmark::kMillisecond);

// What LoadTextLog spends before it parses: reading the file whole.
void BM_ReadWholeFile(benchmark::State& state) {
    if (!FullStoreLogFile().Written()) {
        state.SkipWithError("cannot write the temporary log");
        return;
    }
    const std::string& path = FullStoreLogFile().Path();
    for (auto _ : state) {
        std::string contents;
        if (kestrin::ReadWholeFile(path, contents)) state.SkipWithError("cannot read");
        benchmark::DoNotOptimize(contents.data());
    }
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
