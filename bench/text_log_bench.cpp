// Times the text log parser on a log of a full store (15000 beacons): DecodeTextLog on text
// in memory (and the same parse working every line step by step), LoadTextLog from a file
// (read, dump text, parse), and a log whose first block has lines of 8 MiB.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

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

// Runs `load` into `session` as often as the benchmark asks, emptying it untimed before each.
template <typename Load>
void LoadIntoEmptiedStore(benchmark::State& state, kestrin::FrameStore& session, Load load) {
    kestrin::NoLoadProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        session.ResetFrameStore();
        state.ResumeTiming();
        load(progress);
        benchmark::DoNotOptimize(session.FrameCount());
    }
}

// Decodes the full-store log with `decode` as often as the benchmark asks.
template <typename Decode>
void DecodeFullStoreLog(benchmark::State& state, Decode decode) {
    const std::string& log = FullStoreLog();
    kestrin::FrameStore session;
    LoadIntoEmptiedStore(state, session,
                         [&](kestrin::LoadProgress& progress) { decode(log, session, progress); });
    if (session.FrameCount() != kestrin::kMaxFrames) state.SkipWithError("frames were lost");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}

void BM_DecodeTextLog(benchmark::State& state) {
    DecodeFullStoreLog(state, kestrin::DecodeTextLog);
}
BENCHMARK(BM_DecodeTextLog)->Unit(benchmark::kMillisecond);

void BM_DecodeTextLogStepByStep(benchmark::State& state) {
    DecodeFullStoreLog(state, kestrin::DecodeTextLogStepByStep);
}
BENCHMARK(BM_DecodeTextLogStepByStep)->Unit(benchmark::kMillisecond);

void BM_LoadTextLog(benchmark::State& state) {
    if (!FullStoreLogFile().Written()) {
        state.SkipWithError("cannot write the temporary log");
        return;
    }
    const std::string& path = FullStoreLogFile().Path();
    kestrin::FrameStore session;
    LoadIntoEmptiedStore(state, session, [&](kestrin::LoadProgress& progress) {
        if (kestrin::LoadTextLog(path, session, progress)) state.SkipWithError("cannot read");
    });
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

// Two blocks, the first with a timestamp of 8 MiB and a battery voltage of as many digits
// (the hostile input tests check what comes out).
const kestrin::bench::TemporaryInput& GiantLineLog() {
    static const kestrin::bench::TemporaryInput file("kestrin_text_log_bench_giant.txt", [] {
        const std::size_t size = std::size_t{8} << 20;
        const std::string log = kestrin::textlog::SampleTextLog(2, 8);
        const std::vector<std::string_view> lines = kestrin::SplitLines(log);
        std::size_t header = 0;
        while (lines[header].find("Beacon type 1 0:") == std::string_view::npos) ++header;
        std::string giant;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (n == header + 2) {
                giant += "Timestamp: " + std::string(size, 'x');
            } else if (n == header + 4) {
                giant += "Battery voltage: 4." + std::string(size, '0') + "V";
            } else {
                giant += lines[n];
            }
            giant += "\r\n";
        }
        return giant;
    }());
    return file;
}

void BM_LoadTextLogWithAGiantLine(benchmark::State& state) {
    const std::string& path = GiantLineLog().Path();
    kestrin::FrameStore session;
    LoadIntoEmptiedStore(state, session, [&](kestrin::LoadProgress& progress) {
        if (kestrin::LoadTextLog(path, session, progress)) state.SkipWithError("cannot read");
        if (session.FrameCount() != 2) state.SkipWithError("frames were lost");
    });
}
BENCHMARK(BM_LoadTextLogWithAGiantLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
