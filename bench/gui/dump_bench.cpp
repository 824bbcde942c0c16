// The dump view's index of lines over a full text log, built anew and extended.
#include <benchmark/benchmark.h>

#include <string>

#include "text_log_builder.h"
#include "ui/main/dump_text_view.h"

namespace {

// A text log of 15000 blocks: about 16.8 MB in some 787,000 lines.
const std::string& FullLog() {
    static const std::string log = kestrin::textlog::SampleTextLog(15000);
    return log;
}

void BM_RebuildIndex(benchmark::State& state) {
    kestrin::DumpTextView view(FullLog());
    view.resize(721, 409);
    for (auto _ : state) view.RebuildIndex();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(FullLog().size()));
}
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond);

}  // namespace
