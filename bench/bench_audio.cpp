#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <unistd.h>

#include "QuarnAI/Audio/AudioKit.h"

namespace {

std::vector<float> benchTone(double seconds, double rate) {
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] =
            static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * double(index) / rate));
    return samples;
}

// One minute of mono speech-rate audio from the microphone's 48 kHz to a recognizer's 16 kHz.
void resampleMinute(benchmark::State& state) {
    auto minute = benchTone(60, 48000);
    for (auto _ : state) {
        auto out = quarn::AudioKit::resample(minute, 48000, 16000);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(minute.size()));
}
BENCHMARK(resampleMinute)->Unit(benchmark::kMillisecond);

// The linear fallback over the same minute, for comparison.
void resampleMinuteLinear(benchmark::State& state) {
    auto minute = benchTone(60, 48000);
    for (auto _ : state) {
        auto out = quarn::AudioKit::resampleLinear(minute, 48000, 16000);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(minute.size()));
}
BENCHMARK(resampleMinuteLinear)->Unit(benchmark::kMillisecond);

// Five minutes of speech at 22,050 Hz encoded to AAC in an .m4a, as a spoken briefing is saved.
void encodeFiveMinutes(benchmark::State& state) {
    auto buffer = quarn::AudioKit::makeBuffer({benchTone(300, 22050)}, 22050);
    auto file = std::filesystem::temp_directory_path() / ("bench-audio-" + std::to_string(getpid()) + ".m4a");
    for (auto _ : state)
        quarn::AudioKit::write(*buffer, file, 64000);
    std::filesystem::remove(file);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(buffer->frameLength()));
}
BENCHMARK(encodeFiveMinutes)->Unit(benchmark::kMillisecond);

} // namespace
