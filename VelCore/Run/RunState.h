#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/CallGroups.h"
#include "VelCore/Run/EngineCall.h"
#include "VelCore/Run/StepStatus.h"

namespace vel {

// The text of a file-system error met writing a run's results into the data folder: for a folder that may
// not be written (read-only, no permission) where and why, then what to do; none for any other error.
std::optional<std::string> unwritableDataFolder(const std::system_error& error);

// The state of one run: step statuses, the engine-call log, the saved outputs and the run folder.
//
// Step bodies run as blocking work on worker tasks and record calls and save files from there, so every
// operation may be called from any thread; each one is atomic, and observers hear of changes on the main
// queue. A write that leaves a field as it was announces nothing. Step indices outside the scenario are
// ignored: they are a caller's mistake and must not touch the lists.
class RunState {
  public:
    explicit RunState(Scenario scenario, quarn::MainQueue& queue = quarn::MainQueue::shared());
    // The run folder goes with the run when nothing was saved in it.
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    const Scenario scenario;
    // Where observers hear of changes: the main queue.
    quarn::MainQueue& queue() const { return queue_; }

    // Observed fields; changed only through the operations below.
    const quarn::Observable<int>& current() const { return current_; }
    const quarn::Observable<std::vector<StepStatus>>& status() const { return status_; }
    const quarn::Observable<std::vector<EngineCall>>& calls() const { return calls_; }
    const quarn::Observable<std::vector<std::filesystem::path>>& outputs() const { return outputs_; }
    const quarn::Observable<std::optional<std::filesystem::path>>& folder() const { return folder_; }
    const quarn::Observable<std::optional<std::string>>& message() const { return message_; }
    const quarn::Observable<std::vector<std::string>>& presenterAlerts() const { return presenterAlerts_; }
    // What the running step waits for a person to give (a mark, a signature, a judgement); none while no
    // step waits for anyone.
    const quarn::Observable<std::optional<std::string>>& awaited() const { return awaited_; }
    // Steps that were running when they were invalidated.
    const quarn::Observable<std::set<int>>& stale() const { return stale_; }
    // Step index to the number of times the step was begun.
    const quarn::Observable<std::map<int, int>>& runs() const { return runs_; }

    int stepCount() const { return static_cast<int>(scenario.steps.size()); }
    bool isRunning() const;
    // The last step is done (earlier ones are not looked at).
    bool isFinished() const;
    // The first step that is waiting or failed.
    std::optional<int> nextStep() const;
    StepStatus statusOf(int step) const;

    void begin(int step);
    void finish(int step);
    // Fails the step with the error's text as the user sees it; its detail goes to the log.
    void fail(int step, std::exception_ptr error);
    void fail(int step, const std::exception& error);
    void markDone(int step);
    // Steps from `step` on (the step count is allowed) must run again; running ones become stale.
    void invalidate(int step);
    void reset();

    // A notice that belongs to no step; cleared whenever a step begins.
    void setMessage(std::optional<std::string> text);
    // A warning for the presenter alone.
    void addPresenterAlert(std::string text);
    // Set and cleared by the step that waits (DemoRun::awaitPerson).
    void setAwaited(std::optional<std::string> text);

    // Appends a call with the origin bound to the calling task and, for a step, its attempt.
    void record(const quarn::EngineLabel& label, std::string what, const quarn::Usage& usage,
                std::optional<int> page = std::nullopt);
    // A call of a step that has been begun again since.
    bool isSuperseded(const EngineCall& call) const;
    // Each engine of the log once, in the order of first use.
    std::vector<quarn::EngineLabel> engineLabels() const;

    // The run folder, made on the first request, named by the time of that request. File-system errors
    // are thrown and leave no folder, so the next request tries again; one of a data folder that may not
    // be written (read-only, no permission) says to give it a writable one, as `save` does. A folder left
    // empty is removed when the run ends (RunFolders).
    std::filesystem::path outputFolder();
    // Writes `text` atomically as `named` (made a plain file name) in the run folder and lists it.
    std::filesystem::path save(std::string_view text, std::string_view named);
    // `save` for a record of the run's course (a conversation log), which tells what happened and is no
    // result of the step that writes it: it stays listed when that step fails.
    std::filesystem::path saveRecord(std::string_view text, std::string_view named);
    // Lists a file the flow wrote into the run folder itself (a relative path is taken from the run
    // folder), as the run folder joined with its place there once links are resolved; a listed file is not
    // listed again. Anything but a plain file inside the run folder, links resolved, is refused with a
    // QuarnError naming the path. A file listed while a step runs belongs to the step: when the step fails,
    // every file it wrote, in this attempt or an earlier one, is no longer listed and is removed from the
    // run folder, so a failed step never shows a result, its own half or an earlier attempt's.
    void addOutput(const std::filesystem::path& file);

    std::vector<CallGroup> groups(CallGrouping grouping) const;
    std::optional<std::string> idleSteps() const;

    // Task handles of the run, kept for cancelAll (never shown, never announced).
    struct Handles {
        // The last work task started; stays after it ended until the run is stopped.
        std::optional<quarn::Task<void>> work;
        // Every work task that has not ended yet, including those a later one replaced in `work`.
        std::map<uint64_t, quarn::Task<void>> unfinishedWork;
        // Button tasks under way, by the id they were started with.
        std::map<std::string, quarn::Task<void>> launched;
    };
    bool hasWork() const;
    size_t launchedCount() const;

  private:
    friend class DemoRun;

    bool isStep(int step) const { return step >= 0 && step < stepCount(); }
    void failWith(int step, std::string text);
    // Writes what a failure's text leaves out to standard error, the program's log: of `step`, or of a
    // button's action without one.
    void logDetail(std::optional<int> step, const std::string& detail) const;
    // addOutput's check and listing; `asResult`: the file belongs to the step that writes it.
    void list(const std::filesystem::path& file, bool asResult);
    // The step failed under mutex_; gives the files of the step it no longer lists.
    std::vector<std::filesystem::path> failLocked(int step, std::string text);

    // Makes each operation atomic over the fields it reads and writes; the observables hold the values.
    mutable std::mutex mutex_;
    // Serialises the making of the run folder without holding mutex_ over the disk.
    std::mutex folderMutex_;

    quarn::Observable<int> current_;
    quarn::Observable<std::vector<StepStatus>> status_;
    quarn::Observable<std::vector<EngineCall>> calls_;
    quarn::Observable<std::vector<std::filesystem::path>> outputs_;
    quarn::Observable<std::optional<std::filesystem::path>> folder_;
    quarn::Observable<std::optional<std::string>> message_;
    quarn::Observable<std::vector<std::string>> presenterAlerts_;
    quarn::Observable<std::optional<std::string>> awaited_;
    quarn::Observable<std::set<int>> stale_;
    quarn::Observable<std::map<int, int>> runs_;
    // The step that wrote each listed file while a step ran.
    std::map<std::filesystem::path, int> outputSteps_;

    quarn::MainQueue& queue_;
    Handles handles_;
    uint64_t nextWorkId_ = 0;
};

} // namespace vel
