#include "QuarnSupport/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace quarn {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::duration<double> idleTimeout)
    : maxThreads_(std::max<size_t>(1, maxThreads)), idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Once stopping_ is set no thread moves itself to exited_, so both lists are ours.
    for (auto& thread : threads_)
        thread.join();
    for (auto& thread : exited_)
        thread.join();
}

size_t WorkerPool::defaultMaxThreads() {
    return std::max<size_t>(64, 8 * std::thread::hardware_concurrency());
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: exit must not wait for a task that is still blocked on I/O.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

size_t WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::submit(std::function<void()> job) {
    joinExited();
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() <= idle_ || threads_.size() >= maxThreads_) {
        lock.unlock();
        wake_.notify_one();
        return;
    }
    auto self = threads_.emplace(threads_.end());
    try {
        *self = std::thread([this, self] { work(self); });
    } catch (const std::system_error&) {
        threads_.erase(self);
        // The job stays queued for the threads there are; with none it could never run.
        if (threads_.empty()) {
            jobs_.pop_back();
            throw;
        }
    }
}

void WorkerPool::joinExited() {
    std::list<std::thread> exited;
    {
        std::lock_guard lock(mutex_);
        exited.swap(exited_);
    }
    for (auto& thread : exited)
        thread.join();
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            // Whatever the job captured is released before the lock is taken again.
            job = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) return;
        ++idle_;
        bool woken = wake_.wait_for(lock, idleTimeout_, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woken) {
            exited_.splice(exited_.end(), threads_, self);
            return;
        }
    }
}

} // namespace quarn
