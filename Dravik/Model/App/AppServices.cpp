/*
 * Binds the model's outward calls to the real application, catalog, updater, Ollama and voice
 * code, as small closures held in two structs of functions. Filling the structs does almost no
 * work, since each closure asks its source when it is called. Session operations take the session
 * as an argument instead of keeping one, so the same set serves whichever session the model holds.
 * Two adapters put the system's network and memory-pressure monitors behind the interfaces that
 * tests can replace. The adjustment hook runs last, over the finished set.
 */
#include "Dravik/Model/App/AppServices.h"

#include "Dravik/Model/App/PathMonitor.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/UpdateChecker.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/MemoryInfo.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"
#include "VelCore/Catalog/Store/CatalogSync.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/BuildOrigin.h"
#include "VelCore/Run/Swap.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "VelCore/Session/VelSession.h"
#include "VelCore/Voice/DocumentWarmUp.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace dravik {

namespace {

// Owns its monitor by value, so releasing the last pointer to the source destroys the monitor with
// it. The callback's lifetime is tied to that.
class SystemPath : public PathSource {
  public:
    explicit SystemPath(quarn::MainQueue& queue) : monitor_(queue) {}
    void start(std::function<void(bool)> onChange) override { monitor_.start(std::move(onChange)); }

  private:
    PathMonitor monitor_;
};

class SystemPressure : public PressureSource {
  public:
    explicit SystemPressure(quarn::MainQueue& queue) : source_(queue) {}
    void start(std::function<void()> onEvent) override {
        // The interface's callback takes no level, so the event's own is dropped here. A listener
        // that needs it asks `level()`, which reads the same source.
        source_.start([onEvent = std::move(onEvent)](Level) { onEvent(); });
    }
    Level level() const override { return source_.level(); }

  private:
    MemoryPressureSource source_;
};

} // namespace

PreparerServices PreparerServices::standard() {
    PreparerServices services;
    // `available` and `protectedModels` are handed on as functions, not as values, so the preparer
    // can ask at the moment it decides instead of relying on figures from when the call was made.
    services.makeRoom = [](vel::VelSession& session, PreparerServices::Models keep, int64_t extraBytes,
                           std::function<int64_t()> available,
                           std::function<std::set<std::string>()> protectedModels) {
        return session.preparer().makeRoom(std::move(keep), extraBytes, std::move(available),
                                           std::move(protectedModels));
    };
    services.neededModels = [](vel::VelSession& session, const std::vector<vel::Scenario>& scenarios) {
        return vel::Preparer::neededModels(scenarios, session.plan(), session.catalog());
    };
    services.warmUp = [](vel::VelSession& session, const std::string& model) {
        return session.preparer().warmUp(model);
    };
    services.prepareAll = [](vel::VelSession& session, std::vector<vel::Scenario> scenarios) {
        return session.preparer().prepareAll(std::move(scenarios));
    };
    services.cancel = [](vel::VelSession& session) { session.preparer().cancel(); };
    // A snapshot of an observable: the answer holds for the moment of the call, and later changes
    // are not reported through this seam. `installedModels` works the same way.
    services.busy = [](vel::VelSession& session) { return session.preparer().busy().get(); };
    services.installedModels = [](vel::VelSession& session) {
        return session.preparer().installedModels().get();
    };
    services.readiness = [](vel::VelSession& session, const vel::Scenario& scenario) {
        return session.preparer().readiness(scenario);
    };
    // Unlike `neededModels`, this also passes the hub's `appleAvailable()`, so the answer may
    // differ between two calls with the same scenario, plan and catalog.
    services.textModels = [](vel::VelSession& session, const vel::Scenario& scenario) {
        return vel::Preparer::textModels(scenario, session.plan(), session.catalog(),
                                         session.hub()->appleAvailable());
    };
    // The session goes unused: the parameter only keeps the shape of the other operations, and a
    // fake may need it.
    services.voiceModels = [](vel::VelSession&, const vel::Scenario& scenario) {
        return vel::Preparer::voiceModels(scenario);
    };
    services.refresh = [](vel::VelSession& session) { return session.preparer().refresh(); };
    return services;
}

AppServices AppServices::standard() {
    AppServices services;
    services.bundleIdentifier = []() -> std::optional<std::string> {
        auto info = ota::BundleInfo::mainInfo();
        auto found = info.find("CFBundleIdentifier");
        // A missing key, a value that is not a string and, below, an empty string all give none,
        // so a caller has one case to handle. The type is checked before the conversion.
        if (found == info.end() || !found->is_string()) return std::nullopt;
        auto identifier = found->get<std::string>();
        if (identifier.empty()) return std::nullopt;
        return identifier;
    };
    services.appBuild = [] { return ota::AppInfo::build(); };
    services.dataRoot = [] { return vel::AppPaths::root(); };
    services.homeFolder = [] { return quarn::userHomeFolder(); };
    services.catalogKeys = [] { return vel::CatalogSettings::trustedKeys(); };
    services.catalogServer = [] { return vel::CatalogSettings::serverBase(); };
    services.branchSlug = [] { return vel::BuildOrigin::branchSlug(); };

    services.leasesFile = [] { return quarn::CoreStore::leasesFile(); };
    // Called while the struct is filled, unlike its neighbours: what is stored is the action that
    // `unloadFromOllama()` returns.
    services.leaseUnload = quarn::LocalModelLease::unloadFromOllama();

    services.configureUpdater = [] {
        ota::UpdateConfiguration::setCurrent(ota::UpdateConfiguration::dravik());
    };
    services.updateTrack = [] { return ota::UpdateChecker::shared().track().get(); };
    services.startUpdater = [](std::function<bool()> probe,
                               std::function<quarn::Subscription(std::function<void()>)> activation) {
        auto& checker = ota::UpdateChecker::shared();
        // The probe and the activation source are set before `start()`, so the checker has both
        // from its first moment. An empty `activation`, as this function leaves it, skips the
        // second call.
        checker.setBusyProbe(std::move(probe));
        if (activation) checker.setActivationSource(std::move(activation));
        checker.start();
    };
    services.busyOverride = [] { return ota::UpdateChecker::busyOverride; };

    services.loadCatalog = [](const std::filesystem::path& root) { return vel::Catalog::load(root); };
    services.problems = [](const vel::Catalog& catalog) { return catalog.validate(); };
    services.makeSession = [](std::shared_ptr<const vel::Catalog> catalog) {
        vel::VelSession::Options options;
        // Ending leftovers can block for seconds, so making a session does not do it here. The
        // separate `stopLeftovers` service does, and has to run before this one.
        options.stopLeftovers = false;
        return std::make_shared<vel::VelSession>(std::move(catalog), std::move(options));
    };
    services.stopLeftovers = [] { vel::VelSession::stopLeftovers(); };
    services.makeRun = [](const vel::Scenario& scenario, const vel::RunContext& context) {
        return vel::DemoRunFactory::make(scenario, context);
    };
    services.runSync = [](vel::CatalogSync& sync) { return sync.run(); };

    services.pathSource = [](quarn::MainQueue& queue) { return std::make_shared<SystemPath>(queue); };
    services.pressureSource = [](quarn::MainQueue& queue) { return std::make_shared<SystemPressure>(queue); };

    services.memoryUsed = [] { return quarn::MemoryInfo::used(); };
    services.memoryAvailable = [] { return quarn::MemoryInfo::available(); };
    services.swapUsed = [] { return vel::Swap::usedBytes(); };
    services.availableSpace = [](const std::filesystem::path& folder) {
        return quarn::Downloader::availableSpace(folder);
    };
    services.setGuardTripped = [](bool tripped) { quarn::MemoryGuard::setTripped(tripped); };
    services.serverRunning = [](vel::VelSession& session) { return session.runtime().isRunning(); };
    services.loadedReader = [](vel::VelSession& session) {
        // Two steps for two threads: the session is touched only while the reader is made, and the
        // reader keeps its own `client`. It can then run on a task without reaching back into the
        // session.
        return [client = session.hub()->client()](const quarn::CancelToken& token) {
            return client.loaded(token);
        };
    };
    services.stopServer = [](vel::VelSession& session) { session.shutdown(); };

    // Returns the hook without running it. The caller has to test it for empty and then call it.
    services.beforeVoice = [] { return vel::NeuralVoice::makeRoom(); };
    services.loadVoice = [](vel::VoiceModel model, const quarn::CancelToken& token) {
        vel::VoiceWorker::shared().preload(model, token);
    };
    services.warmUpDocuments = [] { return vel::warmDocuments(); };
    services.localEngineLabel = [](vel::VelSession& session, const std::string& model) {
        return session.hub()->localEngine(model)->label();
    };

    services.preparer = PreparerServices::standard();
    // Comes after every other assignment, since a later one would overwrite the hook's
    // replacement. A hook that replaces only `preparer.busy`, for example, leaves the rest of the
    // set as filled above. An empty hook is skipped.
    if (auto& adjust = adjustment()) adjust(services);
    return services;
}

// The static lives inside the function, so it exists from the first call, even one made by another
// library's static initialiser. Assigning through the reference installs the hook; sets that
// `standard()` has already returned stay as they are.
std::function<void(AppServices&)>& AppServices::adjustment() {
    static std::function<void(AppServices&)> adjust;
    return adjust;
}

} // namespace dravik
