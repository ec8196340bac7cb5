#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <unistd.h>

#include "QuarnAI/Audio/AudioKit.h"

namespace {

// A minute of a voice-like signal at the briefing's 22,050 Hz: a pitch that wanders, in syllables.
std::vector<float> briefingMinute() {
    constexpr double rate = 22050;
    std::vector<float> samples(static_cast<size_t>(60 * rate));
    for (size_t index = 0; index < samples.size(); ++index) {
        const double time = double(index) / rate;
        const double pitch = 160 + 40 * std::sin(2 * std::numbers::pi * 0.7 * time);
        const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * time);
        samples[index] = static_cast<float>(0.3 * syllable * std::sin(2 * std::numbers::pi * pitch * time));
    }
    return samples;
}

// The spoken briefing's file: 60 s of mono speech to AAC at 64 kbit/s in .m4a. Should stay under 1 s.
void encodeBriefingMinute(benchmark::State& state) {
    const auto buffer = quarn::AudioKit::makeBuffer({briefingMinute()}, 22050);
    const auto file =
        std::filesystem::temp_directory_path() / ("bench-briefing-" + std::to_string(::getpid()) + ".m4a");
    for (auto _ : state)
        quarn::AudioKit::write(*buffer, file, 64000);
    std::filesystem::remove(file);
}
BENCHMARK(encodeBriefingMinute)->Unit(benchmark::kMillisecond);

} // namespace
