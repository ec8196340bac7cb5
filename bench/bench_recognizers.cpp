/*
 * Times the recognition of a recorded call, from the audio file to the transcript updates, with a
 * fake worker standing in for the speech model. A throwaway data root is prepared first and the
 * call is written into it as a WAV file; one preloaded worker then serves every timed pass. The
 * worker runs from that root, so it is stopped before the folder is deleted.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Voice/RecordingRecognizer.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace {

namespace fs = std::filesystem;

// The fake worker built beside this program.
fs::path recognizerFakeWorker() {
    // Climbs from the program's folder to its parent: /b/bench/prog gives
    // /b/tools/fake-voice-worker/fake-voice-worker.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "fake-voice-worker" /
           "fake-voice-worker";
}

// A data root whose voice folder runs the fake worker with the recognizer installed, on enough memory.
fs::path recognizerHome() {
    // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/bench-recognizers-XXXXXX";
    fs::path home = ::mkdtemp(pattern);
    ::setenv("DRAVIK_HOME", home.c_str(), 1);
    ::setenv("VEL_MEMORY_GB", "32", 1);
    ::unsetenv("VEL_LISTEN_ENGINE");
    ::unsetenv("VEL_VOICE_ENGINE");
    auto python = vel::VoiceRuntime::interpreter();
    fs::create_directories(python.parent_path());
    fs::create_symlink(recognizerFakeWorker(), python);
    std::ofstream{vel::VoiceRuntime::venvReadyMarker()};
    fs::create_directories(vel::VoiceRuntime::modelFolder(vel::VoiceModel::asr));
    std::ofstream(vel::VoiceRuntime::completeMarker(vel::VoiceModel::asr));
    std::ofstream(vel::VoiceRuntime::workerScript()) << "{}";
    return home;
}

// 60 s of a 48 kHz stereo call: the channels take turns, 2 s of tone then 1 s of quiet.
fs::path recognizerCall(const fs::path& home) {
    constexpr double rate = 48000;
    std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(60 * rate), 0.0F));
    for (size_t i = 0; i < channels[0].size(); ++i) {
        double second = double(i) / rate;
        // At 4.0 s, 4 / 3 truncates to 1, so channel 1 has the turn, and the remainder 1.0 is
        // below 2, so it sounds; at 5.5 s the remainder 2.5 leaves both channels quiet.
        size_t speaker = size_t(second / 3) % 2;
        if (std::fmod(second, 3.0) < 2.0)
            channels[speaker][i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * second));
    }
    std::vector<float> interleaved(channels[0].size() * 2);
    for (size_t i = 0; i < channels[0].size(); ++i) {
        interleaved[2 * i] = channels[0][i];
        interleaved[2 * i + 1] = channels[1][i];
    }
    fs::path file = home / "call.wav";
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto& sndfile = quarn::SndfileLibrary::get();
    SNDFILE* handle = sndfile.sf_open(file.c_str(), SFM_WRITE, &info);
    // The count is in frames, not floats: 2,880,000 frames of two samples each.
    sndfile.sf_writef_float(handle, interleaved.data(), sf_count_t(channels[0].size()));
    sndfile.sf_close(handle);
    return file;
}

// A 60 s stereo file through runFast with the fake worker: two not-live recognizers, a final per stretch.
// Target: under 0.5 s.
void runFastOverAMinuteOfStereo(benchmark::State& state) {
    fs::path home = recognizerHome();
    fs::path call = recognizerCall(home);
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    vel::VoiceWorker worker(*queue);
    worker.preload(vel::VoiceModel::asr);
    size_t updates = 0;
    for (auto _ : state) {
        // Starts from zero in each pass, so the counter shows the last pass and not a sum; atomic,
        // so the callback may run on another thread.
        std::atomic<size_t> reported{0};
        vel::RecordingRecognizer::runFast(
            call, 2, [&](const quarn::TranscriptUpdate&) { ++reported; },
            vel::RecognizerEngines{&worker, nullptr});
        updates = reported;
    }
    state.counters["updates"] = double(updates);
    worker.stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
// Wall time, because this thread's CPU time would leave out what the worker does elsewhere.
BENCHMARK(runFastOverAMinuteOfStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
