#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "QuarnAI/Audio/AudioKit.h"
#include "VelCore/Voice/VoiceFiles.h"

namespace {

// One streamed piece as the voice worker writes it (1 s, 16-bit mono at 24 kHz) read, made mono Float32
// and resampled to 44.1 kHz, as each piece is before it is played. Target: under 2 ms.
void convertStreamedPiece(benchmark::State& state) {
    auto file =
        std::filesystem::temp_directory_path() / ("bench-piece-" + std::to_string(::getpid()) + ".wav");
    std::vector<float> speech(24000);
    for (size_t at = 0; at < speech.size(); ++at)
        speech[at] = 0.3F * float(std::sin(2 * M_PI * 220.0 * double(at) / 24000));
    vel::writeWAV(speech, file, 24000);
    size_t produced = 0;
    for (auto _ : state) {
        auto buffer = quarn::AudioKit::read(file);
        auto mono = quarn::AudioKit::convert(buffer);
        auto samples = quarn::AudioKit::samples(mono ? *mono : *buffer, 0);
        auto played = quarn::AudioKit::resample(samples, buffer->format().sampleRate, 44100);
        produced = played.size();
        benchmark::DoNotOptimize(played.data());
    }
    std::filesystem::remove(file);
    state.counters["samples"] = double(produced);
}
BENCHMARK(convertStreamedPiece)->Unit(benchmark::kMillisecond);

} // namespace
