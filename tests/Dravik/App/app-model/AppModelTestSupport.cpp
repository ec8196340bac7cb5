/*
 * Builds an application model whose surroundings are fakes, and drives it by hand from a test. The
 * services start from the standard set and have most entries replaced by closures over one shared
 * record, where a test sets answers and reads what was called. Work passes between pool workers
 * and a manual main queue, so a test starts the model, changes the record, and then settles or
 * waits for a condition before it checks anything. Helpers also build a signed catalog version
 * from the repository and install it in the test's data folder.
 */
#include "AppModelTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/WorkerPool.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Session/VelSession.h"
#include "common/ClosedPort.h"

namespace appmodeltest {

// The base class gets a real run state, so calls recorded on a fake run can still be read back
// through whats.
FakeRun::FakeRun(const vel::Scenario& scenario, quarn::MainQueue& queue)
    : DemoRun(std::make_shared<vel::RunState>(scenario, queue)) {}

quarn::OllamaLoaded loadedModel(std::string name, int64_t bytes) {
    quarn::OllamaLoaded loaded;
    loaded.name = std::move(name);
    loaded.sizeVRAM = bytes;
    return loaded;
}

// The variables belong to the whole process, so they are overwritten for the current test's
// folder, before any services are made.
void AppModelTest::SetUp() {
    data = dir / "data";
    core = dir / "core";
    ::setenv("DRAVIK_HOME", data.c_str(), 1);
    ::setenv("QUARNCORE_HOME", core.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    queue = std::make_shared<quarn::ManualMainQueue>();
    // Code that asks for the shared queue must land on the same manual queue, or its work would
    // never run under settle.
    quarn::MainQueue::setShared(queue);
}

void AppModelTest::TearDown() {
    // Subscriptions go before the model they observe. Settling afterwards lets work the model left
    // behind finish while the queue and the fakes still exist.
    subscriptions.clear();
    model.reset();
    settle();
    // The probe the model handed over asks the fakes for the override: a cycle through the fakes.
    fakes->probe = nullptr;
    fakes->becameActive = nullptr;
}

// The closures hold the fakes by shared pointer and mostly read them when called, so a test can
// change an answer after the model has started. The main queue is held by reference and must
// outlive the services.
dravik::AppServices AppModelTest::services() {
    auto fakes = this->fakes;
    auto& queue = *this->queue;
    auto services = dravik::AppServices::standard();
    services.bundleIdentifier = [fakes] { return fakes->bundleID; };
    services.appBuild = [fakes] { return fakes->build; };
    services.dataRoot = [root = data] { return root; };
    services.homeFolder = [home = dir.path()] { return home; };
    services.catalogKeys = [key = signer.publicKey()] { return std::vector<std::string>{key}; };
    services.catalogServer = [] { return std::string("http://127.0.0.1:9/"); };
    services.branchSlug = [] { return std::optional<std::string>(); };
    services.leasesFile = [file = core / "state" / "leases.json"] { return file; };
    services.leaseUnload = [](const std::vector<std::string>&) {};
    // Configuring and starting both write to the same list, which lets a test check their order as
    // well as their number.
    services.configureUpdater = [fakes] {
        ++fakes->configureCalls;
        fakes->order.push_back("configure");
    };
    services.updateTrack = [] { return ota::ReleaseTrack::publicTrack(); };
    services.startUpdater = [fakes](std::function<bool()> probe, auto) {
        fakes->probe = std::move(probe);
        fakes->order.push_back("start");
    };
    services.busyOverride = [fakes] { return fakes->busyOverride; };
    // Nothing real is observed, so the subscription is empty; a test calls the stored callback to
    // play the application becoming active.
    services.activation = [fakes](std::function<void()> becameActive) {
        fakes->becameActive = std::move(becameActive);
        return quarn::Subscription();
    };

    // The standard loader is copied out before its entry is replaced, and serves whenever a test
    // has set no loader of its own.
    auto realLoad = services.loadCatalog;
    services.loadCatalog = [fakes, realLoad](const fs::path& root) {
        if (fakes->loadCatalog) return fakes->loadCatalog(root);
        return realLoad(root);
    };
    services.problems = [fakes](const vel::Catalog&) { return fakes->problems; };
    services.makeSession = [fakes, &queue,
                            state = data / "state.json"](std::shared_ptr<const vel::Catalog> catalog) {
        ++fakes->sessionsMade;
        // One closed port serves the sessions of the whole test process, so a session's runtime
        // finds no server that happens to run on the machine.
        static quarntest::ClosedPort closed;
        vel::VelSession::Options options;
        options.runtime.port = closed.port();
        options.measure = [] {
            // A fixed machine keeps plans the same on any host: 64LL << 30 is 68,719,476,736 bytes
            // of memory, and 48LL << 30 is 51,539,607,552.
            auto profile = quarn::MacProfile::make("Apple M4 Pro", 20, 64LL << 30, 48LL << 30);
            profile.freeDiskBytes = 10'000'000'000'000;
            return profile;
        };
        options.availableMemory = [] { return int64_t{64'000'000'000}; };
        // Settings stay in memory, so one session's choices do not reach the next or the user's
        // own.
        options.defaults = quarn::KeyValueStore::inMemory();
        options.stateFile = state;
        options.orphanGrace = std::chrono::milliseconds(100);
        return std::make_shared<vel::VelSession>(std::move(catalog), std::move(options), queue);
    };
    // The session's construction ends the leftovers itself: sessions come at once.
    services.stopLeftovers = nullptr;
    services.makeRun = [fakes, &queue](const vel::Scenario& scenario, const vel::RunContext&) {
        ++fakes->runsMade;
        return std::make_shared<FakeRun>(scenario, queue);
    };
    services.runSync = [fakes](vel::CatalogSync&) {
        ++fakes->syncs;
        std::function<vel::CatalogSyncResult()> sync;
        {
            // Only the copy is made under the lock. The function runs after the lock is released,
            // so it may block or take the same lock without a deadlock.
            std::lock_guard lock(fakes->mutex);
            sync = fakes->sync;
        }
        return sync ? sync() : vel::CatalogSyncResult::upToDate();
    };
    services.pathSource = [fakes](quarn::MainQueue&) { return fakes->path; };
    services.pressureSource = [fakes](quarn::MainQueue&) { return fakes->pressure; };

    services.memoryUsed = [fakes] { return fakes->used.load(); };
    services.memoryAvailable = [fakes] { return fakes->available.load(); };
    services.swapUsed = [fakes] { return fakes->swap.load(); };
    services.availableSpace = [fakes](const fs::path&) {
        std::lock_guard lock(fakes->mutex);
        return fakes->freeSpace;
    };
    services.setGuardTripped = [fakes](bool tripped) {
        std::lock_guard lock(fakes->mutex);
        fakes->guard.push_back(tripped);
    };
    services.serverRunning = [fakes](vel::VelSession&) { return fakes->serverRunning; };
    // The answer is copied when the reader is made, so a later change shows only in the next
    // reader. No value makes the reader throw, while an empty list means that no model is loaded.
    services.loadedReader = [fakes](vel::VelSession&) {
        std::optional<std::vector<quarn::OllamaLoaded>> loaded;
        {
            std::lock_guard lock(fakes->mutex);
            loaded = fakes->loaded;
        }
        return [loaded](const quarn::CancelToken&) {
            if (!loaded) throw std::runtime_error("api/ps failed");
            return *loaded;
        };
    };
    services.stopServer = [fakes](vel::VelSession&) { ++fakes->stopServerCalls; };

    services.beforeVoice = [] { return std::function<void()>(); };
    services.loadVoice = [fakes](vel::VoiceModel model, const quarn::CancelToken&) {
        std::lock_guard lock(fakes->mutex);
        fakes->voiceModelsLoaded.push_back(model);
    };
    services.warmUpDocuments = [fakes] {
        ++fakes->documentWarmUps;
        return 0.25;
    };

    auto& preparer = services.preparer;
    preparer.makeRoom = [fakes](vel::VelSession&, std::vector<std::string> keep, int64_t extraBytes,
                                std::function<int64_t()> available,
                                std::function<std::set<std::string>()> protectedModels) {
        // Both closures are asked during the call, so the record holds the values of that moment
        // and not those of a later task.
        fakes->rooms.push_back({std::move(keep), extraBytes, available(), protectedModels()});
        return quarn::Task<void>::run([] {});
    };
    // Scenario ids stand in for model names: scenarios "a" and "b" give "a", "b" and "embed", and
    // an empty list still gives "embed".
    preparer.neededModels = [](vel::VelSession&, const std::vector<vel::Scenario>& scenarios) {
        std::set<std::string> models{"embed"};
        for (const auto& scenario : scenarios)
            models.insert(scenario.id);
        return models;
    };
    preparer.warmUp = [fakes](vel::VelSession&, const std::string& model) {
        fakes->warmed.push_back(model);
        // The duration is captured at the call; changing it afterwards does not affect a warm-up
        // already handed out. It may also be empty.
        return quarn::Task<std::optional<double>>::run([seconds = fakes->warmSeconds] { return seconds; });
    };
    preparer.prepareAll = [fakes](vel::VelSession&, std::vector<vel::Scenario> scenarios) {
        fakes->prepared.push_back(std::move(scenarios));
        return quarn::Task<void>::run([] {});
    };
    preparer.cancel = [fakes](vel::VelSession&) { ++fakes->cancelCalls; };
    preparer.busy = [fakes](vel::VelSession&) { return fakes->preparerBusy; };
    preparer.installedModels = [fakes](vel::VelSession&) { return fakes->installed; };
    // A scenario without an entry gets the default text models, whereas voiceModels below answers
    // such a scenario with an empty list.
    preparer.textModels = [fakes](vel::VelSession&, const vel::Scenario& scenario) {
        auto found = fakes->textModels.find(scenario.id);
        return found != fakes->textModels.end() ? found->second : fakes->defaultTextModels;
    };
    preparer.voiceModels = [fakes](vel::VelSession&, const vel::Scenario& scenario) {
        auto found = fakes->voiceModels.find(scenario.id);
        return found != fakes->voiceModels.end() ? found->second : std::vector<vel::VoiceModel>{};
    };
    preparer.refresh = [fakes](vel::VelSession&) {
        ++fakes->refreshCalls;
        return quarn::Task<void>::run([] {});
    };
    return services;
}

// Settles before returning, so a test begins after the start-up work and its first deliveries.
std::shared_ptr<dravik::AppModel> AppModelTest::start() {
    model = dravik::AppModel::create(services(), *queue);
    settle();
    return model;
}

void AppModelTest::settle() {
    // Quiet is nothing due on the queue and no background work running, turn after turn: a monitor pass or
    // a synchronisation on a slow machine takes longer than any fixed spell, so the wait is for the quiet
    // itself, however long it takes. The limit only ends a test whose work never ends.
    auto& pool = quarn::WorkerPool::shared();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Twenty quiet turns in a row are needed, and any work sets the count back to zero. With a
    // sleep of 2 ms a turn, that is at least 40 ms of quiet.
    int quiet = 0;
    while (quiet < 20) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the main queue and the workers never fell quiet";
            return;
        }
        // When the queue had work the pool is not asked at all, since the turn already counts as
        // busy.
        if (queue->runUntilIdle() > 0 || !pool.waitIdle(std::chrono::milliseconds(2))) {
            quiet = 0;
            continue;
        }
        ++quiet;
        // Threads outside the pool (a stand-in server, a path source) get their turn too.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Returns as soon as the condition holds, or false after about 20 seconds, so callers must check
// the result. The condition runs again on every pass and may itself push things forward, such as
// advancing the queue.
bool AppModelTest::runUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        queue->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

quarntest::CatalogVersion
AppModelTest::catalogVersion(const std::string& version,
                             const std::function<void(nlohmann::json&)>& edit) const {
    const fs::path source = fs::path(QUARN_SOURCE_DIR) / "catalog";
    quarntest::CatalogVersion result;
    result.version = version;
    auto packages = nlohmann::json::parse(quarntest::readFile(source / "packages.json"));
    // The edit comes before the text is written out, so the manifest made from this version covers
    // the edited packages.
    if (edit) edit(packages);
    result.files.emplace_back("packages.json", packages.dump(2));
    for (const char* folder : {"scenarios", "samples", "content"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
            if (!entry.is_regular_file()) continue;
            // Names are relative to the catalog folder with forward slashes: a file "a.json" in
            // "scenarios" becomes "scenarios/a.json".
            result.files.emplace_back(fs::relative(entry.path(), source).generic_string(),
                                      quarntest::readFile(entry.path()));
        }
    }
    return result;
}

void AppModelTest::install(const quarntest::CatalogVersion& version) {
    vel::CatalogStore store(data / "Catalog", {signer.publicKey()}, 1'000'000);
    auto contents = version.byDigest();
    // The store asks for files by digest, and the map answers in place of a server. An unknown
    // digest throws, as a failed download would.
    store.install(signer.sign(version.manifest()), std::nullopt, [contents](const std::string& digest) {
        auto found = contents.find(digest);
        if (found == contents.end()) throw std::runtime_error("no such file");
        return found->second;
    });
}

std::vector<std::string> AppModelTest::whats(const vel::DemoRun& run) const {
    std::vector<std::string> result;
    for (const auto& call : run.state().calls().get())
        result.push_back(call.what);
    return result;
}

} // namespace appmodeltest
