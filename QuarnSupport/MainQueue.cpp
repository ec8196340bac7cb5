#include "QuarnSupport/MainQueue.h"

#include <algorithm>
#include <future>
#include <vector>

namespace quarn {

namespace {
std::mutex sharedMutex;
std::shared_ptr<MainQueue> sharedQueue;
// Callers of shared() may still hold a reference to a queue that was replaced since.
std::vector<std::shared_ptr<MainQueue>> replacedQueues;
} // namespace

MainQueue& MainQueue::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedQueue) sharedQueue = std::make_shared<ThreadMainQueue>();
    return *sharedQueue;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(sharedMutex);
    if (sharedQueue) replacedQueues.push_back(std::move(sharedQueue));
    sharedQueue = std::move(queue);
}

void TimerQueueBase::post(std::function<void()> job) {
    postAfter(std::chrono::duration<double>(0), std::move(job));
}

TimerHandle TimerQueueBase::postAfter(std::chrono::duration<double> delay, std::function<void()> job) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    double due = now() + std::max(0.0, delay.count());
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace(std::make_pair(due, sequence_++), Job{std::move(job), cancelled});
    }
    wake();
    return TimerHandle(cancelled);
}

bool TimerQueueBase::takeDue(double time, Job& job) {
    while (!jobs_.empty() && jobs_.begin()->first.first <= time) {
        auto node = jobs_.extract(jobs_.begin());
        if (*node.mapped().cancelled) continue;
        job = std::move(node.mapped());
        return true;
    }
    return false;
}

std::optional<double> TimerQueueBase::nextDue() const {
    if (jobs_.empty()) return std::nullopt;
    return jobs_.begin()->first.first;
}

// MARK: ManualMainQueue

ManualMainQueue::ManualMainQueue() : driver_(std::this_thread::get_id()) {}

bool ManualMainQueue::isMainThread() const {
    return std::this_thread::get_id() == driver_.load();
}

double ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualMainQueue::runUntilIdle() {
    driver_ = std::this_thread::get_id();
    int ran = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (!takeDue(now_, job)) return ran;
        }
        if (!*job.cancelled) job.run();
        ++ran;
    }
}

void ManualMainQueue::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        // The clock never runs backwards.
        target = now_ + std::max(0.0, seconds);
    }
    runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            auto due = nextDue();
            if (!due || *due > target) {
                now_ = target;
                break;
            }
            now_ = std::max(now_, *due);
        }
        runUntilIdle();
    }
    runUntilIdle();
}

size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

// MARK: ThreadMainQueue

ThreadMainQueue::ThreadMainQueue() {
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

ThreadMainQueue::~ThreadMainQueue() {
    thread_.request_stop();
    wake();
}

bool ThreadMainQueue::isMainThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

double ThreadMainQueue::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ThreadMainQueue::sync(std::function<void()> job) {
    if (isMainThread()) {
        job();
        return;
    }
    // Shared with the job, so the queue thread never touches a promise the caller has already dropped.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    post([done, job = std::move(job)] {
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            done->set_exception(std::move(failure));
        } else {
            done->set_value();
        }
    });
    result.get();
}

void ThreadMainQueue::wake() {
    std::lock_guard lock(mutex_);
    ++generation_;
    wakeUp_.notify_all();
}

void ThreadMainQueue::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        Job job;
        if (takeDue(now(), job)) {
            lock.unlock();
            if (!*job.cancelled) job.run();
            lock.lock();
            continue;
        }
        auto seen = generation_;
        auto changed = [&] { return generation_ != seen; };
        if (auto due = nextDue()) {
            auto wait = std::chrono::duration<double>(*due - now());
            wakeUp_.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(wait), changed);
        } else {
            wakeUp_.wait(lock, stop, changed);
        }
    }
}

} // namespace quarn
