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
// the pool starts a new thread whenever every thread is busy, up to `maxThreads` threads at work. A thread
// that waits for other work (a task, a stream, a group; see Blocking) does not count against that cap, so
// jobs waiting on queued jobs can never starve the pool; at most `max(256, 4 × maxThreads)` threads exist
// in all.
// Threads idle for `idleTimeout` end. Destroying the pool runs the queued jobs, then joins.
class WorkerPool {
  public:
    explicit WorkerPool(size_t maxThreads = defaultMaxThreads(),
                        std::chrono::duration<double> idleTimeout = std::chrono::seconds(30));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);

    // Threads alive now (busy, waiting or idle).
    size_t threadCount() const;
    // How often every thread was taken while jobs waited: the pool could start no other thread. In debug
    // builds each occurrence is also reported on standard error.
    size_t saturations() const;
    // Waits until no job is queued or running, at most `limit`; true when the pool became idle.
    bool waitIdle(std::chrono::duration<double> limit);

    // The pool that tasks run on.
    static WorkerPool& shared();
    // The pool whose thread this is; shared() on any other thread. Child tasks run where their parent runs.
    static WorkerPool& current();
    static size_t defaultMaxThreads();
    // True on a thread of a pool that has jobs queued and can start no thread for them: a waiter there
    // should do the work it waits for itself where it can.
    static bool currentIsSaturated();

    // Declares that the current thread waits for other jobs for the scope's life. On a pool thread the pool
    // may start another thread in its place; elsewhere it does nothing.
    class Blocking {
      public:
        Blocking();
        ~Blocking();
        Blocking(const Blocking&) = delete;
        Blocking& operator=(const Blocking&) = delete;

      private:
        WorkerPool* pool_;
    };

  private:
    void work(std::list<std::thread>::iterator self);
    void joinExited();
    // Starts a thread when a queued job has none to run it. Caller holds mutex_.
    void growIfNeeded();
    size_t working() const { return threads_.size() - blocked_; }

    const size_t maxThreads_;
    const size_t hardLimit_;
    const std::chrono::duration<double> idleTimeout_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_changed_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> threads_;
    // Threads that ended on their own and still need a join.
    std::list<std::thread> exited_;
    size_t idle_ = 0;
    size_t blocked_ = 0;
    size_t running_ = 0;
    size_t saturations_ = 0;
    bool saturated_ = false;
    bool stopping_ = false;
};

} // namespace quarn
