#pragma once

#include <atomic>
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
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

namespace detail {

// The part of a task that does not depend on its value type: who runs the body, the end, the hooks.
class TaskCore {
  public:
    using Hook = std::function<void(std::exception_ptr error)>;

    explicit TaskCore(TaskContext context);
    virtual ~TaskCore() = default;
    TaskCore(const TaskCore&) = delete;
    TaskCore& operator=(const TaskCore&) = delete;

    const CancelToken& token() const { return token_; }
    // Runs the body with the task's context installed, unless it was taken already: the pool's job and a
    // waiter race for it and exactly one wins. A task cancelled before it starts skips its body.
    void runOnce();
    // Waits for the end; throws CancellationError once `waiter` is cancelled (the task runs on). A task that
    // has not started runs on the waiting thread instead, when that cannot delay the waiter's cancellation:
    // the task is within the waiter's token, or the waiter cannot be cancelled at all.
    void wait(const CancelToken& waiter);
    bool waitFor(std::chrono::duration<double> timeout, const CancelToken& waiter);
    bool isReady() const;
    // Runs `hook` once the task has ended in any way (value, failure, cancelled before it started), on the
    // thread that ended it, before waiters wake; at once on this thread when it has ended already. Hooks
    // must not throw.
    void whenDone(Hook hook);
    // The failure, once ended; null for a value.
    std::exception_ptr error() const;

  protected:
    // Runs the body and keeps its value; throws the body's failure.
    virtual void invoke() = 0;
    // Releases what the body captured.
    virtual void dropBody() = 0;

  private:
    void finish(std::exception_ptr error);

    CancelToken token_;
    // Until the body is taken; only its taker touches it.
    std::optional<TaskContext> context_;
    std::atomic<bool> claimed_{false};

    mutable std::mutex mutex_;
    std::condition_variable_any done_;
    bool finishing_ = false;
    bool ready_ = false;
    std::exception_ptr error_;
    std::vector<Hook> hooks_;
};

} // namespace detail

// The end of a task as a continuation receives it: its value or its failure.
template <typename T> class Outcome {
  public:
    explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
    template <typename... Value> explicit Outcome(std::in_place_t, Value&&... value) {
        value_.emplace(std::forward<Value>(value)...);
    }

    bool succeeded() const { return !error_; }
    const std::exception_ptr& error() const { return error_; }
    // The value, or the failure rethrown.
    T& value() {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

  private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

template <> class Outcome<void> {
  public:
    explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
    explicit Outcome(std::in_place_t) {}

    bool succeeded() const { return !error_; }
    const std::exception_ptr& error() const { return error_; }
    void value() const {
        if (error_) std::rethrow_exception(error_);
    }

  private:
    std::exception_ptr error_;
};

// Background work on the worker pool with its own cancellation token and the task-local values of the
// code that started it. The handle is shared by copies; dropping every copy leaves the task running.
// Blocking waits take the waiter's token; the main thread never waits but continues with then().
//   auto task = Task<int>::run([] { return compute(CancelToken::current()); });
//   task.then(queue, [](Outcome<int> outcome) { ... });
template <typename T> class Task {
  public:
    Task() = default;

    // Runs `body` as a child of the current task: cancelling the current task cancels this one too.
    static Task run(std::function<T()> body) { return run(TaskContext::forChild(), std::move(body)); }

    // Runs `body` with `context` installed. A task cancelled before it starts never runs its body.
    static Task run(TaskContext context, std::function<T()> body, WorkerPool& pool = WorkerPool::current()) {
        Task task;
        task.state_ = std::make_shared<State>(std::move(context), std::move(body));
        pool.submit([state = task.state_] { state->runOnce(); });
        return task;
    }

    // Waits for the end and returns the value or rethrows the failure. Throws CancellationError once
    // `waiter` is cancelled; the task itself runs on unless the same cancellation reaches it.
    T get(const CancelToken& waiter = CancelToken::current()) const {
        state_->wait(waiter);
        return result();
    }

    void wait(const CancelToken& waiter = CancelToken::current()) const { state_->wait(waiter); }

    // True when the task ended within `timeout`.
    bool waitFor(std::chrono::duration<double> timeout,
                 const CancelToken& waiter = CancelToken::current()) const {
        return state_->waitFor(timeout, waiter);
    }

    bool isReady() const { return state_->isReady(); }

    // Asks the task to stop; it ends when its body notices (usually with CancellationError).
    void cancel() const { state_->token().cancel(); }
    const CancelToken& token() const { return state_->token(); }

    // See TaskCore::whenDone: runs in every case, also for a task cancelled before it started.
    void whenDone(std::function<void(std::exception_ptr error)> hook) const {
        state_->whenDone(std::move(hook));
    }

    // Delivers the outcome to `receive` on `queue` once the task has ended. Cancelling the returned handle
    // drops a delivery that has not run yet (the receiver went away); the task itself runs on.
    TimerHandle then(MainQueue& queue, std::function<void(Outcome<T>)> receive) const {
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        // A plain pointer: hooks run while the state is alive and are released when it ends.
        State* state = state_.get();
        state_->whenDone(
            [state, &queue, dropped, receive = std::move(receive)](std::exception_ptr error) mutable {
                if (*dropped) return;
                auto outcome = std::make_shared<Outcome<T>>(state->outcome(error));
                queue.post([dropped, receive = std::move(receive), outcome] {
                    if (!*dropped) receive(std::move(*outcome));
                });
            });
        return TimerHandle(dropped);
    }

    // False for a default-constructed handle.
    bool isValid() const { return state_ != nullptr; }
    bool operator==(const Task& other) const { return state_ == other.state_; }

  private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State : detail::TaskCore {
        State(TaskContext context, std::function<T()> body)
            : TaskCore(std::move(context)), body(std::move(body)) {}

        std::function<T()> body;
        // Written by the body's taker before the end; read only after it.
        std::optional<Stored> value;

        void invoke() override {
            if constexpr (std::is_void_v<T>) {
                body();
                value.emplace();
            } else {
                value.emplace(body());
            }
        }
        void dropBody() override { body = nullptr; }

        Outcome<T> outcome(const std::exception_ptr& error) const {
            if (error) return Outcome<T>(error);
            if constexpr (std::is_void_v<T>) {
                return Outcome<T>(std::in_place);
            } else {
                return Outcome<T>(std::in_place, *value);
            }
        }
    };

    T result() const {
        if (auto error = state_->error()) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }

    std::shared_ptr<State> state_;
};

// Runs `body` as a child task of the current one; the value type follows from `body`.
template <typename Body> auto spawn(Body&& body) -> Task<std::invoke_result_t<Body&>> {
    using Value = std::invoke_result_t<Body&>;
    return Task<Value>::run(std::function<Value()>(std::forward<Body>(body)));
}

} // namespace quarn
