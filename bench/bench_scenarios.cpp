// Every scenario of catalog/ on the stand-in engines (the data folder common/ScenarioFixture prepares):
// the whole headless table at fast pace, each scenario's first screen in the demo window, and one walk of
// the screen check over the largest screen (it must stay under a frame, 16 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/ChildProcess.h"
#include "common/ScenarioFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> catalogScenarios() {
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator(fs::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios")) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        for (const auto& scenario : nlohmann::json::parse(in))
            ids.push_back(scenario.at("id").get<std::string>());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The slowest three, "id 1.23 s" each.
std::string slowest(std::vector<std::pair<double, std::string>> times) {
    std::sort(times.rbegin(), times.rend());
    std::string text;
    for (size_t at = 0; at < std::min<size_t>(3, times.size()); ++at) {
        char line[200];
        std::snprintf(line, sizeof line, "%s%s %.2f s", text.empty() ? "" : ", ", times[at].second.c_str(),
                      times[at].first);
        text += line;
    }
    return text;
}

// `dravikctl run --pace fast --all` for every scenario, one after the other.
void BM_HeadlessTableFastPace(benchmark::State& state) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    if (!fixture.failure().empty()) {
        state.SkipWithError(fixture.failure().c_str());
        return;
    }
    const auto ids = catalogScenarios();
    std::vector<std::pair<double, std::string>> times;
    for (auto _ : state) {
        times.clear();
        for (const auto& id : ids) {
            auto begun = Clock::now();
            fixture.run(id);
            times.emplace_back(std::chrono::duration<double>(Clock::now() - begun).count(), id);
        }
    }
    state.counters["scenarios"] = static_cast<double>(ids.size());
    state.SetLabel("slowest: " + slowest(times));
}

// Waits (at most 10 s) until nothing listens on the managed model server's port: the server the last
// application started stops after it, and a session that finds it still up ends it first, which would
// count in the next scenario's time.
void awaitServerGone() {
    for (int tries = 0; tries < 100; ++tries) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quarn::OllamaClient::port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (!listening) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// From the launch of the application with "-demo ID" (offscreen) to its report of the flow screen it
// showed, for every scenario; the label names the slowest.
void BM_FirstScreenInTheWindow(benchmark::State& state) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    if (!fixture.failure().empty()) {
        state.SkipWithError(fixture.failure().c_str());
        return;
    }
    quarn::ChildProcess::Options options;
    options.collectOutput = false;
    quarn::Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (auto equals = text.find('='); equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : fixture.environment())
        environment[name] = value;
    // The application trusts the key the fixture signed its catalog with (a test hook of the build).
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_SCALE_FACTOR"] = "1";
    options.environment = environment;
    const auto ids = catalogScenarios();
    std::vector<std::pair<double, std::string>> times;
    for (auto _ : state) {
        times.clear();
        for (const auto& id : ids) {
            std::mutex mutex;
            std::condition_variable shown;
            bool seen = false;
            const std::string marker = "Dravik: 화면: " + id + " ";
            awaitServerGone();
            auto begun = Clock::now();
            quarn::ChildProcess app("Dravik", DRAVIK_APP_PATH, {"-demo", id, "-quitAfter", "30"}, options);
            app.start([&](const std::string& line) {
                if (!line.starts_with(marker)) return;
                std::lock_guard lock(mutex);
                seen = true;
                shown.notify_all();
            });
            {
                std::unique_lock lock(mutex);
                shown.wait_until(lock, begun + std::chrono::seconds(30), [&] { return seen; });
            }
            double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
            // The application's own orderly quit, which stops the server it started; a signal to its whole
            // group could end it before it has.
            ::kill(app.pid(), SIGTERM);
            app.waitForExit();
            if (!seen) {
                state.SkipWithError(("no screen within 30 s: " + id).c_str());
                return;
            }
            times.emplace_back(seconds, id);
        }
    }
    // A window quit while its model server was still starting leaves the server to the next session, which
    // ends it; after the last one nobody would, and it would hold the port for whatever runs next.
    awaitServerGone();
    std::istringstream strays(fixture.strays());
    for (pid_t pid = 0; strays >> pid;)
        if (pid > 1) ::kill(pid, SIGTERM);
    state.SetLabel("slowest: " + slowest(times));
}

// The scenario whose screen holds the most widgets (the insurance reconciliation: pages, rows and findings).
constexpr const char* largestScreen = "dental-insurance";

// The screen check's walk (findings, colours read from the picture) of the largest screen, as the window
// reports it after each picture: the time of the walk with the most widgets, once autoplay ended.
void BM_ScreenCheckWalk(benchmark::State& state) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    if (!fixture.failure().empty()) {
        state.SkipWithError(fixture.failure().c_str());
        return;
    }
    quarn::ChildProcess::Options options;
    options.collectOutput = false;
    quarn::Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (auto equals = text.find('='); equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : fixture.environment())
        environment[name] = value;
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_SCALE_FACTOR"] = "1";
    environment["QUARN_AUDIO_DEVICE"] = "null";
    environment["QUARN_AUDIO_SPEED"] = "4";
    options.environment = environment;
    const fs::path pictures =
        fs::temp_directory_path() / ("bench-screen-check-" + std::to_string(::getpid()));
    std::string times;
    for (int second = 1; second <= 60; ++second)
        times += (times.empty() ? "" : ",") + std::to_string(second);
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable heard;
        bool ended = false;
        int afterEnd = 0;
        double walk = 0;
        long long widgets = 0;
        awaitServerGone();
        quarn::ChildProcess app("Dravik", DRAVIK_APP_PATH,
                                {"-demo", largestScreen, "-autoplay", "YES", "-snapshot", pictures.string(),
                                 "-snapshotAt", times, "-quitAfter", "62"},
                                options);
        app.start([&](const std::string& line) {
            std::lock_guard lock(mutex);
            if (line.starts_with("Dravik: 자동 재생 끝: ")) ended = true;
            double milliseconds = 0;
            long long count = 0;
            if (std::sscanf(line.c_str(), "Dravik: 화면 검사 시간: %lf ms, %lld", &milliseconds, &count) != 2)
                return;
            if (count >= widgets) {
                widgets = count;
                walk = milliseconds;
            }
            if (ended) ++afterEnd;
            heard.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            heard.wait_for(lock, std::chrono::seconds(62), [&] { return afterEnd >= 3; });
        }
        ::kill(app.pid(), SIGTERM);
        app.waitForExit();
        std::error_code ignored;
        fs::remove_all(pictures, ignored);
        if (widgets == 0) {
            state.SkipWithError("the window reported no screen check (a build without test hooks?)");
            return;
        }
        state.SetIterationTime(walk / 1000);
        state.counters["widgets"] = static_cast<double>(widgets);
        state.SetLabel(std::string(largestScreen) +
                       (walk < 16 ? ": under a frame" : ": OVER a frame (16 ms)"));
    }
    awaitServerGone();
    std::istringstream strays(fixture.strays());
    for (pid_t pid = 0; strays >> pid;)
        if (pid > 1) ::kill(pid, SIGTERM);
}

} // namespace

BENCHMARK(BM_HeadlessTableFastPace)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FirstScreenInTheWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScreenCheckWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
