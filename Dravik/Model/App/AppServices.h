#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dravik/Model/App/MemoryPressureSource.h"
#include "OTAUpdate/ReleaseTrack.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Lease/LocalModelLease.h"
#include "QuarnAI/Ollama/OllamaLoaded.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subscription.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Store/CatalogSyncResult.h"
#include "VelCore/Prepare/ResourceID.h"
#include "VelCore/Prepare/ScenarioReadiness.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Voice/VoiceModel.h"

namespace vel {
class CatalogSync;
class VelSession;
} // namespace vel

namespace dravik {

// Where `online` comes from: PathMonitor by default. Main thread.
class PathSource {
  public:
    virtual ~PathSource() = default;
    // `onChange` hears the online flag on the main queue until the source is destroyed.
    virtual void start(std::function<void(bool online)> onChange) = 0;
};

// Where memory-pressure events come from: MemoryPressureSource by default. Main thread.
class PressureSource {
  public:
    using Level = MemoryPressureSource::Level;
    virtual ~PressureSource() = default;
    // `onEvent` runs on the main queue for every event until the source is destroyed.
    virtual void start(std::function<void()> onEvent) = 0;
    // The level of the last event.
    virtual Level level() const = 0;
};

// The preparer's operations the model calls, behind one seam so that tests can count them.
struct PreparerServices {
    using Models = std::vector<std::string>;
    // Unloads loaded models that are neither kept nor protected unless `available()` covers the extra
    // bytes, the kept models' sizes and a margin.
    std::function<quarn::Task<void>(vel::VelSession&, Models keep, int64_t extraBytes,
                                    std::function<int64_t()> available,
                                    std::function<std::set<std::string>()> protectedModels)>
        makeRoom;
    // The plan's embedding model and the local text models of the scenarios (image generation adds none).
    std::function<std::set<std::string>(vel::VelSession&, const std::vector<vel::Scenario>&)> neededModels;
    // Loads a model into the server's memory: the seconds it took, none when it failed.
    std::function<quarn::Task<std::optional<double>>(vel::VelSession&, const std::string& model)> warmUp;
    // Prepares what the scenarios still need, in order; the task ends when the preparation does.
    std::function<quarn::Task<void>(vel::VelSession&, std::vector<vel::Scenario>)> prepareAll;
    std::function<void(vel::VelSession&)> cancel;
    // Read-only questions to the session's preparer.
    std::function<bool(vel::VelSession&)> busy;
    std::function<std::set<std::string>(vel::VelSession&)> installedModels;
    std::function<vel::ScenarioReadiness(vel::VelSession&, const vel::Scenario&)> readiness;
    // The local text models the scenario needs, in first-use order, and its installed voice models.
    std::function<Models(vel::VelSession&, const vel::Scenario&)> textModels;
    std::function<std::vector<vel::VoiceModel>(vel::VelSession&, const vel::Scenario&)> voiceModels;
    // The one-time refresh (moves older folders, starts the managed server, re-reads the models).
    std::function<quarn::Task<void>(vel::VelSession&)> refresh;

    static PreparerServices standard();
};

// Everything outside the model that it talks to; `standard()` holds the real ones. Tests replace members
// with fakes; the test hooks (a separate library, only in builds with them) replace a few more.
struct AppServices {
    // The main bundle's identifier; none when it has none.
    std::function<std::optional<std::string>()> bundleIdentifier;
    // AppInfo::build.
    std::function<std::string()> appBuild;
    // The data folder (its "Catalog" folder holds the installed catalog) and the user's home folder.
    std::function<std::filesystem::path()> dataRoot;
    std::function<std::filesystem::path()> homeFolder;
    // Ed25519 public keys (32 raw bytes each) the catalog must be signed with.
    std::function<std::vector<std::string>()> catalogKeys;
    // The catalog server's base address.
    std::function<std::string()> catalogServer;
    // The build's branch slug (BuildOrigin).
    std::function<std::optional<std::string>()> branchSlug;

    // The lease file and the lease's unload action.
    std::function<std::filesystem::path()> leasesFile;
    quarn::LocalModelLease::Unload leaseUnload;

    // UpdateConfiguration::setCurrent(dravik): before anything reads the updater's configuration.
    std::function<void()> configureUpdater;
    // The checker's release track.
    std::function<ota::ReleaseTrack()> updateTrack;
    // Gives UpdateChecker::shared() the busy probe (and the activation source when there is one), then
    // starts it.
    std::function<void(std::function<bool()> busyProbe,
                       std::function<quarn::Subscription(std::function<void()>)> activation)>
        startUpdater;
    // UpdateChecker::busyOverride.
    std::function<bool()> busyOverride;
    // Calls its argument whenever the application becomes active, until the subscription ends; empty for
    // a program without windows.
    std::function<quarn::Subscription(std::function<void()> becameActive)> activation;

    // Catalog loading and checking, the session, runs.
    std::function<vel::Catalog(const std::filesystem::path&)> loadCatalog;
    std::function<std::vector<std::string>(const vel::Catalog&)> problems;
    std::function<std::shared_ptr<vel::VelSession>(std::shared_ptr<const vel::Catalog>)> makeSession;
    // Ends the servers and voice tools an earlier run left behind; blocking (seconds), so it runs on a task
    // before `makeSession`. Empty: `makeSession` does it itself.
    std::function<void()> stopLeftovers;
    std::function<std::shared_ptr<vel::DemoRun>(const vel::Scenario&, const vel::RunContext&)> makeRun;
    // One synchronisation; runs on a task.
    std::function<vel::CatalogSyncResult(vel::CatalogSync&)> runSync;

    // Sources of the online flag and of memory pressure, made on the main thread.
    std::function<std::shared_ptr<PathSource>(quarn::MainQueue&)> pathSource;
    std::function<std::shared_ptr<PressureSource>(quarn::MainQueue&)> pressureSource;

    // Figures; the monitor reads them on a task.
    std::function<int64_t()> memoryUsed;
    std::function<int64_t()> memoryAvailable;
    std::function<int64_t()> swapUsed;
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableSpace;
    // MemoryGuard::setTripped.
    std::function<void(bool)> setGuardTripped;
    // Whether the session's runtime runs its server (main thread), and the server's loaded models (a task).
    std::function<bool(vel::VelSession&)> serverRunning;
    std::function<std::function<std::vector<quarn::OllamaLoaded>(const quarn::CancelToken&)>(
        vel::VelSession&)>
        loadedReader;
    // Stops the server this application started.
    std::function<void(vel::VelSession&)> stopServer;

    // Warm-up helpers, blocking, on tasks: NeuralVoice's pre-voice hook (empty when none is set), the
    // voice worker's load, the document-recognition warm-up (its seconds).
    std::function<std::function<void()>()> beforeVoice;
    std::function<void(vel::VoiceModel, const quarn::CancelToken&)> loadVoice;
    std::function<double()> warmUpDocuments;
    // The engine label of a local model's engine.
    std::function<quarn::EngineLabel(vel::VelSession&, const std::string& model)> localEngineLabel;

    PreparerServices preparer;

    static AppServices standard();

    // Replaces members of `services` before the model is made; set by the test hooks' library in builds
    // with hooks, empty otherwise.
    static std::function<void(AppServices&)>& adjustment();
};

} // namespace dravik
