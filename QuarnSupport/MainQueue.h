#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

// Handle of a delayed job; cancelling it before it fires drops the job.
class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() const {
        if (cancelled_) *cancelled_ = true;
    }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The thread that owns long-lived state (screens, supervised servers, runs).
// Jobs run one at a time in the order posted; delayed jobs in order of due time, then posting.
class MainQueue {
  public:
    virtual ~MainQueue() = default;

    virtual void post(std::function<void()> job) = 0;
    virtual TimerHandle postAfter(std::chrono::duration<double> delay, std::function<void()> job) = 0;
    virtual bool isMainThread() const = 0;
    // Monotonic time of this queue's clock, in seconds.
    virtual double now() const = 0;

    // From now on posts are dropped and jobs not yet run never run: the program is ending.
    virtual void close() = 0;

    // The queue installed for the program (the application's event loop, or a tool's loop). Using it
    // before setShared is a programming error: the program stops with a message. Installed queues are
    // never destroyed, so tasks that post while the program exits never reach a dead queue.
    static MainQueue& shared();
    static bool hasShared();
    static void setShared(std::shared_ptr<MainQueue> queue);
};

// Stops the program with a message when `queue` is not on its main thread: state confined to a queue is
// checked in every build.
void requireMainThread(const MainQueue& queue, const char* where);

// Shared timer bookkeeping for the two queues below.
class TimerQueueBase : public MainQueue {
  public:
    void post(std::function<void()> job) override;
    TimerHandle postAfter(std::chrono::duration<double> delay, std::function<void()> job) override;
    void close() override;

  protected:
    struct Job {
        std::function<void()> run;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // Takes the next job that is due at `time`, if any. Caller holds mutex_.
    bool takeDue(double time, Job& job);
    // Due time of the earliest timer, if any. Caller holds mutex_.
    std::optional<double> nextDue() const;
    virtual void wake() {}

    mutable std::mutex mutex_;
    std::multimap<std::pair<double, unsigned long long>, Job> jobs_;
    unsigned long long sequence_ = 0;
    bool closed_ = false;
};

// A queue driven by the test itself on a virtual clock: nothing runs until asked.
// Its main thread is the one that created it, or the one that drove it last.
class ManualMainQueue : public TimerQueueBase {
  public:
    ManualMainQueue();
    bool isMainThread() const override;
    double now() const override;

    // Runs every job due at the current virtual time, including jobs they post. Returns how many ran.
    int runUntilIdle();
    // Moves the clock forward, running timers in due order at their own times.
    void advance(double seconds);
    // Number of jobs waiting (due or not).
    size_t pending() const;

  private:
    double now_ = 0;
    std::atomic<std::thread::id> driver_;
};

// A real event loop on its own thread, for command-line tools and tests with real time.
class ThreadMainQueue : public TimerQueueBase {
  public:
    ThreadMainQueue();
    ~ThreadMainQueue() override;

    bool isMainThread() const override;
    double now() const override;
    // Posts `job` and waits until it has run; rethrows its failure. Once `token` is cancelled the wait ends
    // with CancellationError and the job, when it has not started, never runs.
    void sync(std::function<void()> job, const CancelToken& token = CancelToken::current());

  private:
    void loop(std::stop_token stop);
    void wake() override;

    std::condition_variable_any wakeUp_;
    unsigned long long generation_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::jthread thread_;
};

} // namespace quarn
