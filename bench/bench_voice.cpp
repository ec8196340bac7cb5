#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "VelCore/Voice/SpeechSegmenter.h"

namespace {

constexpr int64_t segmenterRate = 16000;
constexpr int64_t hourSamples = 3600 * segmenterRate;
constexpr size_t pushSamples = 4096;

// A call-like hour: in every 20 s, speech turns of 2 s and 5 s with pauses between them, then a long
// silence; the speech is a 250 Hz square wave whose level drifts, the quiet a faint hiss.
float callSample(int64_t index) {
    int64_t inCycle = index % (20 * segmenterRate);
    bool speaking = (inCycle >= 1 * segmenterRate && inCycle < 3 * segmenterRate) ||
                    (inCycle >= 4 * segmenterRate && inCycle < 9 * segmenterRate);
    float sign = (index / 32) % 2 ? 1.0F : -1.0F;
    if (!speaking) return sign * 0.002F * static_cast<float>((index * 7919) % 13) / 13.0F;
    float level = 0.05F + 0.05F * static_cast<float>((index / 4000) % 5) / 5.0F;
    return sign * level;
}

// One hour of 16 kHz audio pushed as an audio tap hands it over. Target: under a second, with `kept` at
// most 85,120 samples whenever no segment is in progress.
void segmentHour(benchmark::State& state) {
    // The hour repeats one 20 s cycle; copying a push out of it costs little next to segmenting it.
    std::vector<float> cycle(20 * segmenterRate);
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = callSample(static_cast<int64_t>(i));
    std::vector<float> buffer(pushSamples);
    size_t largestIdle = 0;
    int64_t events = 0;
    for (auto _ : state) {
        vel::SpeechSegmenter segmenter;
        for (int64_t at = 0; at < hourSamples; at += static_cast<int64_t>(pushSamples)) {
            size_t count = static_cast<size_t>(std::min<int64_t>(pushSamples, hourSamples - at));
            for (size_t i = 0; i < count; ++i)
                buffer[i] = cycle[static_cast<size_t>(at + static_cast<int64_t>(i)) % cycle.size()];
            auto produced = segmenter.push(std::span<const float>(buffer).first(count));
            events += static_cast<int64_t>(produced.size());
            if (!segmenter.segmentStart()) largestIdle = std::max(largestIdle, segmenter.kept().size());
        }
        if (segmenter.flush()) ++events;
    }
    state.counters["keptIdleMax"] = static_cast<double>(largestIdle);
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * hourSamples);
}
BENCHMARK(segmentHour)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
