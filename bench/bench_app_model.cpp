// One pass of the application model's monitor: the figures read on a task, then applied on the main queue
// (memory, swap, memory guard, ten loaded models that change every other pass). Target: under 5 ms of
// main-queue time; the figure here is the whole pass, hop to the worker and back included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Dravik/Model/App/AppModel.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Session/VelSession.h"

namespace {

namespace fs = std::filesystem;

// Never calls the callback it is given, so no network path event reaches the model while passes
// are timed.
class NoPath : public dravik::PathSource {
  public:
    void start(std::function<void(bool)>) override {}
};

// Reports a constant normal level and drops its callback, so the real memory pressure of the
// machine cannot add work to a pass.
class NoPressure : public dravik::PressureSource {
  public:
    void start(std::function<void()>) override {}
    Level level() const override { return Level::normal; }
};

void BM_MonitorPass(benchmark::State& state) {
    // The process id in the name keeps two benchmark processes running at once out of each other's
    // files.
    auto folder = fs::temp_directory_path() / ("bench_app_model-" + std::to_string(::getpid()));
    ::setenv("DRAVIK_HOME", (folder / "data").c_str(), 1);
    ::setenv("QUARNCORE_HOME", (folder / "core").c_str(), 1);
    // Work posted here runs only inside runUntilIdle, on the benchmark's own thread, so the loop
    // below decides when a pass is applied.
    auto queue = std::make_shared<quarn::ManualMainQueue>();
    quarn::MainQueue::setShared(queue);

    // Atomic because the loop raises it while the readers may load it on a task; the closures
    // share ownership of it.
    auto passes = std::make_shared<std::atomic<int64_t>>(0);
    auto services = dravik::AppServices::standard();
    services.dataRoot = [folder] { return folder / "data"; };
    services.homeFolder = [folder] { return folder; };
    services.leasesFile = [folder] { return folder / "leases.json"; };
    services.configureUpdater = [] {};
    services.updateTrack = [] { return ota::ReleaseTrack::publicTrack(); };
    services.startUpdater = [](std::function<bool()>, auto) {};
    services.runSync = [](vel::CatalogSync&) { return vel::CatalogSyncResult::upToDate(); };
    services.pathSource = [](quarn::MainQueue&) { return std::make_shared<NoPath>(); };
    services.pressureSource = [](quarn::MainQueue&) { return std::make_shared<NoPressure>(); };
    services.loadCatalog = [](const fs::path& root) { return vel::Catalog(root); };
    // Captures the queue itself by reference, not its shared pointer; the local pointer outlives
    // the model, which is reset before this function returns.
    services.makeSession = [&queue = *queue, folder](std::shared_ptr<const vel::Catalog> catalog) {
        vel::VelSession::Options options;
        options.runtime.port = 9;
        // A fixed machine keeps results independent of the host. The LL suffix matters: 64 << 30
        // is 2^36, too large for a 32-bit int.
        options.measure = [] { return quarn::MacProfile::make("Apple M4 Pro", 20, 64LL << 30, 48LL << 30); };
        options.defaults = quarn::KeyValueStore::inMemory();
        options.stateFile = folder / "state.json";
        return std::make_shared<vel::VelSession>(std::move(catalog), std::move(options), queue);
    };
    services.stopLeftovers = nullptr;
    // The parity makes the figure differ from the pass before: pass 1 reads 1,000,000,001, pass 2
    // reads 1,000,000,000.
    services.memoryUsed = [passes] { return 1'000'000'000 + passes->load() % 2; };
    services.swapUsed = [] { return int64_t{0}; };
    services.availableSpace = [](const fs::path&) { return std::optional<int64_t>(100'000'000'000); };
    services.setGuardTripped = [](bool) {};
    services.serverRunning = [](vel::VelSession&) { return true; };
    // The outer call gets the session; the returned reader captures only the counter, so it can
    // run later without touching the session.
    services.loadedReader = [passes](vel::VelSession&) {
        return [passes](const quarn::CancelToken&) {
            std::vector<quarn::OllamaLoaded> loaded;
            for (int i = 0; i < 10; ++i)
                loaded.push_back(
                    {"model-" + std::to_string(i), 1'000'000'000 + passes->load() % 2, 8192, "cpu"});
            return loaded;
        };
    };
    services.preparer.refresh = [](vel::VelSession&) { return quarn::Task<void>::run([] {}); };
    auto model = dravik::AppModel::create(std::move(services), *queue);
    model->adopt(folder / "catalog");
    // Runs the work that adopting the catalog has queued, so it is not timed with the first pass.
    queue->runUntilIdle();

    for (auto _ : state) {
        ++*passes;
        // Until the task posts its continuation the queue has nothing to run and returns 0, so the
        // loop yields and tries again.
        model->monitorPass();
        // The pass ends when its continuation has run on the queue.
        while (queue->runUntilIdle() == 0)
            std::this_thread::yield();
    }
    state.counters["passes"] = static_cast<double>(passes->load());
    model->shutdown();
    model.reset();
    // Runs what shutdown left queued before the folder is removed.
    queue->runUntilIdle();
    fs::remove_all(folder);
}
BENCHMARK(BM_MonitorPass)->Unit(benchmark::kMicrosecond);

} // namespace
