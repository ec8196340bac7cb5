#include "QuarnSupport/WorkerPool.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

namespace {
thread_local WorkerPool* currentPool = nullptr;
} // namespace

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::duration<double> idleTimeout)
    : maxThreads_(std::max<size_t>(1, maxThreads)), hardLimit_(std::max<size_t>(256, 4 * maxThreads_)),
      idleTimeout_(idleTimeout) {}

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

WorkerPool& WorkerPool::current() {
    return currentPool ? *currentPool : shared();
}

bool WorkerPool::currentIsSaturated() {
    if (!currentPool) return false;
    std::lock_guard lock(currentPool->mutex_);
    return !currentPool->jobs_.empty() && currentPool->idle_ == 0 &&
           currentPool->threads_.size() >= currentPool->hardLimit_;
}

size_t WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

size_t WorkerPool::saturations() const {
    std::lock_guard lock(mutex_);
    return saturations_;
}

bool WorkerPool::waitIdle(std::chrono::duration<double> limit) {
    std::unique_lock lock(mutex_);
    return idle_changed_.wait_for(lock, clampedWait(limit),
                                  [this] { return jobs_.empty() && running_ == 0; });
}

void WorkerPool::submit(std::function<void()> job) {
    joinExited();
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    growIfNeeded();
}

void WorkerPool::growIfNeeded() {
    if (jobs_.size() <= idle_) {
        wake_.notify_one();
        return;
    }
    if (working() >= maxThreads_ || threads_.size() >= hardLimit_) {
        // Every thread waits on other work while jobs queue up: only a wait that ends frees one.
        if (blocked_ > 0 && working() < maxThreads_ && !saturated_) {
            saturated_ = true;
            ++saturations_;
#ifndef NDEBUG
            std::fprintf(stderr, "WorkerPool: all %zu threads wait for other work; %zu jobs queued\n",
                         threads_.size(), jobs_.size());
#endif
        }
        return;
    }
    saturated_ = false;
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
    currentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            lock.unlock();
            job();
            // Whatever the job captured is released before the lock is taken again.
            job = nullptr;
            lock.lock();
            --running_;
            if (jobs_.empty() && running_ == 0) idle_changed_.notify_all();
            // A thread started in place of a waiting one leaves once that one works again.
            if (working() > maxThreads_ && !stopping_) {
                exited_.splice(exited_.end(), threads_, self);
                return;
            }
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

WorkerPool::Blocking::Blocking() : pool_(currentPool) {
    if (!pool_) return;
    std::lock_guard lock(pool_->mutex_);
    ++pool_->blocked_;
    if (!pool_->jobs_.empty()) pool_->growIfNeeded();
}

WorkerPool::Blocking::~Blocking() {
    if (!pool_) return;
    std::lock_guard lock(pool_->mutex_);
    --pool_->blocked_;
}

} // namespace quarn
