/*
 * Measures how quickly one voice worker answers 1,000 overlapping recognition requests, with a
 * fake program standing where the Python interpreter would be. A temporary data root is laid out
 * first and DRAVIK_HOME is pointed at it, so this has to happen before any voice path is asked
 * for. One untimed request precedes the loop; each pass then starts all its requests before it
 * waits for the first result. The worker is stopped before its folder is deleted.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace {

namespace fs = std::filesystem;

constexpr int pipelinedRequests = 1000;

// The fake worker built beside this program.
fs::path fakeWorker() {
    // Going up twice drops the program's name and its folder: build/bench/program leads to
    // build/tools/fake-voice-worker/fake-voice-worker. Starting from the running program makes
    // this independent of the working directory.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "fake-voice-worker" /
           "fake-voice-worker";
}

// A data root whose voice folder runs the fake worker with the recognizer installed.
fs::path fakeVoiceHome() {
    // mkdtemp writes the chosen letters over the X's, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/bench-voice-XXXXXX";
    fs::path home = ::mkdtemp(pattern);
    ::setenv("DRAVIK_HOME", home.c_str(), 1);
    auto python = vel::VoiceRuntime::interpreter();
    fs::create_directories(python.parent_path());
    // The link carries the interpreter's name, so starting the interpreter starts the fake worker.
    fs::create_symlink(fakeWorker(), python);
    std::ofstream{vel::VoiceRuntime::venvReadyMarker()};
    fs::create_directories(vel::VoiceRuntime::modelFolder(vel::VoiceModel::asr));
    std::ofstream(vel::VoiceRuntime::completeMarker(vel::VoiceModel::asr));
    std::ofstream(vel::VoiceRuntime::workerScript()) << "{}";
    return home;
}

// 1,000 recognition requests sent without waiting for one another to one running fake worker, each
// routed back to its caller. Target: under 2 s.
void pipelinedRecognition(benchmark::State& state) {
    fs::path home = fakeVoiceHome();
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    vel::VoiceWorker worker(*queue);
    fs::path audio = vel::VoiceWorker::ioFolder() / "clip.wav";
    vel::AppPaths::ensure(audio.parent_path());
    // 1,600 zero samples at 16 kHz are a tenth of a second of silence.
    vel::writeWAV(std::vector<float>(1600, 0.0F), audio, 16000);
    // Whatever the first request costs beyond the others is paid here, outside the timing.
    worker.transcribe(audio);
    for (auto _ : state) {
        std::vector<quarn::Task<std::string>> requests;
        requests.reserve(pipelinedRequests);
        // The tasks hold references to `worker` and `audio`, which is sound because every result
        // is collected before the pass ends.
        for (int i = 0; i < pipelinedRequests; ++i)
            requests.push_back(quarn::spawn([&] { return worker.transcribe(audio); }));
        for (auto& request : requests)
            benchmark::DoNotOptimize(request.get());
    }
    state.SetItemsProcessed(state.iterations() * pipelinedRequests);
    worker.stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
// Timed by the wall clock: this thread mostly waits, so its processor time would say little about
// the requests.
BENCHMARK(pipelinedRecognition)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
