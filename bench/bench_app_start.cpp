/*
 * Measures startup from outside: it launches the application as a child process and polls the disk
 * until the expected picture file exists. Each pass empties the work folder, starts the child,
 * waits up to 20 seconds and then stops the child. Only the launch and the wait are meant to
 * count, so timing is paused around the rest. The child gets this process's environment with its
 * display, home and configuration settings replaced.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "QuarnSupport/ChildProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// This process's environment with `changes` on top.
quarn::Environment environmentWith(const quarn::Environment& changes) {
    quarn::Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
        // without one is dropped.
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : changes)
        environment[name] = value;
    return environment;
}

// From the launch of the application (offscreen, an empty data folder) to the moment its first picture of
// the main window is on disk.
void BM_AppStartToFirstPicture(benchmark::State& state) {
    fs::path work = fs::temp_directory_path() / ("bench_app_start-" + std::to_string(::getpid()));
    quarn::ChildProcess::Options options;
    options.collectOutput = false;
    options.environment = environmentWith({{"QT_QPA_PLATFORM", "offscreen"},
                                           {"QT_SCALE_FACTOR", "1"},
                                           {"DRAVIK_HOME", (work / "home").string()},
                                           {"XDG_CONFIG_HOME", (work / "config").string()}});
    for (auto _ : state) {
        state.PauseTiming();
        // A picture left by the previous pass would end the wait at once.
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path picture = work / "shots" / "000s Dravik.png";
        state.ResumeTiming();
        quarn::ChildProcess app(
            "Dravik", DRAVIK_APP_PATH,
            {"-snapshot", (work / "shots").string(), "-snapshotAt", "0", "-quitAfter", "3"}, options);
        app.start();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(picture) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The child must have exited before the next pass deletes its folder; its shutdown is not
        // timed.
        state.PauseTiming();
        bool pictured = fs::exists(picture);
        app.terminate();
        app.waitForExit();
        state.ResumeTiming();
        if (!pictured) {
            state.SkipWithError("no picture of the main window within 20 s");
            break;
        }
    }
    fs::remove_all(work);
}

} // namespace

// Real time is used because the work happens in another process, whose CPU time would not be
// counted here.
BENCHMARK(BM_AppStartToFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
