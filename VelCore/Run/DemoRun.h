#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/Task.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Run/RunState.h"

namespace vel {

// The contract of a running scenario. Every flow's run derives from it and supplies `perform` and
// `verify`, and where it has activity of its own `stop`, `skips` and `isBusy`; the step machinery comes
// with the base. Runs are shared objects (std::make_shared): their tasks keep them alive until they end.
//
// Step bodies are blocking work on worker tasks: `perform` runs inside the run's work or button task with
// that task's CancelToken current and the step bound as the call origin, and child tasks inherit both.
// The operations that start tasks are called from the main thread and return at once.
class DemoRun : public std::enable_shared_from_this<DemoRun> {
  public:
    explicit DemoRun(std::shared_ptr<RunState> state);
    virtual ~DemoRun() = default;
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    RunState& state() const { return *state_; }
    const std::shared_ptr<RunState>& sharedState() const { return state_; }

    // Carries out step `step`; throws to fail it. Cancellation comes through the current CancelToken.
    virtual void perform(int step) = 0;
    // The flow's own check of what the run showed; `selfCheck` adds the steps.
    virtual Verdict verify() const = 0;
    // The run's self-check: passes only when every step ended done and `verify` passes; each step that
    // did not end done comes first as a line of its own.
    Verdict selfCheck() const;
    // The earlier steps whose results `step` builds on; every earlier step unless a flow says otherwise.
    virtual std::vector<int> buildsOn(int step) const;
    // The steps from `first` up to (not including) `step`: what a step builds on in a flow whose steps
    // before `first` only show what is there.
    static std::vector<int> stepsFrom(int first, int step);
    // The refusal of `step` while an earlier step it builds on is not done ("앞 단계 '…'가 끝나지 않아
    // '…'를 할 수 없어요"); absent when it may run.
    std::optional<std::string> refusal(int step) const;
    // Stops the run's own activity (players, chimes, listening, a live call); nothing by default.
    virtual void stop() {}
    // True when, once `step` has ended done, the work task goes on even with auto-advance off.
    virtual bool skips(int step) const;
    // True while the run has activity beyond its steps; keeps the work task from going on.
    virtual bool isBusy() const;

    // Runs one step, blocking, in the calling task: marks it running, performs it with the step bound as
    // the call origin, then marks it done, waiting when it went stale meanwhile, or failed ("멈췄어요" on
    // cancellation, the error's text otherwise). A step refused by `refusal` fails with that text and is
    // not performed: nothing is built on a result that is not there. Never throws. Screens run one step on
    // its own with launch([run] { run->run(2); }).
    void run(int step);
    // Starts the work task from `first`: after each step that ended done it goes on to the next step
    // (never back) while the run allows it and `autoAdvance` (asked on the main queue) says so. The
    // handle becomes the state's work; earlier work tasks run on and are still cancelled by cancelAll.
    quarn::Task<void> startWork(int first, std::function<bool()> autoAdvance);
    // Runs every step in order as the work task, unless the run has had any work task or any step is
    // not waiting; then it returns an invalid handle. The task is a child of the caller's task.
    // `afterStep`, when given, is called on the task's thread with each step that ended (done, failed or
    // stale) before the next one starts; it may block (a picture of the step's own screen is taken
    // meanwhile).
    quarn::Task<void> autoplay(std::function<void(int step)> afterStep = {});
    // Every step from the first, blocking; false at the first step that did not end done (failed, or back to
    // waiting because it went stale while it ran).
    bool runAll(const std::function<void(int step)>& afterStep = {});
    // The next step, if any, blocking.
    void runNext();
    // Starts a button's action as a task with the call origin `button`; it is listed under a fresh id
    // until it ends. An action's failure becomes the run's message.
    quarn::Task<void> launch(std::function<void()> action);
    // Cancels the work task (and every earlier one still running) and every button task, forgets them,
    // then calls stop(). Does not wait.
    void cancelAll();

  protected:
    // Holds the running step until a person has given what only a person can give (a mark, a signature, a
    // judgement), so that such a step is never done without it. `missing` says what is still wanted, none
    // once it is all there; meanwhile the state's `awaited` says it. At fast pace nobody is there to give
    // it: the step fails with `nobody`. Cancellation ends the wait as it ends any step.
    void awaitPerson(Pace pace, const std::function<std::optional<std::string>()>& missing,
                     const std::string& nobody);
    // Cancels the work task of the primary button and forgets it; button tasks and steps started one by
    // one run on. For runs whose source changes under the steps.
    void cancelWork();

  private:
    void keepWork(const quarn::Task<void>& task);

    std::shared_ptr<RunState> state_;
};

} // namespace vel
