#include <benchmark/benchmark.h>

#include <algorithm>

#include "QuarnSupport/ChildProcess.h"

namespace {

// A child printing 1,000,000 short lines: every line is delivered and collected.
void BM_ChildProcessMillionLines(benchmark::State& state) {
    for (auto _ : state) {
        size_t delivered = 0;
        auto result = quarn::ChildProcess::run("/usr/bin/seq", {"1000000"}, {},
                                               [&](const std::string&) { ++delivered; });
        if (result.status != 0 || delivered != 1'000'000 ||
            std::count(result.output.begin(), result.output.end(), '\n') != 999'999) {
            state.SkipWithError("not every line was delivered");
            break;
        }
        benchmark::DoNotOptimize(result.output.data());
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_ChildProcessMillionLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
