/*
 * Carries one task from a single claim to its published end. Whichever thread first sets claimed_
 * runs the body and then finish(), which stores the failure, runs the hooks and sets ready_ last.
 * finishing_ and ready_ are separate so that waiters wake only after the stored hooks have run.
 * mutex_ guards both flags, the failure and the hook list.
 */
#include "QuarnSupport/Task.h"

namespace quarn::detail {

TaskCore::TaskCore(TaskContext context) : token_(context.token), context_(std::move(context)) {}

void TaskCore::runOnce() {
    // The loser returns at once, possibly while the body still runs, so wait() must still check
    // ready_ afterwards.
    if (claimed_.exchange(true)) return;
    std::exception_ptr failure;
    {
        TaskContextScope scope(std::move(*context_));
        context_.reset();
        try {
            // Thrown inside the try, so a cancelled start is recorded as the task's failure and
            // still reaches finish().
            token_.throwIfCancelled();
            invoke();
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever the body captured goes before waiters wake.
        dropBody();
    }
    finish(std::move(failure));
}

void TaskCore::finish(std::exception_ptr error) {
    std::vector<Hook> hooks;
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        finishing_ = true;
        // Swapped under the same lock that sets finishing_, so a hook registered concurrently is
        // either in this batch or run by whenDone() itself, never lost or run twice.
        hooks.swap(hooks_);
    }
    for (auto& hook : hooks) {
        try {
            hook(error);
        } catch (...) {
        }
    }
    hooks.clear();
    {
        std::lock_guard lock(mutex_);
        ready_ = true;
    }
    done_.notify_all();
}

void TaskCore::whenDone(Hook hook) {
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        if (!finishing_) {
            hooks_.push_back(std::move(hook));
            return;
        }
        error = error_;
    }
    try {
        hook(error);
    } catch (...) {
    }
}

void TaskCore::wait(const CancelToken& waiter) {
    // In a saturated pool the task may wait behind this very thread: run it here even though the waiter's
    // cancellation then has to wait for it.
    if (!claimed_ &&
        (!waiter.canBeCancelled() || token_.isWithin(waiter) || WorkerPool::currentIsSaturated()))
        runOnce();
    std::unique_lock lock(mutex_);
    if (ready_) return;
    WorkerPool::Blocking blocking;
    if (!done_.wait(lock, waiter.stopToken(), [this] { return ready_; }))
        throw CancellationError(waiter.reason().value_or(CancelReason::cancelled));
}

bool TaskCore::waitFor(std::chrono::duration<double> timeout, const CancelToken& waiter) {
    std::unique_lock lock(mutex_);
    if (ready_) return true;
    WorkerPool::Blocking blocking;
    auto deadline = std::chrono::steady_clock::now() + clampedWait(timeout);
    bool ended = done_.wait_until(lock, waiter.stopToken(), deadline, [this] { return ready_; });
    // False alone may mean a timeout; only a cancelled waiter turns it into an exception.
    if (!ended && waiter.isCancelled())
        throw CancellationError(waiter.reason().value_or(CancelReason::cancelled));
    return ended;
}

bool TaskCore::isReady() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

std::exception_ptr TaskCore::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace quarn::detail
