#include "VelCore/Session/VelSession.h"

#include <unistd.h>

#include <future>
#include <optional>
#include <string>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Planning/ModelPlanner.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/MemoryInfo.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/ScratchFolder.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

constexpr std::string_view kDefaultsIdentifier = "com.quarn.dravik";

quarn::OllamaClient sessionClient(int port) {
    return quarn::OllamaClient("http://127.0.0.1:" + std::to_string(port));
}

// Ends the model servers an earlier run of ours left behind, and nothing else: only servers the core
// folder's record names, whose starter is gone, on a port that no live program holds (its server lease, or
// the local-model lease of a sibling application). A server nobody recorded is left alone whatever its
// parent.
void stopLeftoverServers(int sharedPort, std::chrono::milliseconds grace) {
    auto holder = quarn::LeaseFile::read(quarn::CoreStore::leasesFile());
    bool holderLives = holder && holder->pid != ::getpid() && holder->isAlive();
    try {
        quarn::OllamaRuntime::stopOrphans(
            [&](const quarn::OllamaServerRecord& record) { return holderLives && record.port == sharedPort; },
            grace);
    } catch (const std::exception&) {
        // Clean-up reports nothing: a server left running is found again at the next start.
    }
}

} // namespace

VelSession::VelSession(std::shared_ptr<const Catalog> catalog, Options options, quarn::MainQueue& queue)
    : options_(std::move(options)), queue_(queue) {
    quarn::requireMainThread(queue_, "VelSession");
    beforeDrawing = nullptr;
    const int port = options_.runtime.port;
    if (options_.stopLeftovers) stopLeftovers(options_);

    catalog_ = std::move(catalog);
    NeuralVoice::setCatalogRoot(catalog_->root());
    profile_ = measure();

    stateNotice_ = std::make_shared<quarn::Observable<std::optional<StateNotice>>>(std::nullopt, queue_);
    store_ = std::make_shared<StateStore>(options_.stateFile.empty() ? AppPaths::state() : options_.stateFile,
                                          [weak = std::weak_ptr(stateNotice_)](const StateNotice& notice) {
                                              if (auto said = weak.lock()) said->set(notice);
                                          });
    // A persisted plan is kept across launches, even on a changed machine, until replan().
    quarn::ModelPlan plan;
    if (auto kept = store_->state().plan) {
        plan = std::move(*kept);
        planSaved_ = quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken::never(), {}}, [] {});
    } else {
        plan = quarn::ModelPlanner::plan(profile_, catalog_->models, {}, std::chrono::system_clock::now());
        planSaved_ = store_->setPlan(plan);
        watchSave(planSaved_);
    }

    runtime_ = std::make_shared<quarn::OllamaRuntime>(sessionClient(port), static_cast<int>(plan.context),
                                                      queue_, options_.runtime);
    bool appleAvailable = profile_.appleIntelligence.isAvailable();
    auto defaults =
        options_.defaults ? options_.defaults : quarn::KeyValueStore::standard(kDefaultsIdentifier);
    bool runTogether = EngineHub::runsTogether(*defaults, profile_.memoryBytes);
    hub_ = std::make_shared<EngineHub>(catalog_, std::move(plan), sessionClient(port), appleAvailable,
                                       runTogether);
    preparer_ = std::make_shared<Preparer>(catalog_, store_, runtime_, hub_, queue_);
    preparer_->setIndexBuilder([](const Corpus& corpus, const quarn::OllamaEmbedder& embedder,
                                  const std::function<void(double)>& progress) {
        RagIndex::build(corpus, embedder, std::nullopt, progress);
    });
    preparer_->setJudgeSetBuilder([](const SampleSet& set, const Catalog& catalog, EngineHub& hub,
                                     const PrepareProgress& progress) {
        JudgePrep::prepare(set, catalog, hub,
                           [&](const std::string& message, double fraction) { progress(fraction, message); });
    });

    // Held from the session's start: a server another program started and this one finds up is this
    // program's too, and is not stopped under it when that program ends.
    runtime_->holdServer();
    // The starter keeps this session's runtime alive, the pre-voice hook its hub, until a later session
    // replaces them.
    quarn::OllamaClient::setServerStarter([&queue = queue_, runtime = runtime_](const std::string& url) {
        return startLocalServer(queue, runtime, url);
    });
    auto availableMemory = options_.availableMemory;
    if (!availableMemory) availableMemory = [] { return quarn::MemoryInfo::available(); };
    NeuralVoice::setMakeRoom([hub = hub_, availableMemory] { makeRoomForVoice(*hub, availableMemory); });
}

std::unique_ptr<VelSession> VelSession::start(const std::filesystem::path& catalogRoot, Options options,
                                              quarn::MainQueue& queue) {
    auto catalog = std::make_shared<const Catalog>(Catalog::load(catalogRoot));
    return std::make_unique<VelSession>(std::move(catalog), std::move(options), queue);
}

void VelSession::stopLeftovers(const Options& options) {
    stopLeftoverServers(options.runtime.port, options.orphanGrace);
    VoiceRuntime::stopOrphans(options.orphanGrace);
    quarn::ImageRuntime::stopOrphans(options.orphanGrace);
    ScratchFolder::sweep(ScratchFolder::base());
}

void VelSession::watchSave(const quarn::Task<void>& saved) const {
    saved.whenDone([weak = std::weak_ptr(stateNotice_), file = store_->url](std::exception_ptr error) {
        if (!error) return;
        auto said = weak.lock();
        if (!said) return;
        StateNotice notice{StateNotice::Kind::unsaved, file, {}, {}};
        try {
            std::rethrow_exception(error);
        } catch (const StateSaveError& failure) {
            notice.cause = failure.cause;
        } catch (...) {
            notice.cause = quarn::QuarnError::describe(std::current_exception());
        }
        said->set(std::move(notice));
    });
}

quarn::MacProfile VelSession::measure() const {
    if (options_.measure) return options_.measure();
    return quarn::MacProfile::current(quarn::CoreStore::root());
}

quarn::ModelPlan VelSession::plan() const {
    return hub_->plan();
}

quarn::Task<void> VelSession::replan() {
    quarn::requireMainThread(queue_, "VelSession::replan");
    profile_ = measure();
    auto plan = quarn::ModelPlanner::plan(profile_, catalog_->models, preparer_->installedModels().get(),
                                          std::chrono::system_clock::now());
    watchSave(store_->setPlan(plan));
    const int context = static_cast<int>(plan.context);
    hub_->setPlan(std::move(plan));
    hub_->setAppleAvailable(profile_.appleIntelligence.isAvailable());
    runtime_->setContext(context);
    return preparer_->refresh();
}

void VelSession::refreshProfile() {
    profile_ = measure();
}

RunContext VelSession::context(Pace pace) const {
    return RunContext{catalog_, hub_, pace, beforeDrawing};
}

std::shared_ptr<DemoRun> VelSession::makeRun(const Scenario& scenario, Pace pace) const {
    return DemoRunFactory::make(scenario, context(pace));
}

void VelSession::shutdown() {
    runtime_->stopServer();
}

bool VelSession::startLocalServer(quarn::MainQueue& queue,
                                  const std::shared_ptr<quarn::OllamaRuntime>& runtime,
                                  const std::string& url) {
    // Only the managed server's requests are its to bring back.
    if (!url.starts_with(sessionClient(runtime->options().port).base + "/")) return false;
    // No start can help: the request says why instead of that nothing answered.
    if (!quarn::OllamaRuntime::installedVersion())
        throw quarn::QuarnError(quarn::QuarnError::localServerMissing());
    // The start needs the main thread; a request made there would wait for itself.
    if (queue.isMainThread()) return false;
    try {
        auto job =
            std::make_shared<std::packaged_task<quarn::Task<void>()>>([runtime] { return runtime->start(); });
        auto posted = job->get_future();
        queue.post([job] { (*job)(); });
        posted.get().get();
        return true;
    } catch (const quarn::UnrecordedServerError&) {
        // A start again meets the same: the request says why instead of that nothing answered.
        throw;
    } catch (...) {
        // The request that called fails with its own error.
        return false;
    }
}

void VelSession::makeRoomForVoice(const EngineHub& hub, const std::function<int64_t()>& availableMemory) {
    if (NeuralVoice::workerSpeaks()) return;
    if (availableMemory() >= voiceRoomBytes) return;
    auto second = hub.plan().second;
    if (!second) return;
    try {
        hub.client().unload(*second);
    } catch (const quarn::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Speech goes on without the room.
    }
}

} // namespace vel
