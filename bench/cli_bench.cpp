// What kestrin-decode does for a full load (15000 beacons), in the process it runs in: a
// capture and a text log loaded into a session that keeps no dump text, and the records
// written as JSON lines; and the number writers the lines spend most of their time in, against
// the standard conversion they stand for. The whole process is timed with hyperfine; this
// shows where inside it the time goes.

#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "model/numbers.h"
#include "report/record_export.h"
#include "session/load.h"
#include "session/session.h"
#include "temporary_input.h"
#include "text_log_builder.h"

namespace {

const kestrin::bench::TemporaryInput& Capture() {
    static const kestrin::bench::TemporaryInput file("kestrin_cli_bench.kss",
                                                     kestrin::capture::MakeCapture(15000, 1));
    return file;
}

const kestrin::bench::TemporaryInput& TextLog() {
    static const kestrin::bench::TemporaryInput file("kestrin_cli_bench.txt",
                                                     kestrin::textlog::SampleTextLog(15000, 1));
    return file;
}

// A fresh session per iteration, as every run of the command line makes one.
void LoadAndWrite(benchmark::State& state, const kestrin::bench::TemporaryInput& input,
                  kestrin::InputFormat format, bool writes_lines) {
    if (!input.Written()) {
        state.SkipWithError("cannot write the input");
        return;
    }
    const std::vector<kestrin::LoadInput> inputs{{input.Path(), format}};
    std::string out;
    std::size_t written = 0;
    for (auto _ : state) {
        kestrin::Session session;
        session.SetKeepsDumpText(false);
        session.SetCollectsReportRows(false);
        kestrin::LoadListener quiet;
        if (kestrin::LoadFiles(session, inputs, quiet).error) state.SkipWithError("load failed");
        if (!writes_lines) continue;
        const kestrin::FrameStore& store = session.store();
        written = 0;
        for (int n = 1; n <= store.StoredFrameCount(); ++n) {
            kestrin::AppendRecordJsonLine(out, n, store.Record(n));
            out += '\n';
            if (out.size() > (std::size_t{1} << 16)) {  // as the command line writes it out
                written += out.size();
                out.clear();
            }
        }
        written += out.size();
        out.clear();
        benchmark::DoNotOptimize(written);
    }
}

void BM_CaptureLoad(benchmark::State& state) {
    LoadAndWrite(state, Capture(), kestrin::InputFormat::Kiss, false);
}
BENCHMARK(BM_CaptureLoad)->Unit(benchmark::kMillisecond);

void BM_CaptureToJsonLines(benchmark::State& state) {
    LoadAndWrite(state, Capture(), kestrin::InputFormat::Kiss, true);
}
BENCHMARK(BM_CaptureToJsonLines)->Unit(benchmark::kMillisecond);

void BM_TextLogLoad(benchmark::State& state) {
    LoadAndWrite(state, TextLog(), kestrin::InputFormat::TextLog, false);
}
BENCHMARK(BM_TextLogLoad)->Unit(benchmark::kMillisecond);

void BM_TextLogToJsonLines(benchmark::State& state) {
    LoadAndWrite(state, TextLog(), kestrin::InputFormat::TextLog, true);
}
BENCHMARK(BM_TextLogToJsonLines)->Unit(benchmark::kMillisecond);

// Telemetry as the decoders make it: volts in thousandths, whole milliamperes, tenths of a
// degree, and a position from a single (no short decimal: the general conversion).
std::vector<double> TelemetryValues() {
    std::vector<double> values;
    for (int i = 0; i < 10000; ++i) {
        values.push_back((3000 + i % 1200) / 1000.0);
        values.push_back(i % 900);
        values.push_back((i % 800 - 200) / 10.0);
        values.push_back(i % 50 == 0 ? static_cast<double>(51.4567f + i * 1e-4f) : -i);
    }
    return values;
}

void BM_WriteShortestNumber(benchmark::State& state) {
    const std::vector<double> values = TelemetryValues();
    std::array<char, kestrin::kNumberTextCapacity> buffer{};
    for (auto _ : state) {
        for (const double value : values) {
            benchmark::DoNotOptimize(kestrin::WriteShortestNumber(value, buffer.data()));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_WriteShortestNumber);

void BM_StandardToChars(benchmark::State& state) {
    const std::vector<double> values = TelemetryValues();
    std::array<char, kestrin::kNumberTextCapacity> buffer{};
    for (auto _ : state) {
        for (const double value : values) {
            benchmark::DoNotOptimize(
                std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_StandardToChars);

void BM_LeadingNumber(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const double value : TelemetryValues()) texts.push_back(kestrin::RoundTripNumber(value));
    for (auto _ : state) {
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(kestrin::LeadingNumber(text));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_LeadingNumber);

}  // namespace

BENCHMARK_MAIN();
