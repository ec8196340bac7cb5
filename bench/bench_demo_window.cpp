// The demo window on the main thread, offscreen: its first paint (made, laid out and drawn with a run of
// the fixture catalog; target under 300 ms) and a step change as the bars and the notes take it (the
// state's change delivered and every piece redrawn; target under 2 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/OffscreenApplication.h"
#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Session/VelSession.h"

namespace {

namespace fs = std::filesystem;

// The three ".." parts climb from the gallery's fixtures folder before going down into
// tests/fixtures/catalog-min. The path is not normalised, so the gallery folder itself has to
// exist for it to resolve.
const fs::path catalogRoot =
    fs::path(DRAVIK_GALLERY_FIXTURES) / ".." / ".." / ".." / "tests" / "fixtures" / "catalog-min";

QApplication& windowApplication() {
    return benchapp::offscreenApplication("bench_demo_window", benchapp::Queue::own);
}

// Drops the callback it is given, so no change of the network path reaches the model while a
// benchmark is timing.
class QuietPath : public dravik::PathSource {
  public:
    void start(std::function<void(bool)>) override {}
};

// Reports a normal level and drops the callback, so the memory state of the machine running the
// benchmark cannot change what the window draws.
class QuietPressure : public dravik::PressureSource {
  public:
    void start(std::function<void()>) override {}
    Level level() const override { return Level::normal; }
};

// A run whose steps do no work. The step benchmark moves its RunState by hand with begin and
// finish, so the time measured is that of the window following the state, not of a step's work.
class StillRun : public vel::DemoRun {
  public:
    explicit StillRun(const vel::Scenario& scenario) : DemoRun(std::make_shared<vel::RunState>(scenario)) {}
    void perform(int) override {}
    vel::Verdict verify() const override { return {}; }
};

// The application model over the fixture catalog on a queue the benchmark drives.
struct WindowBench {
    WindowBench() {
        // Qt needs the application object before any widget exists, so it is made ahead of
        // everything else here.
        windowApplication();
        // The process id keeps two benchmark processes out of each other's folder. Within one
        // process the name repeats, which works because the destructor removes the folder before
        // the next fixture is made.
        folder = fs::temp_directory_path() / ("bench_demo_window-" + std::to_string(::getpid()));
        ::setenv("DRAVIK_HOME", (folder / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (folder / "core").c_str(), 1);
        // The same queue is made the shared one, passed to the session and passed to the model.
        // Work posted by any of them therefore waits until the benchmark calls runUntilIdle.
        queue = std::make_shared<quarn::ManualMainQueue>();
        quarn::MainQueue::setShared(queue);
        auto services = dravik::AppServices::standard();
        services.dataRoot = [root = folder] { return root / "data"; };
        services.homeFolder = [root = folder] { return root; };
        services.leasesFile = [root = folder] { return root / "leases.json"; };
        services.configureUpdater = [] {};
        services.updateTrack = [] { return ota::ReleaseTrack::publicTrack(); };
        services.startUpdater = [](std::function<bool()>, auto) {};
        services.runSync = [](vel::CatalogSync&) { return vel::CatalogSyncResult::upToDate(); };
        services.pathSource = [](quarn::MainQueue&) { return std::make_shared<QuietPath>(); };
        services.pressureSource = [](quarn::MainQueue&) { return std::make_shared<QuietPressure>(); };
        services.loadCatalog = [](const fs::path& root) { return vel::Catalog::load(root); };
        // The lambda refers to the queue object without owning it, so this fixture has to keep its
        // shared_ptr for as long as the model may make a session.
        services.makeSession = [&queue = *queue, root = folder](std::shared_ptr<const vel::Catalog> catalog) {
            vel::VelSession::Options options;
            options.runtime.port = 9;
            // A fixed machine, with memory figures of 32 GiB and 24 GiB, so that nothing derived
            // from the profile differs between the computers the benchmark runs on.
            options.measure = [] { return quarn::MacProfile::make("Test CPU", 8, 32LL << 30, 24LL << 30); };
            options.defaults = quarn::KeyValueStore::inMemory();
            options.stateFile = root / "state.json";
            return std::make_shared<vel::VelSession>(std::move(catalog), std::move(options), queue);
        };
        services.stopLeftovers = nullptr;
        services.makeRun = [](const vel::Scenario& scenario, const vel::RunContext&) {
            return std::make_shared<StillRun>(scenario);
        };
        // Memory, swap and disk figures are constants as well: 1 GiB used, no swap and 100 GB
        // available.
        services.memoryUsed = [] { return int64_t{1} << 30; };
        services.swapUsed = [] { return int64_t{0}; };
        services.availableSpace = [](const fs::path&) { return std::optional<int64_t>(100'000'000'000); };
        services.setGuardTripped = [](bool) {};
        services.serverRunning = [](vel::VelSession&) { return false; };
        services.preparer.refresh = [](vel::VelSession&) { return quarn::Task<void>::run([] {}); };
        services.preparer.textModels = [](vel::VelSession&, const vel::Scenario&) {
            return std::vector<std::string>{};
        };
        services.preparer.voiceModels = [](vel::VelSession&, const vel::Scenario&) {
            return std::vector<vel::VoiceModel>{};
        };
        // The services are moved from here, so every replacement has to be set above this line.
        // Draining the queue after adopt gets the work posted by it done before any timing starts.
        model = dravik::AppModel::create(std::move(services), *queue);
        model->adopt(catalogRoot);
        queue->runUntilIdle();
    }
    // The order matters: shutdown may post work, the drain runs it while the model still exists,
    // and the folder goes last, once the model has been released.
    ~WindowBench() {
        model->shutdown();
        queue->runUntilIdle();
        model.reset();
        fs::remove_all(folder);
    }

    fs::path folder;
    std::shared_ptr<quarn::ManualMainQueue> queue;
    std::shared_ptr<dravik::AppModel> model;
    // Kept in memory, so the window neither reads the user's saved settings nor leaves any behind.
    dravik::UserDefaults defaults{{}, quarn::KeyValueStore::inMemory()};
};

// The fixture is built once, outside the timing. The window is local to the loop body, so its
// destruction counts in each iteration along with its making and drawing.
void BM_DemoWindowFirstPaint(benchmark::State& state) {
    WindowBench bench;
    for (auto _ : state) {
        dravik::DemoWindow window(bench.model, "clinic-call", bench.defaults, {});
        window.show();
        bench.queue->runUntilIdle();
        QCoreApplication::processEvents();
        // grab renders the widget into a pixmap, which forces the layout and the painting to
        // happen here instead of at some later event.
        benchmark::DoNotOptimize(window.grab());
        if (window.isWaiting()) state.SkipWithError("the window has no run");
    }
}
BENCHMARK(BM_DemoWindowFirstPaint)->Unit(benchmark::kMillisecond);

// One window serves all iterations and is painted before the loop, so the cost of the first paint
// stays out of the figure.
void BM_DemoWindowStepChange(benchmark::State& state) {
    WindowBench bench;
    dravik::DemoWindow window(bench.model, "clinic-call", bench.defaults, {});
    window.show();
    bench.queue->runUntilIdle();
    QCoreApplication::processEvents();
    // The loop needs a run to drive, so a window without one ends the benchmark with an error
    // before the run is dereferenced.
    if (!window.run()) {
        state.SkipWithError("the window has no run");
        return;
    }
    auto& run = window.run()->state();
    int step = 0;
    for (auto _ : state) {
        // Steps are used in order and then start again. With three steps the loop plays 0, 1 and
        // 2, and the fourth iteration resets the run before playing 0, so that iteration also
        // carries the cost of the reset.
        if (step == run.stepCount()) {
            run.reset();
            step = 0;
        }
        run.begin(step);
        run.finish(step++);
        // Delivers the begin and finish notices that were posted to the queue. Without this the
        // repaint below could draw the state from before the step.
        bench.queue->runUntilIdle();
        // repaint draws at once, where update would only schedule a drawing for the event loop.
        window.repaint();
    }
}
BENCHMARK(BM_DemoWindowStepChange)->Unit(benchmark::kMicrosecond);

} // namespace
