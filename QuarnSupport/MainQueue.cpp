/*
 * Keeps the program-wide queue and implements the timed job queues that can serve as it. A job
 * goes into a map ordered by due time and posting number; a driver takes due jobs out under mutex_
 * and runs them with the lock released, so that a job can post more. ManualMainQueue is driven by
 * its caller on a virtual clock, ThreadMainQueue by its own thread, which sleeps until the next
 * due time or a wake.
 */
#include "QuarnSupport/MainQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

namespace {

struct SharedQueues {
    std::mutex mutex;
    std::shared_ptr<MainQueue> current;
    // Callers of shared() may still hold a reference to a queue that was replaced since.
    std::vector<std::shared_ptr<MainQueue>> replaced;
};

// Never destroyed: pool threads may still post while static objects are being destroyed at exit.
SharedQueues& sharedQueues() {
    static auto* queues = new SharedQueues();
    return *queues;
}

double clampedSeconds(std::chrono::duration<double> duration) {
    return std::chrono::duration<double>(clampedWait(duration)).count();
}

} // namespace

// The reference stays valid after the lock is released because setShared moves a replaced queue
// into a list instead of dropping it.
MainQueue& MainQueue::shared() {
    auto& queues = sharedQueues();
    std::lock_guard lock(queues.mutex);
    if (!queues.current) {
        std::fputs("MainQueue::shared() used before MainQueue::setShared()\n", stderr);
        std::abort();
    }
    return *queues.current;
}

bool MainQueue::hasShared() {
    auto& queues = sharedQueues();
    std::lock_guard lock(queues.mutex);
    return queues.current != nullptr;
}

// The static's initialiser runs once, so replacing the queue later adds no second exit handler.
void MainQueue::setShared(std::shared_ptr<MainQueue> queue) {
    // Tasks still running when main returns are cancelled and waited for before static objects go.
    static const bool registered = [] {
        std::atexit([] { ProgramLifetime::shutdown(std::chrono::seconds(2)); });
        return true;
    }();
    (void)registered;
    auto& queues = sharedQueues();
    std::lock_guard lock(queues.mutex);
    if (queues.current) queues.replaced.push_back(std::move(queues.current));
    queues.current = std::move(queue);
}

void requireMainThread(const MainQueue& queue, const char* where) {
    if (queue.isMainThread()) return;
    std::fprintf(stderr, "%s: called off the main thread\n", where);
    std::abort();
}

void TimerQueueBase::post(std::function<void()> job) {
    postAfter(std::chrono::duration<double>(0), std::move(job));
}

// Jobs are swapped into a local and destroyed after the lock is released, so a captured object's
// destructor may call back into the queue.
void TimerQueueBase::close() {
    decltype(jobs_) dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(jobs_);
    }
    wake();
}

TimerHandle TimerQueueBase::postAfter(std::chrono::duration<double> delay, std::function<void()> job) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Read before locking: ManualMainQueue::now() takes mutex_ itself, and the mutex is not
    // recursive.
    double due = now() + clampedSeconds(delay);
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            *cancelled = true;
            return TimerHandle(cancelled);
        }
        // The sequence number breaks ties: two jobs due at 1.0 with numbers 4 and 5 run in that
        // order.
        jobs_.emplace(std::make_pair(due, sequence_++), Job{std::move(job), cancelled});
    }
    wake();
    return TimerHandle(cancelled);
}

// Cancelling only sets a flag; a cancelled job stays in the map until this loop reaches it or the
// queue closes.
bool TimerQueueBase::takeDue(double time, Job& job) {
    while (!jobs_.empty() && jobs_.begin()->first.first <= time) {
        auto node = jobs_.extract(jobs_.begin());
        if (*node.mapped().cancelled) continue;
        job = std::move(node.mapped());
        return true;
    }
    return false;
}

// May name a cancelled timer; the caller then moves on to that time and takeDue discards the job.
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
        // Checked again because the handle may be cancelled after takeDue looked at it.
        if (!*job.cancelled) job.run();
        ++ran;
    }
}

// With the clock at 0 and jobs due at 1 and 3, advance(2) sets the clock to 1, runs the first job,
// then stops at 2 with the second still waiting. If the first job posts another with a delay of
// 0.5, that one is due at 1.5 and runs in the same call.
void ManualMainQueue::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        // The clock never runs backwards.
        target = now_ + clampedSeconds(std::chrono::duration<double>(seconds));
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

// Includes cancelled jobs that takeDue has not reached yet.
size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

// MARK: ThreadMainQueue

ThreadMainQueue::ThreadMainQueue() {
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

// Jobs not yet started never run. thread_ is the last member, so it is destroyed and joined first,
// while the mutex, the condition variable and the job map its loop uses still exist.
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

void ThreadMainQueue::sync(std::function<void()> job, const CancelToken& token) {
    // Waiting here for its own thread would never end, so the job runs in place.
    if (isMainThread()) {
        job();
        return;
    }
    // Shared with the job, so the queue thread never touches what the caller has already dropped.
    struct Handoff {
        enum { waiting, running, abandoned };
        // Both sides try to move this on from waiting and one succeeds: either the job starts or
        // the caller gives up.
        std::atomic<int> stage{waiting};
        std::mutex mutex;
        std::condition_variable_any finished;
        bool done = false;
        std::exception_ptr failure;
    };
    auto handoff = std::make_shared<Handoff>();
    post([handoff, job = std::move(job)] {
        int expected = Handoff::waiting;
        if (!handoff->stage.compare_exchange_strong(expected, Handoff::running)) return;
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(handoff->mutex);
            handoff->failure = std::move(failure);
            handoff->done = true;
        }
        handoff->finished.notify_all();
    });
    std::unique_lock lock(handoff->mutex);
    WorkerPool::Blocking blocking;
    if (!handoff->finished.wait(lock, token.stopToken(), [&] { return handoff->done; })) {
        int expected = Handoff::waiting;
        if (handoff->stage.compare_exchange_strong(expected, Handoff::abandoned))
            throw CancellationError(token.reason().value_or(CancelReason::cancelled));
        // Started already: the job may use the caller's state, so its end is awaited.
        handoff->finished.wait(lock, [&] { return handoff->done; });
    }
    if (handoff->failure) std::rethrow_exception(handoff->failure);
}

void ThreadMainQueue::wake() {
    std::lock_guard lock(mutex_);
    // The loop's waits ignore a notification unless this number has changed.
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
            // If the sleep ends before the job is due, takeDue finds nothing and the loop waits
            // again.
            auto wait = clampedWait(std::chrono::duration<double>(*due - now()));
            wakeUp_.wait_for(lock, stop, wait, changed);
        } else {
            wakeUp_.wait(lock, stop, changed);
        }
    }
}

} // namespace quarn
