#include "QuarnAI/Voice/ResumeOnce.h"

#include "QuarnSupport/WorkerPool.h"

namespace quarn {

bool ResumeOnce::resume() {
    {
        std::lock_guard guard(lock_);
        if (spent_) return false;
        spent_ = true;
    }
    resumed_.notify_all();
    return true;
}

bool ResumeOnce::wait(std::chrono::duration<double> timeout, const CancelToken& token) {
    // The synthesis runs as another job of the pool; let the pool start a thread in our place.
    WorkerPool::Blocking blocking;
    auto deadline = std::chrono::steady_clock::now() + clampedWait(timeout);
    std::unique_lock guard(lock_);
    auto stop = token.stopToken();
    bool resumed = resumed_.wait_until(guard, stop, deadline, [&] { return spent_; });
    if (!resumed) {
        token.throwIfCancelled();
        // The watchdog fired.
        spent_ = true;
    }
    return resumed;
}

bool ResumeOnce::isSpent() const {
    std::lock_guard guard(lock_);
    return spent_;
}

} // namespace quarn
