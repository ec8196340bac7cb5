/*
 * Drives a scenario's steps: checks that a step may run, performs it, records how it ended and,
 * when allowed, goes on to the next. `startWork` and `autoplay` wrap this in a work task, `launch`
 * runs button actions beside it, and all of them reach `run` or the action on a task's thread.
 * Task handles live in the shared `RunState` under its mutex, where `cancelAll` finds them.
 * Outcomes travel through the step status, not through return values or exceptions of `run`, so
 * the loops read the status after each step.
 */
#include "VelCore/Run/DemoRun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/QuarnError.h"

namespace vel {

namespace {

// How often a step waiting for a person looks again.
constexpr double personPollSeconds = 0.1;

// Asks `question` on the main queue and waits for the answer in the calling task; false once the task is
// cancelled (the work ends then anyway).
bool askOnMainQueue(quarn::MainQueue& queue, const std::function<bool()>& question) {
    // Posting and then waiting on the main thread itself would block the very queue that has to
    // answer, so there the question is asked directly.
    if (queue.isMainThread()) return question();
    struct Answer {
        std::mutex mutex;
        std::condition_variable_any ready;
        std::optional<bool> value;
    };
    // Shared ownership is needed because a cancelled waiter may return before the posted closure
    // has run; the closure then still writes into a living object. `question` is captured by copy
    // for the same reason.
    auto answer = std::make_shared<Answer>();
    queue.post([answer, question] {
        bool value = false;
        try {
            // A question that throws in the queue counts as a no, and the waiter is still woken.
            value = question();
        } catch (...) {
        }
        std::lock_guard lock(answer->mutex);
        answer->value = value;
        answer->ready.notify_all();
    });
    const auto token = quarn::CancelToken::current();
    // Registered before the lock and ended after it: the callback takes the same lock, runs at once on a
    // token already cancelled, and ending a registration waits for a callback running on another thread.
    auto wake = token.onCancel([answer] {
        std::lock_guard inner(answer->mutex);
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->value.has_value() || token.isCancelled(); });
    // Cancellation outranks a yes that arrived at the same moment.
    return answer->value.value_or(false) && !token.isCancelled();
}

} // namespace

DemoRun::DemoRun(std::shared_ptr<RunState> state) : state_(std::move(state)) {}

bool DemoRun::skips(int) const {
    return false;
}

bool DemoRun::isBusy() const {
    return state_->isRunning();
}

std::vector<int> DemoRun::buildsOn(int step) const {
    return stepsFrom(0, step);
}

std::vector<int> DemoRun::stepsFrom(int first, int step) {
    std::vector<int> earlier;
    // A negative `first` is raised to 0, and a `first` at or beyond `step` gives an empty list.
    // `stepsFrom(2, 5)` gives 2, 3, 4.
    for (int index = std::max(first, 0); index < step; ++index)
        earlier.push_back(index);
    return earlier;
}

std::optional<std::string> DemoRun::refusal(int step) const {
    if (step < 0 || step >= state_->stepCount()) return std::nullopt;
    for (int earlier : buildsOn(step)) {
        // Entries outside 0 to step - 1 are passed over, so a flow's `buildsOn` can neither make a
        // step wait for itself or a later one nor index past the titles. The first unfinished
        // entry, in the order `buildsOn` lists them, is the one named.
        if (earlier < 0 || earlier >= step || state_->statusOf(earlier).isDone()) continue;
        const auto& steps = state_->scenario.steps;
        const std::string& needed = steps[static_cast<size_t>(earlier)].title;
        const std::string& title = steps[static_cast<size_t>(step)].title;
        // The Korean particle depends on how the word before it ends, so it is chosen for each
        // title.
        return "앞 단계 '" + needed + "'" +
               std::string(quarn::particleFor(needed, quarn::Particle::subject)) + " 끝나지 않아 '" + title +
               "'" + std::string(quarn::particleFor(title, quarn::Particle::object)) + " 할 수 없어요";
    }
    return std::nullopt;
}

Verdict DemoRun::selfCheck() const {
    Verdict own = verify();
    Verdict verdict;
    const auto statuses = state_->status().get();
    bool allDone = true;
    for (size_t step = 0; step < statuses.size(); ++step) {
        if (statuses[step].isDone()) continue;
        allDone = false;
        std::string line =
            "단계 " + std::to_string(step + 1) + " '" + state_->scenario.steps[step].title + "' ";
        // Only a failed step shows its error; a waiting and a running step both read as not
        // finished.
        line +=
            statuses[step].kind == StepStatus::Kind::failed ? "실패: " + statuses[step].error : "끝나지 않음";
        verdict.lines.push_back(std::move(line));
    }
    verdict.passed = allDone && own.passed;
    verdict.lines.insert(verdict.lines.end(), own.lines.begin(), own.lines.end());
    return verdict;
}

void DemoRun::run(int step) {
    if (step < 0 || step >= state_->stepCount()) return;
    // The check comes before `begin`, so a refused step goes to failed without being marked
    // running.
    if (auto refused = refusal(step)) {
        state_->fail(step, quarn::QuarnError(*refused));
        return;
    }
    // From here each path must end in `finish` or `fail`, or the step would stay marked as
    // running.
    state_->begin(step);
    try {
        {
            auto origin = CallOrigin::bind(CallOrigin::stepAt(step));
            perform(step);
        }
        // A result that arrives after the task was cancelled does not count.
        if (quarn::CancelToken::current().isCancelled()) {
            state_->fail(step, quarn::QuarnError("멈췄어요"));
            return;
        }
        state_->finish(step);
    } catch (const quarn::CancellationError&) {
        state_->fail(step, quarn::QuarnError("멈췄어요"));
    } catch (...) {
        // Whatever a cancelled step ends with (a closed connection, a killed child), it was stopped.
        if (quarn::CancelToken::current().isCancelled()) {
            state_->fail(step, quarn::QuarnError("멈췄어요"));
        } else {
            state_->fail(step, std::current_exception());
        }
    }
}

quarn::Task<void> DemoRun::startWork(int first, std::function<bool()> autoAdvance) {
    // `shared_from_this` needs the run to be owned by a `shared_ptr` already, and throws
    // otherwise. The captured copy keeps the run alive while the task works.
    auto self = shared_from_this();
    auto task = quarn::Task<void>::run([self, first, autoAdvance = std::move(autoAdvance)] {
        // The first step runs without asking `autoAdvance`, which governs only the steps after it.
        self->run(first);
        int last = first;
        for (;;) {
            if (quarn::CancelToken::current().isCancelled()) return;
            // Failed, or back to waiting because it was invalidated while it ran.
            if (!self->state_->statusOf(last).isDone()) return;
            if (!self->skips(last)) {
                if (!autoAdvance || !askOnMainQueue(self->state_->queue(), autoAdvance)) return;
            }
            auto next = self->state_->nextStep();
            // Never back to a step before the one just run.
            if (!next || *next <= last) return;
            // Looked at after the question, which may have taken a while. Activity ends the work
            // task here instead of pausing it, so going on later takes a new task.
            if (self->isBusy()) return;
            self->run(*next);
            last = *next;
        }
    });
    // The task may already be running or finished here; `keepWork` copes with that by storing the
    // handle before it registers the removal.
    keepWork(task);
    return task;
}

quarn::Task<void> DemoRun::autoplay(std::function<void(int step)> afterStep) {
    if (state_->hasWork()) return {};
    for (const auto& status : state_->status().get()) {
        if (status.kind != StepStatus::Kind::waiting) return {};
    }
    auto self = shared_from_this();
    auto task = quarn::Task<void>::run([self, afterStep = std::move(afterStep)] { self->runAll(afterStep); });
    keepWork(task);
    return task;
}

bool DemoRun::runAll(const std::function<void(int step)>& afterStep) {
    for (int step = 0; step < state_->stepCount(); ++step) {
        run(step);
        // Failed, or back to waiting because it was invalidated while it ran: what follows builds on it.
        const bool done = state_->statusOf(step).isDone();
        // `done` was read before this callback, which may block, so a status that changes
        // meanwhile does not alter whether the loop goes on.
        if (afterStep) afterStep(step);
        if (!done) return false;
    }
    return true;
}

void DemoRun::runNext() {
    if (auto next = state_->nextStep()) run(*next);
}

quarn::Task<void> DemoRun::launch(std::function<void()> action) {
    const std::string id = quarn::SpeechText::randomUUID();
    auto self = shared_from_this();
    auto task = quarn::Task<void>::run([self, action = std::move(action)] {
        // Bound inside the task, so that calls the action makes are logged as button calls.
        auto origin = CallOrigin::bind(CallOrigin::button());
        try {
            // A cancelled action ends silently, while other failures leave a detailed log entry
            // tied to no step and a message.
            action();
        } catch (const quarn::CancellationError&) {
        } catch (...) {
            self->state_->logDetail(std::nullopt, quarn::QuarnError::detailOf(std::current_exception()));
            self->state_->setMessage(quarn::QuarnError::describe(std::current_exception()));
        }
    });
    {
        // The lock covers only the insertion and is released before `whenDone`, whose callback
        // takes the same mutex and may run at once.
        std::lock_guard lock(state_->mutex_);
        state_->handles_.launched.emplace(id, task);
    }
    // Registered after the entry exists, so an action that already ended removes it at once.
    task.whenDone([weak = std::weak_ptr<RunState>(state_), id](std::exception_ptr) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex_);
        state->handles_.launched.erase(id);
    });
    return task;
}

void DemoRun::keepWork(const quarn::Task<void>& task) {
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex_);
        id = state_->nextWorkId_++;
        // Overwrites the handle of an earlier work task, which stays reachable through
        // `unfinishedWork` until it ends. The id is drawn under the same lock, so two tasks cannot
        // share one.
        state_->handles_.work = task;
        state_->handles_.unfinishedWork.emplace(id, task);
    }
    task.whenDone([weak = std::weak_ptr<RunState>(state_), id](std::exception_ptr) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex_);
        state->handles_.unfinishedWork.erase(id);
    });
}

void DemoRun::cancelAll() {
    // Handles are copied out under the lock and cancelled after it is released, since code that
    // reacts to a cancellation may need the same mutex, as the `whenDone` callbacks do. `stop`
    // also runs without the lock, so a flow's override may use the state.
    std::vector<quarn::Task<void>> tasks;
    {
        std::lock_guard lock(state_->mutex_);
        auto& handles = state_->handles_;
        if (handles.work) tasks.push_back(*handles.work);
        for (auto& [id, task] : handles.unfinishedWork)
            tasks.push_back(task);
        for (auto& [id, task] : handles.launched)
            tasks.push_back(task);
        handles.work.reset();
        handles.unfinishedWork.clear();
        handles.launched.clear();
    }
    for (const auto& task : tasks)
        task.cancel();
    stop();
}

void DemoRun::awaitPerson(Pace pace, const std::function<std::optional<std::string>()>& missing,
                          const std::string& nobody) {
    auto wanted = missing();
    // Nothing wanted means no wait at any pace, so even a fast run passes when the input is
    // already there.
    if (!wanted) return;
    if (pace == Pace::fast) throw quarn::QuarnError(nobody);
    // The destructor clears the awaited text on every way out, whether the input arrived,
    // `missing` threw or the wait was cancelled.
    struct Clears {
        RunState& state;
        ~Clears() { state.setAwaited(std::nullopt); }
    } clears{*state_};
    const auto token = quarn::CancelToken::current();
    // `missing` is asked again each round and its text published anew, so the display follows what
    // is still wanted. Input given 0.03 s into a pause is noticed about 0.07 s later.
    for (; wanted; wanted = missing()) {
        state_->setAwaited(*wanted);
        quarn::sleepFor(std::chrono::duration<double>(personPollSeconds), token);
    }
}

void DemoRun::cancelWork() {
    std::optional<quarn::Task<void>> work;
    {
        std::lock_guard lock(state_->mutex_);
        // A moved-from optional still counts as holding a value, so the `reset` is what makes the
        // state forget the task. Its entry in `unfinishedWork` remains until the task ends, which
        // keeps it within reach of `cancelAll`.
        work = std::move(state_->handles_.work);
        state_->handles_.work.reset();
    }
    if (work) work->cancel();
}

} // namespace vel
