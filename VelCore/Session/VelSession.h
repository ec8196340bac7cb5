#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Run/StateStore.h"

namespace quarn {
class KeyValueStore;
}

namespace vel {

class Catalog;
class EngineHub;
class Preparer;

// What a session reads from the machine and where it finds the server; tests move and replace them.
struct VelSessionOptions {
    // The managed server's fixed values; its port is also where the session's clients talk.
    quarn::OllamaRuntime::Options runtime{};
    // Measures the machine; empty: MacProfile::current on the shared core folder.
    std::function<quarn::MacProfile()> measure{};
    // Available memory in bytes, read by the pre-voice hook; empty: MemoryInfo::available.
    std::function<int64_t()> availableMemory{};
    // The user defaults holding "runTogether"; empty: the application's standard settings.
    std::shared_ptr<quarn::KeyValueStore> defaults{};
    // The persisted state; empty: AppPaths::state().
    std::filesystem::path stateFile{};
    // How long servers left behind get between SIGTERM and SIGKILL.
    std::chrono::milliseconds orphanGrace{2000};
    // Construction ends what an earlier run left behind (VelSession::stopLeftovers); false when the caller
    // has done that already, off the main thread.
    bool stopLeftovers = true;
};

// The one object per application that holds a loaded catalog with everything built from it: the machine
// profile, the persisted state, the managed server, the engine hub and the preparer. Made, used and
// dropped on the main thread. Construction also cleans up servers an earlier run left behind (unless the
// options say the caller did, as an application does on a worker task), decides the
// model plan (a persisted plan is kept) and installs two process-wide hooks: the local-model starter that
// Ollama requests call when the server cannot be reached, and the pre-voice hook that frees memory before
// neural speech. A later session replaces both.
class VelSession {
  public:
    using Options = VelSessionOptions;

    // Builds the session from a loaded catalog; never fails.
    explicit VelSession(std::shared_ptr<const Catalog> catalog, Options options = {},
                        quarn::MainQueue& queue = quarn::MainQueue::shared());
    // Loads the catalog folder, then builds the session; throws exactly what loading throws.
    static std::unique_ptr<VelSession> start(const std::filesystem::path& catalogRoot, Options options = {},
                                             quarn::MainQueue& queue = quarn::MainQueue::shared());
    VelSession(const VelSession&) = delete;
    VelSession& operator=(const VelSession&) = delete;

    // Pre-voice hooks below this much available memory unload the plan's second model.
    static constexpr int64_t voiceRoomBytes = 28'000'000'000;

    const Catalog& catalog() const { return *catalog_; }
    const std::shared_ptr<const Catalog>& sharedCatalog() const { return catalog_; }
    const quarn::MacProfile& profile() const { return profile_; }
    StateStore& store() const { return *store_; }
    // The save of the plan made at construction when none was persisted; a finished task when the
    // persisted plan was kept. Fails with StateSaveError when the plan could not be saved.
    const quarn::Task<void>& planSaved() const { return planSaved_; }
    // What the persisted state has to tell, the latest: a spoiled state file the store moved aside, or a save
    // the session asked for itself (its plan, at construction or in replan) that failed; none until then.
    const quarn::Observable<std::optional<StateNotice>>& stateNotice() const { return *stateNotice_; }
    quarn::OllamaRuntime& runtime() const { return *runtime_; }
    const std::shared_ptr<EngineHub>& hub() const { return hub_; }
    Preparer& preparer() const { return *preparer_; }
    // The hub's current plan; the session keeps no copy.
    quarn::ModelPlan plan() const;

    // Handed to every run made after it is set; the shell sets it right after construction.
    std::function<void()> beforeDrawing{};

    // Re-measures the machine, plans anew from the installed models, saves the plan and hands it to the
    // hub and the runtime, then refreshes the preparer; the task ends with the refresh and never fails. A
    // plan that cannot be saved is said through `stateNotice`.
    quarn::Task<void> replan();
    // A fresh machine profile; nothing else changes.
    void refreshProfile();
    RunContext context(Pace pace) const;
    std::shared_ptr<DemoRun> makeRun(const Scenario& scenario, Pace pace) const;
    // Lets go of the model server: it stops when no other live program holds it.
    void shutdown();

    // Ends the model servers, voice tools and image generators an earlier run left behind (each given
    // `orphanGrace` between SIGTERM and SIGKILL, so this may take seconds), and removes the scratch folders
    // of programs that have ended; never fails. Any thread.
    static void stopLeftovers(const Options& options = {});

    // The starter's body, for a request to `url` that found no server: starts the managed server on the
    // main queue and waits for it in the calling task; true when it came up. False for any other server's
    // address, and on the main thread (which a start would need). Throws the QuarnError of a missing
    // installation, which no start can help.
    static bool startLocalServer(quarn::MainQueue& queue,
                                 const std::shared_ptr<quarn::OllamaRuntime>& runtime,
                                 const std::string& url);
    // The pre-voice hook's body: unloads the plan's second model when the voice worker does not speak
    // already and less than `voiceRoomBytes` are available. A failed unload is dropped.
    static void makeRoomForVoice(const EngineHub& hub, const std::function<int64_t()>& availableMemory);

  private:
    quarn::MacProfile measure() const;
    // Says the failure of a save the session asked for through `stateNotice`.
    void watchSave(const quarn::Task<void>& saved) const;

    Options options_;
    quarn::MainQueue& queue_;
    std::shared_ptr<const Catalog> catalog_;
    quarn::MacProfile profile_;
    // Shared with the store's callback and the saves' hooks, which may end after the session.
    std::shared_ptr<quarn::Observable<std::optional<StateNotice>>> stateNotice_;
    std::shared_ptr<StateStore> store_;
    quarn::Task<void> planSaved_;
    std::shared_ptr<quarn::OllamaRuntime> runtime_;
    std::shared_ptr<EngineHub> hub_;
    std::shared_ptr<Preparer> preparer_;
};

} // namespace vel
