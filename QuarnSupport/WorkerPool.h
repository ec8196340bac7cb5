#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quarn {

// Threads that run background jobs in the order submitted. Jobs block on I/O and child processes, so
// the pool starts a new thread whenever every thread is busy, up to `maxThreads`; beyond that jobs wait
// in the queue. Threads idle for `idleTimeout` end. Destroying the pool runs the queued jobs, then joins.
class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads = defaultMaxThreads(),
                        std::chrono::duration<double> idleTimeout = std::chrono::seconds(30));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);

    // Threads alive now (busy or idle).
    size_t threadCount() const;

    // The pool that tasks run on.
    static WorkerPool& shared();
    static size_t defaultMaxThreads();

private:
    void work(std::list<std::thread>::iterator self);
    void joinExited();

    const size_t maxThreads_;
    const std::chrono::duration<double> idleTimeout_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> threads_;
    // Threads that ended on their own and still need a join.
    std::list<std::thread> exited_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace quarn
