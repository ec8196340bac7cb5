/*
 * Builds a complete application model for window tests inside one temporary folder. The `Model`
 * fixture signs a small catalog with its own key, hands the same key to the application through
 * `services()`, and lets `start()` create the model from those services. A test that wants a
 * session from the beginning calls `install()` before `start()`; one that starts without a catalog
 * can install later and have the model adopt it. Some service lambdas point back at the fixture,
 * so it has to stay in place for as long as the model runs.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Dravik/Model/App/AppModel.h"
#include "GuiSupport.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Session/VelSession.h"
#include "common/ClosedPort.h"
#include "common/SignedCatalog.h"

namespace guitest {

namespace fs = std::filesystem;

// A run that does nothing, so that windows can open scenarios without engines.
class IdleRun : public vel::DemoRun {
  public:
    // The state is tied to the caller's queue, so a window can watch this run like a real one
    // although its steps leave the state as it began.
    IdleRun(const vel::Scenario& scenario, quarn::MainQueue& queue)
        : DemoRun(std::make_shared<vel::RunState>(scenario, queue)) {}
    void perform(int) override {}
    vel::Verdict verify() const override { return {}; }
    void stop() override {}
};

// Binary mode keeps the bytes as they are on disk, since they become the contents of a signed
// catalog. A file that can't be opened gives an empty string, which for packages.json makes the
// JSON parser throw.
inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The application model on the shared queue, in a data folder of its own, with every outside service
// replaced: no network, no model server, no updater. The catalog, when installed, is the small fixture
// catalog signed by the test's own key.
struct Model : WithApplication {
    // The variables are set before `start()`, so whatever the model reads from them leads into
    // this fixture's folder. They belong to the whole process and stay set until the next fixture
    // overwrites them.
    Model() {
        data = folder / "data";
        ::setenv("DRAVIK_HOME", data.c_str(), 1);
        ::setenv("QUARNCORE_HOME", (folder / "core").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }
    // The model is null when a test never called `start()`. Shutdown runs here because the folder,
    // the signer and the readiness map still exist; members are destroyed after this body.
    ~Model() {
        if (model) model->shutdown();
    }

    // The fixture catalog with `edit` applied to its packages.
    quarntest::CatalogVersion
    fixtureCatalog(const std::function<void(nlohmann::json&)>& edit = nullptr) const {
        const fs::path source = fs::path(QUARN_SOURCE_DIR) / "tests" / "fixtures" / "catalog-min";
        quarntest::CatalogVersion version;
        version.version = "test-1";
        // The packages are written out again even without an edit, so the manifest covers the text
        // that `dump(2)` gives and not the layout of the file on disk.
        auto packages = nlohmann::json::parse(readText(source / "packages.json"));
        if (edit) edit(packages);
        version.files.emplace_back("packages.json", packages.dump(2));
        // Paths are kept relative to the fixture's root with forward slashes: a file b.txt in the
        // folder content is entered as "content/b.txt". A missing area folder makes the iterator
        // throw.
        for (const char* area : {"scenarios", "samples", "content"}) {
            for (const auto& entry : fs::recursive_directory_iterator(source / area)) {
                if (entry.is_regular_file())
                    version.files.emplace_back(fs::relative(entry.path(), source).generic_string(),
                                               readText(entry.path()));
            }
        }
        return version;
    }

    void install(const quarntest::CatalogVersion& version) {
        // Opens the folder that the model looks in, with the public half of the key that signs the
        // manifest below.
        vel::CatalogStore store(data / "Catalog", {signer.publicKey()}, 1'000'000);
        auto contents = version.byDigest();
        // The store asks for each file by its digest. `at` throws for a digest the version lacks
        // instead of handing over empty text.
        store.install(signer.sign(version.manifest()), std::nullopt,
                      [contents](const std::string& digest) { return contents.at(digest); });
    }

    // Starts from the standard services and replaces them one by one, so a service not named here
    // keeps its standard behaviour. A new one that reaches outside the process needs its own
    // replacement here.
    dravik::AppServices services() {
        auto services = dravik::AppServices::standard();
        services.bundleIdentifier = [] { return std::optional<std::string>("com.quarn.dravik"); };
        services.appBuild = [] { return std::string("120"); };
        services.dataRoot = [root = data] { return root; };
        services.homeFolder = [home = folder.path()] { return home; };
        services.catalogKeys = [key = signer.publicKey()] { return std::vector<std::string>{key}; };
        services.catalogServer = [] { return std::string("http://127.0.0.1:9/"); };
        services.branchSlug = [] { return std::optional<std::string>(); };
        services.leasesFile = [file = folder / "core" / "leases.json"] { return file; };
        services.leaseUnload = [](const std::vector<std::string>&) {};
        services.configureUpdater = [] {};
        services.startUpdater = [](std::function<bool()>, auto) {};
        services.busyOverride = [] { return false; };
        services.activation = nullptr;
        // The static port object is made with the first session and lives until the program ends,
        // so it outlasts the sessions that were given its number. State goes to this fixture's
        // folder and defaults stay in memory, which keeps one test's session from seeing
        // another's.
        services.makeSession = [state = data / "state.json"](std::shared_ptr<const vel::Catalog> catalog) {
            static quarntest::ClosedPort closed;
            vel::VelSession::Options options;
            options.runtime.port = closed.port();
            // Fixed figures keep the results the same on every machine. The units differ: 32LL <<
            // 30 is 34,359,738,368 bytes, while the available memory below is a decimal
            // 32,000,000,000. The LL suffix is needed because the shift would overflow an int.
            options.measure = [] { return quarn::MacProfile::make("Test CPU", 8, 32LL << 30, 24LL << 30); };
            options.availableMemory = [] { return int64_t{32'000'000'000}; };
            options.defaults = quarn::KeyValueStore::inMemory();
            options.stateFile = state;
            return std::make_shared<vel::VelSession>(std::move(catalog), std::move(options),
                                                     quarn::MainQueue::shared());
        };
        // The session's construction ends the leftovers itself: sessions come at once.
        services.stopLeftovers = nullptr;
        services.makeRun = [](const vel::Scenario& scenario, const vel::RunContext&) {
            return std::make_shared<IdleRun>(scenario, quarn::MainQueue::shared());
        };
        // The sync reports no news, so a catalog changes just when a test installs or adopts one.
        services.runSync = [](vel::CatalogSync&) { return vel::CatalogSyncResult::upToDate(); };
        services.memoryUsed = [] { return int64_t{1} << 30; };
        services.memoryAvailable = [] { return int64_t{16} << 30; };
        services.swapUsed = [] { return int64_t{0}; };
        services.availableSpace = [](const fs::path&) { return std::optional<int64_t>(int64_t{500} << 30); };
        services.setGuardTripped = [](bool) {};
        services.serverRunning = [](vel::VelSession&) { return false; };
        services.stopServer = [this](vel::VelSession&) { ++serverStops; };
        auto& preparer = services.preparer;
        preparer.refresh = [](vel::VelSession&) { return quarn::Task<void>::run([] {}); };
        preparer.busy = [](vel::VelSession&) { return false; };
        // Looked up at the time of the call, so a test may fill or change `readiness` after
        // `start()`. A scenario without an entry needs preparation, with an empty list of reasons.
        preparer.readiness = [this](vel::VelSession&, const vel::Scenario& scenario) {
            auto found = readiness.find(scenario.id);
            return found != readiness.end() ? found->second : vel::ScenarioReadiness::needsPreparation({});
        };
        return services;
    }

    // The model is kept here for the destructor's shutdown as well as returned.
    std::shared_ptr<dravik::AppModel> start() {
        model = dravik::AppModel::create(services(), quarn::MainQueue::shared());
        return model;
    }

    // Declared before `model` and so destroyed after it: the fixture lets go of the model while
    // its folder is still on disk.
    quarntest::TempDir folder;
    fs::path data;
    quarntest::CatalogSigner signer;
    // Keyed by scenario id.
    std::map<std::string, vel::ScenarioReadiness> readiness;
    int serverStops = 0;
    std::shared_ptr<dravik::AppModel> model;
};

} // namespace guitest
