// Times the text log parser on a log of a full store (15000 beacons):
// DecodeTextLog on text in memory, and LoadTextLog from a file (read, dump text, parse).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "decode/text_log.h"
#include "model/file_io.h"
#include "text_log_builder.h"

namespace {

const std::string& FullStoreLog() {
    static const std::string log = kestrin::textlog::SampleTextLog(kestrin::kMaxFrames);
    return log;
}

void BM_DecodeTextLog(benchmark::State& state) {
    const std::string& log = FullStoreLog();
    kestrin::Session session;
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
    const std::string path =
        (std::filesystem::temp_directory_path() / "kestrin_text_log_bench.txt").string();
    if (kestrin::WriteWholeFile(path, FullStoreLog())) {
        state.SkipWithError("cannot write the temporary log");
        return;
    }
    kestrin::Session session;
    kestrin::NoLoadProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        session.ResetFrameStore();
        state.ResumeTiming();
        if (kestrin::LoadTextLog(path, session, progress)) state.SkipWithError("cannot read");
        benchmark::DoNotOptimize(session.FrameCount());
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FullStoreLog().size()));
}
BENCHMARK(BM_LoadTextLog)->Unit(benchmark::kMillisecond);

// What LoadTextLog spends before it parses: reading the file whole.
void BM_ReadWholeFile(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kestrin_text_log_bench_read.txt").string();
    if (kestrin::WriteWholeFile(path, FullStoreLog())) {
        state.SkipWithError("cannot write the temporary log");
        return;
    }
    for (auto _ : state) {
        std::string contents;
        if (kestrin::ReadWholeFile(path, contents)) state.SkipWithError("cannot read");
        benchmark::DoNotOptimize(contents.data());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
