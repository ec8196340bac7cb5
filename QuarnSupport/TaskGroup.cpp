#include "QuarnSupport/TaskGroup.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace quarn {

struct TaskGroup::State {
    State(size_t maxConcurrent, WorkerPool& pool)
        : maxConcurrent(std::max<size_t>(1, maxConcurrent)), pool(pool) {}

    const size_t maxConcurrent;
    WorkerPool& pool;
    CancelToken token = CancelToken::current().child();

    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<Pending> waiting;
    // Places taken by started work, and the tasks among them that have not ended.
    size_t slots = 0;
    std::map<unsigned long long, Task<void>> tasks;
    unsigned long long nextId = 0;
    std::exception_ptr firstError;

    // Caller holds mutex.
    void dropWaiting() {
        if (waiting.empty()) return;
        waiting.clear();
        if (!firstError) firstError = std::make_exception_ptr(CancellationError());
    }
    bool finished() const { return slots == 0 && waiting.empty(); }
};

TaskGroup::TaskGroup(size_t maxConcurrent, WorkerPool& pool)
    : state_(std::make_shared<State>(maxConcurrent, pool)) {}

TaskGroup::~TaskGroup() {
    cancelAll();
    // The tasks may use what the creator's scope owns: wait for them whatever happens to the creator.
    try {
        waitAll(CancelToken::never());
    } catch (...) {
    }
}

const CancelToken& TaskGroup::token() const {
    return state_->token;
}

void TaskGroup::add(std::function<void()> work) {
    Pending pending{std::move(work), TaskContext::current()};
    pending.context.token = state_->token;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->token.isCancelled()) {
            if (!state_->firstError) state_->firstError = std::make_exception_ptr(CancellationError());
            return;
        }
        if (state_->slots >= state_->maxConcurrent) {
            state_->waiting.push_back(std::move(pending));
            return;
        }
        ++state_->slots;
    }
    start(state_, std::move(pending));
}

void TaskGroup::waitAll(const CancelToken& waiter) {
    for (;;) {
        std::vector<Task<void>> running;
        {
            std::unique_lock lock(state_->mutex);
            // A place taken whose task is not registered yet is moments away from it.
            if (!state_->changed.wait(lock, waiter.stopToken(),
                                      [&] { return state_->finished() || !state_->tasks.empty(); }))
                throw CancellationError(waiter.reason().value_or(CancelReason::cancelled));
            if (state_->finished()) break;
            for (auto& [id, task] : state_->tasks)
                running.push_back(task);
        }
        for (auto& task : running)
            task.wait(waiter);
    }
    std::lock_guard lock(state_->mutex);
    if (state_->firstError) std::rethrow_exception(state_->firstError);
}

void TaskGroup::cancelAll() {
    state_->token.cancel();
    std::lock_guard lock(state_->mutex);
    state_->dropWaiting();
    state_->changed.notify_all();
}

void TaskGroup::fail(const std::shared_ptr<State>& state, std::exception_ptr error) {
    {
        std::lock_guard lock(state->mutex);
        if (!state->firstError) state->firstError = std::move(error);
    }
    // Outside the lock: cancelling runs the siblings' callbacks on this thread.
    state->token.cancel();
}

// Runs `pending` in a place already taken; when it ends the place goes to the next in line.
void TaskGroup::start(const std::shared_ptr<State>& state, Pending pending) {
    std::weak_ptr<State> weak = state;
    auto body = [weak, work = std::move(pending.work)] {
        try {
            work();
        } catch (...) {
            if (auto state = weak.lock()) fail(state, std::current_exception());
        }
    };
    Task<void> task;
    unsigned long long id;
    try {
        task = Task<void>::run(std::move(pending.context), std::move(body), state->pool);
    } catch (...) {
        std::lock_guard lock(state->mutex);
        --state->slots;
        state->changed.notify_all();
        throw;
    }
    {
        std::lock_guard lock(state->mutex);
        id = state->nextId++;
        state->tasks.emplace(id, task);
        state->changed.notify_all();
    }
    // Runs also for work cancelled before it started, and at once when the task has ended already.
    task.whenDone([weak, id](std::exception_ptr error) {
        auto state = weak.lock();
        if (!state) return;
        std::optional<Pending> next;
        {
            std::lock_guard lock(state->mutex);
            state->tasks.erase(id);
            // The body catches every failure, so an error here is work that never ran.
            if (error && !state->firstError) state->firstError = error;
            if (state->token.isCancelled()) state->dropWaiting();
            if (state->waiting.empty()) {
                --state->slots;
            } else {
                next.emplace(std::move(state->waiting.front()));
                state->waiting.pop_front();
            }
            state->changed.notify_all();
        }
        if (next) start(state, std::move(*next));
    });
}

} // namespace quarn
