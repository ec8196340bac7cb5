#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

// Background work on the worker pool with its own cancellation token and the task-local values of the
// code that started it. The handle is shared by copies; dropping every copy leaves the task running.
//   auto task = Task<int>::run([] { return compute(CancelToken::current()); });
//   int value = task.get();
template <typename T>
class Task {
public:
    Task() = default;

    // Runs `body` as a child of the current task: cancelling the current task cancels this one too.
    static Task run(std::function<T()> body) { return run(TaskContext::forChild(), std::move(body)); }

    // Runs `body` with `context` installed. A task cancelled before it starts never runs its body.
    static Task run(TaskContext context, std::function<T()> body, WorkerPool& pool = WorkerPool::shared()) {
        Task task;
        task.state_ = std::make_shared<State>();
        task.state_->token = context.token;
        pool.submit([state = task.state_, context = std::move(context), body = std::move(body)]() mutable {
            TaskContextScope scope(std::move(context));
            state->complete(std::move(body));
        });
        return task;
    }

    // Waits for the end and returns the value or rethrows the failure.
    T get() const {
        wait();
        return state_->result();
    }

    // Like get(), but stops waiting with CancellationError once `waiter` is cancelled; the task runs on.
    T get(const CancelToken& waiter) const {
        {
            std::unique_lock lock(state_->mutex);
            if (!state_->done.wait(lock, waiter.stopToken(), [this] { return state_->ready; }))
                throw CancellationError();
        }
        return state_->result();
    }

    void wait() const {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [this] { return state_->ready; });
    }

    // True when the task ended within `timeout`.
    bool waitFor(std::chrono::duration<double> timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->done.wait_for(lock, timeout, [this] { return state_->ready; });
    }

    bool isReady() const {
        std::lock_guard lock(state_->mutex);
        return state_->ready;
    }

    // Asks the task to stop; it ends when its body notices (usually with CancellationError).
    void cancel() const { state_->token.cancel(); }
    const CancelToken& token() const { return state_->token; }

    // False for a default-constructed handle.
    bool isValid() const { return state_ != nullptr; }
    bool operator==(const Task& other) const { return state_ == other.state_; }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        CancelToken token;
        std::mutex mutex;
        std::condition_variable_any done;
        bool ready = false;
        std::optional<Stored> value;
        std::exception_ptr error;

        void complete(std::function<T()> body) {
            std::optional<Stored> produced;
            std::exception_ptr failure;
            try {
                token.throwIfCancelled();
                if constexpr (std::is_void_v<T>) {
                    body();
                    produced.emplace();
                } else {
                    produced.emplace(body());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // Whatever the body captured goes before waiters wake.
            body = nullptr;
            {
                std::lock_guard lock(mutex);
                value = std::move(produced);
                error = std::move(failure);
                ready = true;
            }
            done.notify_all();
        }

        T result() {
            std::lock_guard lock(mutex);
            if (error) std::rethrow_exception(error);
            if constexpr (!std::is_void_v<T>) return *value;
        }
    };

    std::shared_ptr<State> state_;
};

// Runs `body` as a child task of the current one; the value type follows from `body`.
template <typename Body>
auto spawn(Body&& body) -> Task<std::invoke_result_t<Body&>> {
    using Value = std::invoke_result_t<Body&>;
    return Task<Value>::run(std::function<Value()>(std::forward<Body>(body)));
}

} // namespace quarn
