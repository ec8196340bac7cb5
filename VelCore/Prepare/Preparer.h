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
class OnDeviceModelProbe;
class SpeechBackend;
class TranslationBackend;
} // namespace quarn

namespace vel {

class Catalog;
class EngineHub;
class SampleFactory;
class StateStore;
struct Scenario;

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
};

// What every scenario needs prepared on this machine, the state of each resource, each scenario's readiness
// and what preparing would fetch. One per session. Its fields and operations belong to the main thread;
// the refresh does its slow parts on a task and changes the fields only on the main queue.
class Preparer : public std::enable_shared_from_this<Preparer> {
  public:
    using Log = std::function<void(const std::string& line)>;
    using Statuses = std::map<ResourceID, ResourceStatus>;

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
    // Ready when `file` exists and the made record of `id` carries exactly `version`.
    ResourceStatus madeStatus(const ResourceID& id, const std::string& version,
                              const std::filesystem::path& file) const;
    // How ready the scenario is from `statuses`.
    ScenarioReadiness readiness(const Scenario& scenario) const;

    // Bytes still to download for `id`.
    int64_t downloadBytes(const ResourceID& id) const;
    // The resources of the scenarios that are not ready, with sizes, free space and time.
    PreparePreview preview(const std::vector<Scenario>& scenarios) const;

    // Moves older model folders into the shared core folder once, starts the managed server when it is
    // installed, re-reads the installed models and stores the status of every resource a scenario needs;
    // statuses that are working are left alone. Call on the main thread; the task never fails.
    quarn::Task<void> refresh();

  private:
    void refreshBody();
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
};

} // namespace vel
