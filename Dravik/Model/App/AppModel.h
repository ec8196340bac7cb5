#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Dravik/Model/App/AppServices.h"
#include "Dravik/Model/Shell/SidebarItem.h"
#include "QuarnAI/Lease/LocalModelLease.h"
#include "QuarnAI/Ollama/OllamaLoaded.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Subscription.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Prepare/ResourceID.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Session/VelSession.h"

namespace vel {
class CatalogSync;
}

namespace dravik {

// The one application model every window reads: the session built from the installed catalog, the runs
// of the open scenarios, the network and memory figures, this process's local-model lease, and the
// wiring into the self-updater. Confined to the main thread of its queue (checked); observers hear of
// changes there. Fields of comparable types notify only on change; `session`, `runs` and `pressure` on
// every assignment. Lives in a shared_ptr (`create`): its hooks, handlers and tasks hold it weakly.
class AppModel : public std::enable_shared_from_this<AppModel> {
    struct Token {
        explicit Token() = default;
    };

  public:
    using Runs = std::map<std::string, std::shared_ptr<vel::DemoRun>>;

    // Free space on the home volume below this trips the memory guard.
    static constexpr int64_t minimumFreeDiskBytes = 8'000'000'000;
    // Room asked for before a picture is drawn.
    static constexpr int64_t drawingBytes = 7'670'000'000;
    static constexpr double monitorInterval = 3.0;
    static constexpr double syncInterval = 3600.0;
    static constexpr std::string_view appName = "Dravik";

    // Makes the model and runs the start-up. On the main thread of `queue`.
    static std::shared_ptr<AppModel> create(AppServices services = AppServices::standard(),
                                            quarn::MainQueue& queue = quarn::MainQueue::shared());
    AppModel(Token, AppServices services, quarn::MainQueue& queue);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Observed fields, in the design's order.
    const quarn::Observable<std::shared_ptr<vel::VelSession>>& session() const { return session_; }
    const quarn::Observable<std::optional<std::string>>& loadError() const { return loadError_; }
    static constexpr std::string_view dataFolderUnusable = "데이터 폴더를 쓸 수 없어요 — ";
    // Why the data folder's installed catalog was not used, while no good one has been adopted since: the
    // window says so instead of waiting for a catalog.
    const quarn::Observable<std::optional<vel::CatalogStore::Refusal>>& catalogRefusal() const {
        return catalogRefusal_;
    }
    // Written by the views (home page, package page, launch options); equal writes are silent.
    quarn::Observable<std::optional<SidebarItem>>& selection() { return selection_; }
    const quarn::Observable<Runs>& runs() const { return runs_; }
    const quarn::Observable<bool>& online() const { return online_; }
    const quarn::Observable<int64_t>& memoryUsed() const { return memoryUsed_; }
    const quarn::Observable<int64_t>& swapUsed() const { return swapUsed_; }
    const quarn::Observable<std::vector<quarn::OllamaLoaded>>& loaded() const { return loaded_; }
    const quarn::Observable<bool>& refreshing() const { return refreshing_; }
    // Scenario ids queued for presentation; written by the package page and the demo window.
    quarn::Observable<std::vector<std::string>>& showQueue() { return showQueue_; }
    const quarn::Observable<std::shared_ptr<PressureSource>>& pressure() const { return pressure_; }
    const quarn::Observable<bool>& critical() const { return critical_; }
    const quarn::Observable<std::optional<quarn::Task<void>>>& preparing() const { return preparing_; }
    // True while a catalog synchronisation runs.
    const quarn::Observable<bool>& syncing() const { return syncing_; }
    // What the window says about the saved state, one message: the session's latest state notice in the
    // screens' words (a spoiled state file moved aside, a plan that could not be saved); none until then.
    const quarn::Observable<std::optional<std::string>>& stateNotice() const { return stateNotice_; }

    quarn::LocalModelLease& lease() const { return *lease_; }
    // The synchroniser's own observables (waiting catalog, note, checking) for the screens.
    vel::CatalogSync& catalogSync() const { return *catalogSync_; }
    // The warm-up tasks of a scenario, finished ones included, as their cancellation tokens.
    std::vector<quarn::CancelToken> warmUpTasks(const std::string& scenarioID) const;
    quarn::MainQueue& queue() const { return queue_; }
    const AppServices& services() const { return services_; }

    // Start-up and catalog.
    // Loads an installed catalog version and makes it the session's catalog (the first time only). With
    // the `stopLeftovers` service the session is made once that has run on a task; `adopted` runs when the
    // session is set.
    void adopt(const std::filesystem::path& catalogRoot, std::function<void()> adopted = nullptr);
    // A session is being made (its leftovers are being ended).
    bool isAdopting() const { return adopting_; }
    // One synchronisation, then a late adoption while there is no session; skipped while one runs.
    void syncCatalog();
    void handlePathUpdate(bool online);
    void handleMemoryPressure();
    // The one-time refresh: the preparer's refresh, then a new machine profile.
    void refreshSession();

    // Runs, warm-up and preparation.
    // The open run of a scenario, made on first use; none without a session or for an unknown id.
    std::shared_ptr<vel::DemoRun> run(const std::string& scenarioID);
    void warmUp(const std::string& scenarioID);
    void cancelWarmUp(const std::string& scenarioID);
    void discardRun(const std::string& scenarioID);
    void closeDemo(const std::string& scenarioID);
    // Prepares what the scenarios still need; an earlier preparation task is replaced, not cancelled.
    void startPreparing(std::vector<vel::Scenario> scenarios);
    void cancelPreparing();
    std::optional<vel::VelPackage> package(const std::string& scenarioID) const;
    int readyCount(const vel::VelPackage& package) const;
    // The package's scenarios that can run on this machine (ready or to prepare, not blocked).
    int preparableCount(const vel::VelPackage& package) const;
    // The session preparer's readiness of the scenario; blocked "세션 없음" without a session.
    vel::ScenarioReadiness readiness(const vel::Scenario& scenario) const;
    // Why the scenario can never run on this computer (a requirement this platform lacks), as the session's
    // preparer knows it; none while it can, or while there is no session to know it.
    std::optional<std::string> blockedReason(const vel::Scenario& scenario) const;
    // Unloads every loaded local model no open run needs, whatever memory is free.
    quarn::Task<void> freeMemory();
    // The before-drawing hook's body: room for a picture unless enough memory is free.
    quarn::Task<void> makeRoomBeforeDrawing();
    // The local models the open runs need: the plan's embedding model and each open scenario's text
    // models (image-generation scenarios add none).
    std::set<std::string> modelsInUse() const;

    // Monitoring, busy probe and shutdown.
    // One pass of the monitor: figures read on a task, then applied here; the loop repeats it every 3 s.
    void monitorPass();
    // Busy while a run is open or the preparer prepares.
    bool isBusy() const;
    // What the update checker asks: the override, else `isBusy` of a live model.
    static std::function<bool()> busyProbe(std::weak_ptr<AppModel> model, std::function<bool()> override);
    // Lease released, warm-ups and runs cancelled, the server this application started stopped, then the
    // saved state written out (a wait of at most StateStore::quitFlushLimit). Waits for nothing else.
    void shutdown();

    // AppInfo::build read as a signed decimal integer; 0 for anything else or what does not fit.
    static int64_t catalogBuild(std::string_view build);
    // "카탈로그 문제: " and the first three problems joined by " / "; none without problems.
    static std::optional<std::string> problemsText(const std::vector<std::string>& problems);
    // The refused catalog's page: its title, and what was refused, why, where and what brings the packages.
    static constexpr std::string_view catalogRefusedTitle = "설치된 카탈로그를 쓰지 않았어요";
    static std::string catalogRefusalText(const vel::CatalogStore::Refusal& refusal,
                                          const std::filesystem::path& store);
    // A state notice as the window says it: "저장된 상태를 읽을 수 없어 …에 옮겨 두었어요 — …" or
    // "상태를 저장하지 못했어요 — …".
    static std::string stateNoticeText(const vel::StateNotice& notice);

  private:
    void start();
    // Opens the installed catalog of the data folder and adopts it, when there is one.
    void openInstalled(std::function<void()> adopted = nullptr);
    void makeSession(std::shared_ptr<const vel::Catalog> catalog);
    // Says a state notice once: on standard error in the core's words, in the window in its own.
    void sayStateNotice(const std::optional<vel::StateNotice>& notice);
    void scheduleMonitor();
    void scheduleSync();
    struct MonitorFigures;
    void applyFigures(const MonitorFigures& figures);
    void setGuard(bool critical, std::optional<int64_t> freeSpace);
    void setRuns(Runs runs);
    void record(const std::string& scenarioID, const quarn::EngineLabel& label, const std::string& what,
                double seconds);
    void startTextWarmUp(const std::string& scenarioID, const std::vector<std::string>& models,
                         const quarn::CancelToken& token);
    void warmModels(const std::string& scenarioID, std::vector<std::string> models, size_t next,
                    const quarn::CancelToken& token);
    quarn::Task<void> makeRoom(std::vector<std::string> keep, int64_t extraBytes,
                               std::function<int64_t()> available);
    void requireMain(const char* where) const;

    AppServices services_;
    quarn::MainQueue& queue_;

    quarn::Observable<std::shared_ptr<vel::VelSession>> session_;
    quarn::Observable<std::optional<std::string>> loadError_;
    quarn::Observable<std::optional<vel::CatalogStore::Refusal>> catalogRefusal_;
    quarn::Observable<std::optional<SidebarItem>> selection_;
    quarn::Observable<Runs> runs_;
    quarn::Observable<bool> online_;
    quarn::Observable<int64_t> memoryUsed_;
    quarn::Observable<int64_t> swapUsed_;
    quarn::Observable<std::vector<quarn::OllamaLoaded>> loaded_;
    quarn::Observable<bool> refreshing_;
    quarn::Observable<std::vector<std::string>> showQueue_;
    std::shared_ptr<PathSource> path_;
    quarn::Observable<std::shared_ptr<PressureSource>> pressure_;
    quarn::Observable<bool> critical_;
    quarn::Observable<std::optional<quarn::Task<void>>> preparing_;
    std::map<std::string, std::vector<quarn::CancelToken>> warming_;
    std::unique_ptr<quarn::LocalModelLease> lease_;
    quarn::Observable<bool> syncing_;
    quarn::Observable<std::optional<std::string>> stateNotice_;
    std::optional<vel::StateNotice> saidState_;
    quarn::Subscription stateWatch_;
    bool adopting_ = false;

    std::shared_ptr<vel::CatalogSync> catalogSync_;
    quarn::Subscription activation_;
    quarn::TimerHandle monitorTimer_;
    quarn::TimerHandle syncTimer_;
};

} // namespace dravik
