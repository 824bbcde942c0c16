// Decoding a full load's capture (15000 beacons with escapes and message frames) against
// reading the same file plainly, and decoding 64 MiB of random bytes taken for a capture.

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

// Random bytes hold a FEND every 256 bytes on average: mostly short frames, some message
// frames and now and then a 145-byte beacon (the hostile input tests check what comes out).
const kestrin::bench::TemporaryInput& RandomCapture() {
    static const kestrin::bench::TemporaryInput file("kestrin_kiss_bench_random.kss", [] {
        kestrin::capture::Rng rng(2024);
        std::string bytes(std::size_t{64} << 20, '\0');
        for (char& c : bytes) c = static_cast<char>(rng.Next() >> 24);
        return bytes;
    }());
    return file;
}

void BM_DecodeRandomCapture(benchmark::State& state) {
    const std::string& path = RandomCapture().Path();
    kestrin::NoLoadProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<kestrin::FrameStore>();
        state.ResumeTiming();
        if (kestrin::DecodeKissFile(path, *session, progress)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(session->DumpText().data());
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * (std::int64_t{64} << 20));
}
BENCHMARK(BM_DecodeRandomCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
