/*
 * Holds the application's state on the main thread: the session of the adopted catalog, the open
 * demo runs, their warm-ups, the preparation and the memory and disk figures. Synchronising,
 * loading models and reading figures run in tasks, whose results come back through `queue_` and
 * reach the model by weak pointer. start() wires the services; the session follows once a catalog
 * opens, from disk or after a synchronisation, and is then kept. Monitor and synchronisation each
 * set their own next timer. shutdown() gives up the lease, cancels the open work and flushes the
 * session's state.
 */
#include "Dravik/Model/App/AppModel.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <mutex>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Pages/PackageLook.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Catalog/Store/CatalogSync.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Voice/VoiceEngineLabels.h"

namespace dravik {

namespace {

constexpr std::string_view kWarmModelWhat = "모델 미리 올리기";
constexpr std::string_view kWarmVoiceWhat = "음성 모델 미리 올리기";
constexpr std::string_view kWarmDocumentsWhat = "문서 인식 모델 미리 올리기";
constexpr std::string_view kBasicsPackage = "basics";

// Stands in where there is nothing to do, so callers can chain on the result without asking first.
quarn::Task<void> finishedTask() {
    return quarn::Task<void>::run([] {});
}

quarn::EngineLabel voiceLabel(vel::VoiceModel model) {
    switch (model.value) {
    case vel::VoiceModel::tts:
        return vel::VoiceEngineLabels::drama3();
    case vel::VoiceModel::asr:
        return vel::VoiceEngineLabels::qwenASR();
    // Both leave the switch for the shared label below it.
    case vel::VoiceModel::qtts:
    case vel::VoiceModel::qttsSmall:
        break;
    }
    return vel::VoiceEngineLabels::qwenTTS();
}

// Blocks the calling task until the main-thread work `start` begins has ended, or the task is cancelled.
// Runs make room before drawing from their step's task, and the room is made on the main thread.
void awaitOnMain(quarn::MainQueue& queue, std::function<std::optional<quarn::Task<void>>()> start) {
    // The main thread would wait for itself.
    if (queue.isMainThread()) return;
    // Shared by the waiting task, the posted work and the cancel callback. A cancelled waiter
    // leaves before the main thread is done, so the last holder has to keep this alive.
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        void finish() {
            // Set under the mutex, or a waiter between its check and its sleep would miss the
            // notification. A second call, from the work ending after a cancellation, changes
            // nothing.
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_all();
        }
    };
    auto wait = std::make_shared<Wait>();
    queue.post([wait, start = std::move(start)] {
        auto task = start();
        // No task means no work: without this the waiter would sleep until it is cancelled.
        if (!task || !task->isValid()) {
            wait->finish();
            return;
        }
        // How the task ended is not passed on, so a failure to make room does not stop the
        // drawing.
        task->whenDone([wait](std::exception_ptr) { wait->finish(); });
    });
    auto token = quarn::CancelToken::current();
    // Wakes the waiter when its own task is cancelled, while the work on the main thread goes on.
    // The check after the wait then turns the early wake into a cancellation.
    auto registration = token.onCancel([wait] { wait->finish(); });
    {
        std::unique_lock lock(wait->mutex);
        wait->done.wait(lock, [&] { return wait->finished; });
    }
    token.throwIfCancelled();
}

} // namespace

// What one monitor pass reads away from the main thread and hands to applyFigures in one piece. An
// empty `freeSpace` means unknown and does not count as a low disk.
struct AppModel::MonitorFigures {
    int64_t used = 0;
    int64_t swap = 0;
    std::optional<int64_t> freeSpace;
    // Read only with a running server; empty after a failed read.
    std::optional<std::vector<quarn::OllamaLoaded>> loaded;
};

std::shared_ptr<AppModel> AppModel::create(AppServices services, quarn::MainQueue& queue) {
    auto model = std::make_shared<AppModel>(Token{}, std::move(services), queue);
    // Not part of the constructor: start() takes weak_from_this(), which is empty until a shared
    // pointer owns the model.
    model->start();
    return model;
}

// Sets starting values only. `online_` counts as true until the path source first reports.
AppModel::AppModel(Token, AppServices services, quarn::MainQueue& queue)
    : services_(std::move(services)), queue_(queue), session_(nullptr, queue),
      loadError_(std::nullopt, queue), catalogRefusal_(std::nullopt, queue),
      selection_(SidebarItem::home(), queue), runs_(Runs{}, queue), online_(true, queue),
      memoryUsed_(0, queue), swapUsed_(0, queue), loaded_({}, queue), refreshing_(false, queue),
      showQueue_({}, queue), pressure_(nullptr, queue), critical_(false, queue),
      preparing_(std::nullopt, queue), syncing_(false, queue), stateNotice_(std::nullopt, queue) {
    requireMain("AppModel");
}

// Callbacks already queued lock a weak pointer, which fails from here on, so only the timers and
// the activation are ended.
AppModel::~AppModel() {
    monitorTimer_.cancel();
    syncTimer_.cancel();
    activation_.cancel();
}

void AppModel::requireMain(const char* where) const {
    quarn::requireMainThread(queue_, where);
}

// The order matters: the lease exists before a run can ask for it, and `catalogSync_` is made
// before the first synchronisation is posted.
void AppModel::start() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    path_ = services_.pathSource(queue_);

    auto appID = services_.bundleIdentifier();
    lease_ = std::make_unique<quarn::LocalModelLease>(appID.value_or("unknown"), std::string(appName),
                                                      static_cast<int32_t>(::getpid()),
                                                      services_.leasesFile(), services_.leaseUnload, queue_);

    // Before anything reads the updater's configuration.
    services_.configureUpdater();

    // A data folder that cannot be one (a link loop, a file in its place) would leave the window waiting
    // for a catalog that can never be installed: the window says why instead.
    try {
        quarn::createFolders(services_.dataRoot());
    } catch (...) {
        loadError_.setIfChanged(std::string(dataFolderUnusable) +
                                quarn::QuarnError::describe(std::current_exception()));
    }

    // The first refresh follows the session, which may come from a task.
    openInstalled([weak, &queue = queue_] {
        // Posted because adopt may call this back at once, inside start(); the refresh then waits
        // until the setup is through.
        queue.post([weak] {
            if (auto model = weak.lock()) model->refreshSession();
        });
    });

    path_->start([weak](bool online) {
        if (auto model = weak.lock()) model->handlePathUpdate(online);
    });

    auto source = services_.pressureSource(queue_);
    source->start([weak] {
        if (auto model = weak.lock()) model->handleMemoryPressure();
    });
    // Published only after it was started. A signal that comes before this line meets the null
    // check in handleMemoryPressure and is dropped.
    pressure_.set(std::move(source));

    lease_->startObserving();

    // Folder, keys and build are the ones openInstalled gives to the store, so what is
    // synchronised here is judged there by the same values.
    vel::CatalogSync::Settings settings;
    settings.catalogFolder = services_.dataRoot() / "Catalog";
    settings.catalogKeys = services_.catalogKeys();
    settings.build = catalogBuild(services_.appBuild());
    settings.branchSlug = services_.branchSlug();
    // A track that is not beta counts as public.
    settings.baseTrack = services_.updateTrack().kind() == ota::ReleaseTrack::Kind::beta ? "beta" : "public";
    settings.serverBase = services_.catalogServer();
    catalogSync_ = std::make_shared<vel::CatalogSync>(std::move(settings), queue_);

    queue_.post([weak] {
        if (auto model = weak.lock()) model->monitorPass();
    });
    queue_.post([weak] {
        if (auto model = weak.lock()) {
            model->syncCatalog();
            model->scheduleSync();
        }
    });
    // An activation synchronises at once, outside the timer's rhythm. One that comes while a
    // synchronisation runs is skipped in syncCatalog.
    if (services_.activation) {
        activation_ = services_.activation([weak, &queue = queue_] {
            queue.post([weak] {
                if (auto model = weak.lock()) model->syncCatalog();
            });
        });
    }

    // The probe holds the model weakly, so the updater does not keep it alive.
    services_.startUpdater(busyProbe(weak, services_.busyOverride), services_.activation);
}

// Opens the installed catalog and adopts it; called at start and after a synchronisation as long
// as there is no session. `adopted` is not called when no catalog opens.
void AppModel::openInstalled(std::function<void()> adopted) {
    vel::CatalogStore store(services_.dataRoot() / "Catalog", services_.catalogKeys(),
                            catalogBuild(services_.appBuild()));
    auto opened = store.openCurrent();
    // A refused version is said in the window, not only on standard error; a good one adopted clears it.
    catalogRefusal_.setIfChanged(opened.catalog ? std::nullopt : opened.refusal);
    if (opened.catalog) adopt(opened.catalog->root, std::move(adopted));
}

// Turns a catalog folder into a session. A load that throws is told through `loadError_` and
// leaves `adopted` uncalled. Without a stopLeftovers service the session exists on return; with
// one it comes later through the queue, and `adopting_` turns away further calls until then.
void AppModel::adopt(const std::filesystem::path& catalogRoot, std::function<void()> adopted) {
    requireMain("AppModel::adopt");
    if (adopting_) return;
    std::shared_ptr<const vel::Catalog> catalog;
    try {
        catalog = std::make_shared<const vel::Catalog>(services_.loadCatalog(catalogRoot));
    } catch (...) {
        loadError_.setIfChanged(quarn::QuarnError::describe(std::current_exception()));
        return;
    }
    if (!services_.stopLeftovers) {
        makeSession(std::move(catalog));
        if (adopted) adopted();
        return;
    }
    // Servers left behind by a crash get seconds each to end: never on the main thread.
    adopting_ = true;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto cleanUp = quarn::Task<void>::run([stop = services_.stopLeftovers] { stop(); });
    // The outcome is not read: a clean-up that failed does not keep the session from being made.
    cleanUp.then(queue_,
                 [weak, catalog = std::move(catalog), adopted = std::move(adopted)](quarn::Outcome<void>) {
                     auto model = weak.lock();
                     if (!model) return;
                     model->adopting_ = false;
                     // A session made meanwhile keeps its catalog.
                     if (model->session_.get()) return;
                     model->makeSession(catalog);
                     if (adopted) adopted();
                 });
}

void AppModel::makeSession(std::shared_ptr<const vel::Catalog> catalog) {
    auto session = services_.makeSession(std::move(catalog));
    // Problems in the catalog are shown, yet the session is still made and used.
    if (auto text = problemsText(services_.problems(session->catalog()))) loadError_.setIfChanged(*text);
    session_.set(session);

    std::weak_ptr<AppModel> weakModel = weak_from_this();
    stateWatch_ =
        session->stateNotice().subscribe([weakModel](const std::optional<vel::StateNotice>& notice) {
            if (auto model = weakModel.lock()) model->sayStateNotice(notice);
        });
    // Said before the subscription began: the plan's save at the session's start.
    sayStateNotice(session->stateNotice().get());
    std::weak_ptr<vel::VelSession> weakSession = session;
    // The session stores this function, so a strong pointer to itself would keep it alive for
    // good; hence both are held weakly. It runs on a step's task and blocks there. If either is
    // gone, there is no room to make and the wait ends at once.
    session->beforeDrawing = [weakModel, weakSession, &queue = queue_] {
        awaitOnMain(queue, [weakModel, weakSession]() -> std::optional<quarn::Task<void>> {
            auto model = weakModel.lock();
            if (!model || !weakSession.lock()) return std::nullopt;
            return model->makeRoomBeforeDrawing();
        });
    };
}

void AppModel::sayStateNotice(const std::optional<vel::StateNotice>& notice) {
    // The same notice can come twice, from the subscription and from the direct call at the
    // session's start; it is logged once. An empty notice leaves the shown text standing.
    if (!notice || notice == saidState_) return;
    saidState_ = notice;
    std::cerr << "Dravik: " << notice->text() << std::endl;
    stateNotice_.setIfChanged(stateNoticeText(*notice));
}

std::string AppModel::stateNoticeText(const vel::StateNotice& notice) {
    // An unsaved state is told with its cause. Otherwise the text names the path where the
    // unreadable state was put.
    if (notice.kind == vel::StateNotice::Kind::unsaved) return "상태를 저장하지 못했어요 — " + notice.cause;
    return "저장된 상태를 읽을 수 없어 " + notice.keptAs.string() +
           "에 옮겨 두었어요 — 준비 기록이 비었으니 준비한 것을 다시 확인해요";
}

void AppModel::syncCatalog() {
    requireMain("AppModel::syncCatalog");
    // A synchronisation due while another runs is skipped; the next one comes soon enough.
    if (syncing_.get()) return;
    syncing_.setIfChanged(true);
    std::weak_ptr<AppModel> weak = weak_from_this();
    // The task and its continuation hold the synchroniser themselves, so it stays valid even if
    // the model goes first.
    auto sync = catalogSync_;
    auto task =
        quarn::Task<vel::CatalogSyncResult>::run([sync, run = services_.runSync] { return run(*sync); });
    // The result is not looked at: after a failed synchronisation an installed catalog is tried as
    // well.
    task.then(queue_, [weak, sync](quarn::Outcome<vel::CatalogSyncResult>) {
        auto model = weak.lock();
        if (!model) return;
        model->syncing_.setIfChanged(false);
        // A session keeps its catalog; a newer one takes effect at the next start.
        if (model->session_.get() || model->adopting_) return;
        // catalogApplied is reached only after a session was made from the catalog, not when the
        // folder merely opened.
        model->openInstalled([sync] { sync->catalogApplied(); });
    });
}

void AppModel::scheduleSync() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    // Each timer fires once and is set again from its own callback, even when that round's
    // synchronisation was skipped. Keeping the newest one in `syncTimer_` lets the destructor
    // cancel it.
    syncTimer_ = queue_.postAfter(std::chrono::duration<double>(syncInterval), [weak] {
        if (auto model = weak.lock()) {
            model->syncCatalog();
            model->scheduleSync();
        }
    });
}

// Has no main-thread check, unlike handleMemoryPressure: the change is posted, so the source may
// report from another thread.
void AppModel::handlePathUpdate(bool online) {
    std::weak_ptr<AppModel> weak = weak_from_this();
    queue_.post([weak, online] {
        if (auto model = weak.lock()) model->online_.setIfChanged(online);
    });
}

void AppModel::handleMemoryPressure() {
    requireMain("AppModel::handleMemoryPressure");
    auto source = pressure_.get();
    if (!source) return;
    auto level = source->level();
    bool critical = level == PressureSource::Level::critical;
    critical_.setIfChanged(critical);
    // A level below critical but not normal frees memory too; only critical trips the guard. The
    // work is posted so that the source's callback returns first.
    if (level != PressureSource::Level::normal && session_.get()) {
        std::weak_ptr<AppModel> weak = weak_from_this();
        queue_.post([weak] {
            if (auto model = weak.lock()) model->freeMemory();
        });
    }
    // Memory and disk share one guard, so free space is read here as well: pressure going back to
    // normal must not clear the guard while the disk is low.
    setGuard(critical, services_.availableSpace(services_.homeFolder()));
}

void AppModel::setGuard(bool critical, std::optional<int64_t> freeSpace) {
    // Unknown free space is not low, and exactly minimumFreeDiskBytes is still enough.
    bool lowDisk = freeSpace && *freeSpace < minimumFreeDiskBytes;
    services_.setGuardTripped(critical || lowDisk);
}

void AppModel::refreshSession() {
    requireMain("AppModel::refreshSession");
    auto session = session_.get();
    // One refresh at a time; a call during another is dropped, not queued.
    if (!session || refreshing_.get()) return;
    refreshing_.setIfChanged(true);
    std::weak_ptr<AppModel> weak = weak_from_this();
    // Holds the session strongly, since its profile is read again after the refresh even if the
    // model is gone. The flag is cleared after a failure too, or no later refresh could start.
    services_.preparer.refresh(*session).then(queue_, [weak, session](quarn::Outcome<void>) {
        session->refreshProfile();
        if (auto model = weak.lock()) model->refreshing_.setIfChanged(false);
    });
}

void AppModel::setRuns(Runs runs) {
    runs_.set(std::move(runs));
}

// Gives the scenario's open run, or makes one and keeps it. Null without a session or for an id
// the catalog does not know. From then on isBusy() is true until the run is discarded.
std::shared_ptr<vel::DemoRun> AppModel::run(const std::string& scenarioID) {
    requireMain("AppModel::run");
    auto runs = runs_.get();
    if (auto found = runs.find(scenarioID); found != runs.end()) return found->second;
    auto session = session_.get();
    if (!session) return nullptr;
    auto scenario = session->catalog().scenario(scenarioID);
    if (!scenario) return nullptr;
    auto made = services_.makeRun(*scenario, session->context(vel::Pace::live));
    runs[scenarioID] = made;
    setRuns(std::move(runs));
    return made;
}

// Worked out anew at each call from the open runs. A run whose scenario the catalog does not know
// adds nothing.
std::set<std::string> AppModel::modelsInUse() const {
    auto session = session_.get();
    if (!session) return {};
    std::vector<vel::Scenario> scenarios;
    for (const auto& [id, run] : runs_.get()) {
        if (auto scenario = session->catalog().scenario(id)) scenarios.push_back(std::move(*scenario));
    }
    return services_.preparer.neededModels(*session, scenarios);
}

quarn::Task<void> AppModel::makeRoom(std::vector<std::string> keep, int64_t extraBytes,
                                     std::function<int64_t()> available) {
    auto session = session_.get();
    if (!session || !services_.preparer.makeRoom) return finishedTask();
    std::weak_ptr<AppModel> weak = weak_from_this();
    // Handed over as a function, not as a set, so that a run opened or closed before the preparer
    // asks is still counted rightly.
    auto protectedModels = [weak]() -> std::set<std::string> {
        auto model = weak.lock();
        return model ? model->modelsInUse() : std::set<std::string>{};
    };
    return services_.preparer.makeRoom(*session, std::move(keep), extraBytes, std::move(available),
                                       std::move(protectedModels));
}

void AppModel::record(const std::string& scenarioID, const quarn::EngineLabel& label, const std::string& what,
                      double seconds) {
    auto runs = runs_.get();
    auto found = runs.find(scenarioID);
    // The run may have been closed while its model was loading; the time is then dropped.
    if (found == runs.end()) return;
    quarn::Usage usage;
    usage.totalSeconds = seconds;
    found->second->state().record(label, what, usage);
}

// Starts the warm-ups of a scenario side by side: its text models one after another, each voice
// model in a task of its own and, for the ocr flow, document recognition. Their tokens go into
// `warming_`, where cancelWarmUp finds them.
void AppModel::warmUp(const std::string& scenarioID) {
    requireMain("AppModel::warmUp");
    auto session = session_.get();
    if (!session) return;
    auto scenario = session->catalog().scenario(scenarioID);
    if (!scenario) return;
    auto models = services_.preparer.textModels(*session, *scenario);
    // A second call for the same scenario replaces the first, whose tokens would otherwise be
    // overwritten below and out of reach.
    cancelWarmUp(scenarioID);

    std::vector<quarn::CancelToken> tasks;
    // The text models are a chain of several tasks, so they share a token made here, which is
    // checked between models.
    quarn::CancelToken textToken;
    tasks.push_back(textToken);
    startTextWarmUp(scenarioID, models, textToken);

    std::weak_ptr<AppModel> weak = weak_from_this();
    for (auto voice : services_.preparer.voiceModels(*session, *scenario)) {
        auto task = quarn::Task<double>::run(
            [voice, beforeVoice = services_.beforeVoice, load = services_.loadVoice] {
                // Only tts has something to do first, and it stays outside the measured time.
                // beforeVoice may be unset or give no hook.
                if (voice == vel::VoiceModel::tts) {
                    if (auto hook = beforeVoice ? beforeVoice() : nullptr) hook();
                }
                auto started = std::chrono::steady_clock::now();
                load(voice, quarn::CancelToken::current());
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            });
        auto token = task.token();
        task.then(queue_, [weak, scenarioID, voice, token](quarn::Outcome<double> outcome) {
            // A load can succeed although it was cancelled. Its time must not be recorded, because
            // record() looks up the run by scenario id and could meet a newer run.
            if (!outcome.succeeded() || token.isCancelled()) return;
            if (auto model = weak.lock())
                model->record(scenarioID, voiceLabel(voice), std::string(kWarmVoiceWhat), outcome.value());
        });
        tasks.push_back(token);
    }

    if (scenario->flow == vel::FlowKind::ocr) {
        auto task = quarn::Task<double>::run([warm = services_.warmUpDocuments] { return warm(); });
        auto token = task.token();
        task.then(queue_, [weak, scenarioID, token](quarn::Outcome<double> outcome) {
            if (!outcome.succeeded() || token.isCancelled()) return;
            if (auto model = weak.lock())
                model->record(scenarioID, quarn::EngineLabel::vision(), std::string(kWarmDocumentsWhat),
                              outcome.value());
        });
        tasks.push_back(token);
    }
    // Tokens of finished tasks stay listed until the warm-up is cancelled or the application shuts
    // down.
    warming_[scenarioID] = std::move(tasks);
}

// Goes in the order lease, room, load: the lease names the wanted models before one is loaded, and
// room is made before loading takes more memory.
void AppModel::startTextWarmUp(const std::string& scenarioID, const std::vector<std::string>& models,
                               const quarn::CancelToken& token) {
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto roomThenWarm = [weak, scenarioID, models, token] {
        auto model = weak.lock();
        if (!model) return;
        model->makeRoom(models, 0, model->services_.memoryAvailable)
            .then(model->queue_, [weak, scenarioID, models, token](quarn::Outcome<void>) {
                if (auto model = weak.lock()) model->warmModels(scenarioID, models, 0, token);
            });
    };
    // Without text models no lease is needed, but room is still made.
    if (models.empty()) {
        roomThenWarm();
        return;
    }
    lease_->acquire(models, [weak, roomThenWarm] {
        auto model = weak.lock();
        if (!model) return;
        // Without a lease file the scenario still runs; the sibling applications just are not told.
        if (const auto& failure = model->lease_->acquireFailure())
            std::cerr << "Dravik: 로컬 모델 임대를 기록하지 못해 임대 없이 계속한다: " << *failure
                      << std::endl;
        roomThenWarm();
    });
}

// Warms one model at a time: the loop starts the first installed one from `next` on and returns,
// and the continuation calls again with the following index. With a, b, c and b not installed, the
// first call starts a, the second skips b and starts c, and the third gets 3, the list's size, and
// ends.
void AppModel::warmModels(const std::string& scenarioID, std::vector<std::string> models, size_t next,
                          const quarn::CancelToken& token) {
    auto session = session_.get();
    if (!session || !services_.preparer.warmUp) return;
    auto installed = services_.preparer.installedModels(*session);
    for (; next < models.size(); ++next) {
        // Cancelling takes effect between models. The token is not given to the load itself.
        if (token.isCancelled()) return;
        const auto& name = models[next];
        if (!installed.contains(name)) continue;
        std::weak_ptr<AppModel> weak = weak_from_this();
        std::weak_ptr<vel::VelSession> weakSession = session;
        services_.preparer.warmUp(*session, name)
            .then(queue_, [weak, weakSession, scenarioID, models, next,
                           token](quarn::Outcome<std::optional<double>> outcome) {
                auto model = weak.lock();
                auto session = weakSession.lock();
                if (!model || !session) return;
                // A success may still hold no time, and then nothing is recorded. The chain goes
                // on to the next model in either case, after a failure too.
                if (outcome.succeeded() && outcome.value()) {
                    model->record(scenarioID, model->services_.localEngineLabel(*session, models[next]),
                                  std::string(kWarmModelWhat), *outcome.value());
                }
                model->warmModels(scenarioID, models, next + 1, token);
            });
        return;
    }
}

void AppModel::cancelWarmUp(const std::string& scenarioID) {
    requireMain("AppModel::cancelWarmUp");
    auto found = warming_.find(scenarioID);
    if (found == warming_.end()) return;
    // Taken out of the map before a token is cancelled, so a callback run by the cancelling finds
    // `warming_` already without this entry.
    auto tasks = std::move(found->second);
    warming_.erase(found);
    for (const auto& task : tasks)
        task.cancel();
}

std::vector<quarn::CancelToken> AppModel::warmUpTasks(const std::string& scenarioID) const {
    auto found = warming_.find(scenarioID);
    if (found == warming_.end()) return {};
    return found->second;
}

// Cancels the warm-up and then the run before removing it, so someone who still holds the shared
// pointer has a cancelled run. An id without a run is harmless.
void AppModel::discardRun(const std::string& scenarioID) {
    requireMain("AppModel::discardRun");
    cancelWarmUp(scenarioID);
    auto runs = runs_.get();
    if (auto found = runs.find(scenarioID); found != runs.end()) found->second->cancelAll();
    runs.erase(scenarioID);
    setRuns(std::move(runs));
}

// Beyond discarding the run, this gives back the memory its models held, unless another open run
// needs them.
void AppModel::closeDemo(const std::string& scenarioID) {
    discardRun(scenarioID);
    if (!session_.get()) return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    // The models in use are taken when the task runs, so without the closed run.
    queue_.post([weak] {
        if (auto model = weak.lock()) model->makeRoom({}, 0, model->services_.memoryAvailable);
    });
}

void AppModel::startPreparing(std::vector<vel::Scenario> scenarios) {
    requireMain("AppModel::startPreparing");
    auto session = session_.get();
    if (!session || !services_.preparer.prepareAll) return;
    // An earlier preparation is replaced, not cancelled: the preparer runs one at a time itself.
    preparing_.setIfChanged(services_.preparer.prepareAll(*session, std::move(scenarios)));
}

void AppModel::cancelPreparing() {
    requireMain("AppModel::cancelPreparing");
    // The preparer is told as well as the task: `preparing_` holds only the latest one, and an
    // earlier preparation it replaced could still be running.
    if (auto session = session_.get(); session && services_.preparer.cancel)
        services_.preparer.cancel(*session);
    if (auto task = preparing_.get()) task->cancel();
    preparing_.setIfChanged(std::nullopt);
}

// Prefers a package other than the basics. A scenario in the basics and in one more package gives
// that other one; a scenario only in the basics gives the basics. Among several, the first in the
// catalog's order wins.
std::optional<vel::VelPackage> AppModel::package(const std::string& scenarioID) const {
    auto session = session_.get();
    if (!session) return std::nullopt;
    auto packages = session->catalog().packagesContaining(scenarioID);
    for (const auto& package : packages) {
        if (package.id != kBasicsPackage) return package;
    }
    if (packages.empty()) return std::nullopt;
    return packages.front();
}

int AppModel::readyCount(const vel::VelPackage& package) const {
    auto session = session_.get();
    if (!session) return 0;
    int count = 0;
    for (const auto& scenario : session->catalog().scenariosIn(package)) {
        if (services_.preparer.readiness(*session, scenario).isReady()) ++count;
    }
    return count;
}

int AppModel::preparableCount(const vel::VelPackage& package) const {
    auto session = session_.get();
    // Without a session nothing is known to be blocked, so the package's whole list counts.
    if (!session) return static_cast<int>(package.scenarios.size());
    int count = 0;
    for (const auto& scenario : session->catalog().scenariosIn(package)) {
        if (readiness(scenario).kind != vel::ScenarioReadiness::Kind::blocked) ++count;
    }
    return count;
}

vel::ScenarioReadiness AppModel::readiness(const vel::Scenario& scenario) const {
    auto session = session_.get();
    // Fakes may leave the preparer's readiness out: nothing can be known of it then.
    if (!session || !services_.preparer.readiness) return readinessWithoutSession();
    return services_.preparer.readiness(*session, scenario);
}

std::optional<std::string> AppModel::blockedReason(const vel::Scenario& scenario) const {
    auto session = session_.get();
    if (!session || !services_.preparer.readiness) return std::nullopt;
    // Qualified to reach the free function; the bare name would find this member.
    return dravik::blockedReason(services_.preparer.readiness(*session, scenario));
}

quarn::Task<void> AppModel::freeMemory() {
    requireMain("AppModel::freeMemory");
    // Available memory taken as none: everything no open run needs goes.
    return makeRoom({}, 0, [] { return int64_t{0}; });
}

quarn::Task<void> AppModel::makeRoomBeforeDrawing() {
    requireMain("AppModel::makeRoomBeforeDrawing");
    // Names no model to keep. Those of open runs are spared through makeRoom's own list.
    return makeRoom({}, drawingBytes, services_.memoryAvailable);
}

void AppModel::monitorPass() {
    requireMain("AppModel::monitorPass");
    // The session is asked here, on the main thread. The task gets copies of the service functions
    // and the reader, so it does not need the model.
    auto session = session_.get();
    bool readLoaded = session && services_.serverRunning(*session);
    std::function<std::vector<quarn::OllamaLoaded>(const quarn::CancelToken&)> reader;
    if (readLoaded) reader = services_.loadedReader(*session);
    auto task = quarn::Task<MonitorFigures>::run([used = services_.memoryUsed, swap = services_.swapUsed,
                                                  space = services_.availableSpace,
                                                  home = services_.homeFolder(), reader] {
        MonitorFigures figures;
        figures.used = used();
        figures.swap = swap();
        figures.freeSpace = space(home);
        if (reader) {
            // A cancellation goes on and fails the whole pass. Other errors become an empty list,
            // so the memory and disk figures of the same pass still count.
            try {
                figures.loaded = reader(quarn::CancelToken::current());
            } catch (const quarn::CancellationError&) {
                throw;
            } catch (...) {
                figures.loaded.emplace();
            }
        }
        return figures;
    });
    std::weak_ptr<AppModel> weak = weak_from_this();
    task.then(queue_, [weak](quarn::Outcome<MonitorFigures> outcome) {
        auto model = weak.lock();
        if (!model) return;
        // A failed pass leaves the old figures in place. The next one is scheduled either way, and
        // only now, so slow reads do not pile up.
        if (outcome.succeeded()) model->applyFigures(outcome.value());
        model->scheduleMonitor();
    });
}

void AppModel::applyFigures(const MonitorFigures& figures) {
    memoryUsed_.setIfChanged(figures.used);
    swapUsed_.setIfChanged(figures.swap);
    // Joins the disk figure of this pass with the last level handleMemoryPressure saw.
    setGuard(critical_.get(), figures.freeSpace);
    // No list leaves the shown models as they are; an empty list clears them.
    if (figures.loaded) loaded_.setIfChanged(*figures.loaded);
}

void AppModel::scheduleMonitor() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    monitorTimer_ = queue_.postAfter(std::chrono::duration<double>(monitorInterval), [weak] {
        if (auto model = weak.lock()) model->monitorPass();
    });
}

bool AppModel::isBusy() const {
    // An open run counts even when none of its steps is running.
    if (!runs_.get().empty()) return true;
    auto session = session_.get();
    return session && services_.preparer.busy(*session);
}

std::function<bool()> AppModel::busyProbe(std::weak_ptr<AppModel> model, std::function<bool()> override) {
    return [model = std::move(model), override = std::move(override)] {
        // The override can only add to the answer: when it says no, the model is still asked. A
        // model that is gone is not busy.
        if (override && override()) return true;
        auto live = model.lock();
        return live ? live->isBusy() : false;
    };
}

void AppModel::shutdown() {
    requireMain("AppModel::shutdown");
    lease_->release();
    auto warming = std::move(warming_);
    // A moved-from map is valid, but its content is unspecified; the clear makes it empty.
    warming_.clear();
    for (const auto& [id, tasks] : warming) {
        for (const auto& task : tasks)
            task.cancel();
    }
    // Runs are cancelled before the server is stopped and before the state is flushed below.
    for (const auto& [id, run] : runs_.get())
        run->cancelAll();
    if (auto session = session_.get()) {
        services_.stopServer(*session);
        // The state is written on a background writer, which the process's end would cut short.
        session->store().flush(vel::StateStore::quitFlushLimit);
    }
}

// Reads the build as a signed whole number: "+42" gives 42 and "-7" gives -7. Anything else gives
// 0, such as an empty text, a lone sign, the dot in "1.2" or a number out of range.
int64_t AppModel::catalogBuild(std::string_view build) {
    bool negative = false;
    if (!build.empty() && (build.front() == '+' || build.front() == '-')) {
        negative = build.front() == '-';
        build.remove_prefix(1);
    }
    if (build.empty()) return 0;
    for (char c : build) {
        if (c < '0' || c > '9') return 0;
    }
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(build.data(), build.data() + build.size(), magnitude);
    if (error != std::errc() || end != build.data() + build.size()) return 0;
    // Read without a sign because the negative range reaches one further: 9223372036854775808 is
    // valid only after a minus. That value is returned as min() directly, since it does not fit
    // int64_t before being negated.
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
    if (!negative) return magnitude <= largest ? static_cast<int64_t>(magnitude) : 0;
    if (magnitude > largest + 1) return 0;
    return magnitude == largest + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

std::string AppModel::catalogRefusalText(const vel::CatalogStore::Refusal& refusal,
                                         const std::filesystem::path& store) {
    return "카탈로그 " + refusal.version + ": " + refusal.reason + "\n(" + store.string() + ")\n" +
           "검증을 통과한 카탈로그가 새로 설치되면 업종별 패키지가 나타나요.";
}

std::optional<std::string> AppModel::problemsText(const std::vector<std::string>& problems) {
    if (problems.empty()) return std::nullopt;
    std::string text = "카탈로그 문제: ";
    // Names at most three: of five problems the first three appear, joined by " / ".
    for (size_t i = 0; i < problems.size() && i < 3; ++i) {
        if (i > 0) text += " / ";
        text += problems[i];
    }
    return text;
}

} // namespace dravik
