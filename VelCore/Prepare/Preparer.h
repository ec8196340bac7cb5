#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Prepare/PreparePreview.h"
#include "VelCore/Prepare/Requirement.h"
#include "VelCore/Prepare/ResourceID.h"
#include "VelCore/Prepare/ResourceStatus.h"
#include "VelCore/Prepare/ScenarioReadiness.h"
#include "VelCore/Voice/VoiceModel.h"

namespace quarn {
class ImageCreatorBackend;
class OllamaRuntime;
struct OllamaEmbedder;
class OnDeviceModelProbe;
class SpeechBackend;
class TranslationBackend;
} // namespace quarn

namespace vel {

class Catalog;
class EngineHub;
class SampleFactory;
class StateStore;
struct Corpus;
struct SampleSet;
struct Scenario;

// A fraction from 0 to 1 and a message, from whatever thread does the work.
using PrepareProgress = std::function<void(double fraction, const std::string& message)>;

// Builds the retrieval index of a corpus with the embedder into the data folder's indexes folder, reporting
// fractions from its own thread; throws what failed.
using RagIndexBuilder = std::function<void(const Corpus& corpus, const quarn::OllamaEmbedder& embedder,
                                           const std::function<void(double fraction)>& progress)>;
// Prepares the judging set of a sample set with the hub's engines and writes the set's judge.json; throws
// what failed.
using JudgeSetBuilder = std::function<void(const SampleSet& set, const Catalog& catalog, EngineHub& hub,
                                           const PrepareProgress& progress)>;

// The platform services and helpers the preparer asks; empty members mean the system's.
struct PreparerOptions {
    std::shared_ptr<const quarn::TranslationBackend> translation{};
    std::shared_ptr<quarn::SpeechBackend> speech{};
    std::shared_ptr<const quarn::ImageCreatorBackend> images{};
    // Must outlive the preparer.
    const quarn::OnDeviceModelProbe* onDevice = nullptr;
    // Gives sample sets their versions; the one that builds them.
    std::shared_ptr<const SampleFactory> samples{};
    // Free bytes of the volume holding a folder; Downloader::availableSpace.
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableSpace{};
    // Installs a voice-worker model with its environment; VoiceRuntime::install.
    std::function<void(VoiceModel model, const PrepareProgress& progress)> installVoice{};
    // Installs the image tool; ImageRuntime::install.
    std::function<void(const PrepareProgress& progress)> installImage{};
    // Monotonic seconds that time a model download; the steady clock.
    std::function<double()> clock{};
};

// What every scenario needs prepared on this machine, the state of each resource, each scenario's readiness
// and what preparing would fetch. One per session. Its fields and operations belong to the main thread;
// the refresh does its slow parts on a task and changes the fields only on the main queue.
class Preparer : public std::enable_shared_from_this<Preparer> {
  public:
    using Log = std::function<void(const std::string& line)>;
    using Statuses = std::map<ResourceID, ResourceStatus>;
    // Model tags that must stay loaded (those of the open runs); called on the main thread.
    using ModelSet = std::function<std::set<std::string>()>;
    // Available memory in bytes; called on the main thread.
    using MemoryReading = std::function<int64_t()>;

    // 15 GiB: below it the small Qwen3-TTS model speaks and Qwen3-ASR is not needed.
    static constexpr int64_t smallVoiceBelow = 16'106'127'360;
    // 60 GiB: from it on Drama 3 speaks.
    static constexpr int64_t drama3From = 64'424'509'440;

    // Fixed download sizes of what has no size of its own elsewhere.
    static constexpr int64_t ollamaBytes = 174'459'907;
    static constexpr int64_t imageBytes = 5'719'708'418;
    static constexpr int64_t drama3Bytes = 23'781'118'723;
    static constexpr int64_t asrBytes = 2'467'859'030;
    static constexpr int64_t voiceEnvironmentBytes = 500'000'000;
    // Assumed until a download has been measured, in bytes per second.
    static constexpr double assumedDownloadRate = 10'000'000;
    // Added to the estimate for every item.
    static constexpr double secondsPerItem = 3;
    // Memory left free besides what the models about to run need.
    static constexpr int64_t roomMargin = 2'000'000'000;
    // Only downloads larger and longer than these measure the download rate.
    static constexpr int64_t rateMinimumBytes = 200'000'000;
    static constexpr double rateMinimumSeconds = 5;
    // The one request of a warm-up.
    static constexpr std::string_view warmUpPrompt = "한 단어로만 답하라: 준비";

    Preparer(std::shared_ptr<const Catalog> catalog, std::shared_ptr<StateStore> store,
             std::shared_ptr<quarn::OllamaRuntime> runtime, std::shared_ptr<EngineHub> hub,
             quarn::MainQueue& queue = quarn::MainQueue::shared(), PreparerOptions options = {});
    Preparer(const Preparer&) = delete;
    Preparer& operator=(const Preparer&) = delete;

    const Catalog& catalog() const { return *catalog_; }
    StateStore& store() const { return *store_; }
    quarn::OllamaRuntime& runtime() const { return *runtime_; }
    EngineHub& hub() const { return *hub_; }

    // Observed fields. A write of an equal value notifies nobody.
    // Last known status of each resource; an id without entry counts as missing.
    const quarn::Observable<Statuses>& statuses() const { return statuses_; }
    // The names of the models installed on the local server, as last read.
    const quarn::Observable<std::set<std::string>>& installedModels() const { return installedModels_; }
    // True while a preparation runs.
    const quarn::Observable<bool>& busy() const { return busy_; }
    // Set when the presenter cancels a preparation.
    const quarn::Observable<bool>& cancelled() const { return cancelled_; }
    // The resource whose preparation step runs.
    const quarn::Observable<std::optional<ResourceID>>& making() const { return making_; }
    // The memory size that size and voice choices use (VEL_MEMORY_GB or the physical memory); read once.
    const int64_t memoryBytes;

    // `id`'s entry in `statuses`, missing without one.
    ResourceStatus status(const ResourceID& id) const;
    // Stores `status` for `id`; notifies only when it differs from the entry held.
    void setStatus(const ResourceID& id, ResourceStatus status);

    // Receives the preparer's progress and error lines on the main thread; drops them unless set.
    void setLog(Log log);

    // "Qwen3-TTS 1.7B 목소리", "샘플: 예약 전화", "gemma3:4b 모델", ...
    std::string title(const ResourceID& id) const;
    // Where in the system settings the user fixes `id`. Linux shows no link; kept as data.
    static std::optional<std::string> settingsLink(const ResourceID& id);

    // The resources the scenario needs here, each once (hard when any use needs it firmly), in preparation
    // order.
    std::vector<Requirement> requirements(const Scenario& scenario) const;
    // Every resource the scenarios require, each once, in preparation order.
    std::set<ResourceID> neededResources(const std::vector<Scenario>& scenarios) const;
    // The local text models the scenario will talk to, in first-use order.
    static std::vector<std::string> textModels(const Scenario& scenario, const quarn::ModelPlan& plan,
                                               const Catalog& catalog, bool appleAvailable);
    // The installed voice-worker models the scenario will use.
    static std::vector<VoiceModel> voiceModels(const Scenario& scenario);
    // The local models that must stay loaded while `id` is being prepared.
    static std::set<std::string> modelsInUse(const ResourceID& id, const quarn::ModelPlan& plan,
                                             const std::string& careful);

    // The state of `id` on this machine now: ready, missing, needsUser, needsApp or unavailable. Reads local
    // files and the platform's probes, which answer at once here; never fails.
    ResourceStatus currentStatus(const ResourceID& id) const;
    // The unavailable text of `id` when this platform cannot run it (the neural voices, the voice worker's
    // recognizer and the image tool are built on MLX for Apple silicon), else none. Such an id is never
    // offered, counted in a preview or made.
    std::optional<std::string> platformUnavailable(const ResourceID& id) const;
    // Ready when `file` exists and the made record of `id` carries exactly `version`.
    ResourceStatus madeStatus(const ResourceID& id, const std::string& version,
                              const std::filesystem::path& file) const;
    // How ready the scenario is from `statuses`; a resource without an entry is unavailable where this
    // platform cannot run it (platformUnavailable), else missing.
    ScenarioReadiness readiness(const Scenario& scenario) const;

    // Bytes still to download for `id`.
    int64_t downloadBytes(const ResourceID& id) const;
    // The resources of the scenarios that are not ready, with sizes, free space and time; scenarios that
    // cannot run here take no part.
    PreparePreview preview(const std::vector<Scenario>& scenarios) const;

    // Moves older model folders into the shared core folder once, starts the managed server when it is
    // installed, re-reads the installed models and stores the status of every resource a scenario needs;
    // statuses that are working are left alone. Call on the main thread; the task never fails.
    quarn::Task<void> refresh();

    // --- Preparation ---

    // Prepares every resource the scenarios need, one at a time in preparation order, after a refresh.
    // Returns a finished task at once while a preparation runs. Cancelling the task, like cancel(), stops
    // the loop before the next resource; the task never fails. On the main thread.
    quarn::Task<void> prepareAll(std::vector<Scenario> scenarios);
    // Stops the running preparation before its next resource; the step that runs goes on. Main thread.
    void cancel();
    // Applies one progress report to a resource whose step runs; the fraction is held to 0...1. Reports
    // for a resource that is not working are dropped. Main thread.
    void setWorking(double fraction, const std::string& message, const ResourceID& id);
    // setWorking from any thread: handed to the main queue, dropped once the preparer is gone.
    void reportProgress(double fraction, std::string message, const ResourceID& id);
    // Whether what `id` depends on is ready in `statuses`: Ollama for a model, the embedding model for an
    // index, the careful (and second) model for a judging set.
    bool canStart(const ResourceID& id) const;
    // One preparation step: installs, downloads or builds `id`. Runs as a child of the calling task; throws
    // what failed.
    quarn::Task<void> make(const ResourceID& id);
    // What builds retrieval indexes and judging sets; without one those steps fail. Main thread.
    void setIndexBuilder(RagIndexBuilder builder);
    void setJudgeSetBuilder(JudgeSetBuilder builder);

    // --- Local models in memory ---

    // Unloads, in the server's order, every loaded model that is not protected (by `protectedModels`, by
    // `keep` or by the running step) unless `available` reports at least `extraBytes`, the sizes of the
    // kept models not loaded yet and roomMargin. Never fails; does nothing when the server does not run.
    // Main thread; the callbacks are called there, once each.
    quarn::Task<void> makeRoom(std::vector<std::string> keep, int64_t extraBytes, MemoryReading available,
                               ModelSet protectedModels);
    // The embedding model and every local text model the scenarios may talk to (image scenarios none).
    static std::set<std::string> neededModels(const std::vector<Scenario>& scenarios,
                                              const quarn::ModelPlan& plan, const Catalog& catalog);
    // Loads `model` with one short request; the seconds it took, or nothing when the server cannot start or
    // the request fails. Never fails. Main thread.
    quarn::Task<std::optional<double>> warmUp(std::string model);
    // Deletes an installed model from the server; then its resource reads missing. Refuses, with
    // QuarnError, a model `openModels` names or the running step uses; the server's error is thrown
    // unchanged. Main thread.
    quarn::Task<void> deleteModel(std::string tag, ModelSet openModels = {});
    // The refusal's text, which the storage page shows.
    static std::string inUseText(const std::string& tag);

  private:
    // Runs `work` on the main queue and waits for its value in the calling task; at once when already there.
    // A queue that drops the job breaks the promise, so the wait ends with an error and never hangs.
    template <typename Work> auto onMain(Work&& work) const {
        using Result = std::invoke_result_t<Work&>;
        if (queue_.isMainThread()) return work();
        auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        auto done = job->get_future();
        queue_.post([job] { (*job)(); });
        return done.get();
    }

    void refreshBody();
    void prepareBody(const std::vector<Scenario>& scenarios);
    void makeBody(const ResourceID& id);
    void pullModel(const ResourceID& id);
    void makeSamples(const ResourceID& id);
    void makeIndex(const ResourceID& id);
    void makeJudgeSet(const ResourceID& id);
    void startServer();
    void recordMade(const ResourceID& id, std::string version);
    PrepareProgress progressFor(const ResourceID& id);
    void makeRoomBody(const std::vector<std::string>& keep, int64_t extraBytes,
                      const MemoryReading& available, const ModelSet& protectedModels);
    std::set<std::string> runningStepModels() const;
    void log(const std::string& line);
    VoiceModel qwenVoice() const;
    quarn::ModelPlan plan() const;

    std::shared_ptr<const Catalog> catalog_;
    std::shared_ptr<StateStore> store_;
    std::shared_ptr<quarn::OllamaRuntime> runtime_;
    std::shared_ptr<EngineHub> hub_;
    quarn::MainQueue& queue_;
    PreparerOptions options_;
    quarn::Observable<Statuses> statuses_;
    quarn::Observable<std::set<std::string>> installedModels_;
    quarn::Observable<bool> busy_;
    quarn::Observable<bool> cancelled_;
    quarn::Observable<std::optional<ResourceID>> making_;
    Log log_;
    RagIndexBuilder indexBuilder_;
    JudgeSetBuilder judgeSetBuilder_;
};

} // namespace vel
