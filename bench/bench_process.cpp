#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "QuarnSupport/ChildProcess.h"

namespace {

// The process's peak resident memory so far, in MiB. It only grows, so the benchmarks below run from the
// least to the most memory.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A child printing `lines` short lines; every line is delivered, and collected when `collect` is set.
void runSeq(benchmark::State& state, bool collect) {
    const auto lines = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        size_t delivered = 0;
        quarn::ChildProcess::Options options;
        options.collectOutput = collect;
        auto result = quarn::ChildProcess::run("/usr/bin/seq", {std::to_string(lines)}, options,
                                               [&](const std::string&) { ++delivered; });
        bool complete =
            result.status == 0 && delivered == lines &&
            (!collect || size_t(std::count(result.output.begin(), result.output.end(), '\n')) == lines - 1);
        if (!complete) {
            state.SkipWithError("not every line was delivered");
            break;
        }
        benchmark::DoNotOptimize(result.output.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
    state.counters["peak_MiB"] = peakMiB();
}

void BM_ChildProcessLinesHandledOnly(benchmark::State& state) {
    runSeq(state, false);
}
void BM_ChildProcessLinesCollected(benchmark::State& state) {
    runSeq(state, true);
}

} // namespace

BENCHMARK(BM_ChildProcessLinesHandledOnly)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildProcessLinesCollected)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
// About 79 MB of output: the collected text is the bulk of the peak.
BENCHMARK(BM_ChildProcessLinesCollected)
    ->Arg(10'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
