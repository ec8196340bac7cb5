#include "QuarnSupport/TaskGroup.h"

#include <algorithm>
#include <utility>

namespace quarn {

struct TaskGroup::State {
    State(size_t maxConcurrent, WorkerPool& pool)
        : maxConcurrent(std::max<size_t>(1, maxConcurrent)), pool(pool) {}

    const size_t maxConcurrent;
    WorkerPool& pool;
    CancelToken token = CancelToken::current().child();

    std::mutex mutex;
    std::condition_variable ended;
    std::deque<Pending> waiting;
    size_t running = 0;
    std::exception_ptr firstError;

    // Caller holds mutex.
    void dropWaiting() {
        if (waiting.empty()) return;
        waiting.clear();
        if (!firstError) firstError = std::make_exception_ptr(CancellationError());
    }
};

TaskGroup::TaskGroup(size_t maxConcurrent, WorkerPool& pool)
    : state_(std::make_shared<State>(maxConcurrent, pool)) {}

TaskGroup::~TaskGroup() {
    cancelAll();
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->running == 0; });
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
        if (state_->running >= state_->maxConcurrent) {
            state_->waiting.push_back(std::move(pending));
            return;
        }
        ++state_->running;
    }
    try {
        start(state_, std::move(pending));
    } catch (...) {
        std::lock_guard lock(state_->mutex);
        --state_->running;
        state_->ended.notify_all();
        throw;
    }
}

void TaskGroup::waitAll() {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->running == 0 && state_->waiting.empty(); });
    if (state_->firstError) std::rethrow_exception(state_->firstError);
}

void TaskGroup::cancelAll() {
    state_->token.cancel();
    std::lock_guard lock(state_->mutex);
    state_->dropWaiting();
    state_->ended.notify_all();
}

void TaskGroup::fail(const std::shared_ptr<State>& state, std::exception_ptr error) {
    {
        std::lock_guard lock(state->mutex);
        if (!state->firstError) state->firstError = std::move(error);
    }
    // Outside the lock: cancelling runs the siblings' callbacks on this thread.
    state->token.cancel();
}

// Runs `pending`, then the waiting work in turn on the same slot, so at most maxConcurrent slots exist.
void TaskGroup::start(const std::shared_ptr<State>& state, Pending pending) {
    state->pool.submit([state, pending = std::move(pending)]() mutable {
        for (;;) {
            {
                TaskContextScope scope(std::move(pending.context));
                try {
                    CancelToken::current().throwIfCancelled();
                    pending.work();
                } catch (...) {
                    fail(state, std::current_exception());
                }
                pending.work = nullptr;
            }
            std::lock_guard lock(state->mutex);
            if (state->token.isCancelled()) state->dropWaiting();
            if (state->waiting.empty()) {
                --state->running;
                state->ended.notify_all();
                return;
            }
            pending = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
    });
}

} // namespace quarn
