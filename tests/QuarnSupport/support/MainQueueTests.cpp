/*
 * Drives two kinds of queue through the same posting calls: one whose clock a test moves by hand,
 * and one that runs its jobs on a thread of its own. Tests of the first post work, call
 * runUntilIdle or advance on their own thread and then look at what ran. Tests of the second block
 * on a promise or on sync before they read what a job wrote, and that wait is what lets jobs write
 * plain locals without a lock. The death tests at the end check misuse that ends the whole
 * process.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;
using namespace std::chrono_literals;

TEST(ManualMainQueue, FiresTimersInDueOrderWhenAdvanced) {
    ManualMainQueue queue;
    std::vector<std::string> fired;
    // Posted before the shorter timers, so the order of firing can only come from the due times.
    queue.postAfter(std::chrono::duration<double>(5),
                    [&] { fired.push_back("5s@" + std::to_string(int(queue.now()))); });
    queue.postAfter(std::chrono::duration<double>(2),
                    [&] { fired.push_back("2s@" + std::to_string(int(queue.now()))); });
    // Due at the same moment as the timer above; ties fire in the order of posting.
    queue.postAfter(std::chrono::duration<double>(2), [&] { fired.push_back("2s-second"); });
    queue.post([&] { fired.push_back("now"); });

    EXPECT_EQ(queue.runUntilIdle(), 1);
    EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
    queue.advance(1.9);
    EXPECT_EQ(fired.size(), 1u);
    // Moves the clock from 1.9 to 11.9, past all three timers. While a timer runs the clock stands
    // at its due time, hence 2s@2 and 5s@5, and it reads 11.9 only afterwards.
    queue.advance(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "2s@2", "2s-second", "5s@5"}));
    EXPECT_DOUBLE_EQ(queue.now(), 11.9);
}

TEST(ManualMainQueue, TimersPostedByTimersFireWithinTheSameAdvance) {
    ManualMainQueue queue;
    std::vector<double> times;
    // Captured by reference so that the function can post itself again. Each new delay counts from
    // the due time being served: advance(10) reaches 3, 6 and 9, and the fourth timer, due at 12,
    // waits for the advance to 13.
    std::function<void()> tick = [&] {
        times.push_back(queue.now());
        if (times.size() < 4) queue.postAfter(std::chrono::duration<double>(3), tick);
    };
    queue.postAfter(std::chrono::duration<double>(3), tick);
    queue.advance(10);
    EXPECT_EQ(times, (std::vector<double>{3, 6, 9}));
    queue.advance(3);
    EXPECT_EQ(times.size(), 4u);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(ManualMainQueue, CancelledTimerNeverRuns) {
    ManualMainQueue queue;
    bool ran = false;
    auto handle = queue.postAfter(std::chrono::duration<double>(1), [&] { ran = true; });
    handle.cancel();
    queue.advance(5);
    EXPECT_FALSE(ran);
}

TEST(ThreadMainQueue, RunsJobsInOrderOnItsOwnThread) {
    ThreadMainQueue queue;
    EXPECT_FALSE(queue.isMainThread());
    std::vector<int> order;
    std::promise<void> done;
    // Posted first but due 30 ms later, so it runs after the three plain jobs, and its promise
    // tells the test that the list is complete.
    queue.postAfter(std::chrono::milliseconds(30), [&] {
        order.push_back(3);
        done.set_value();
    });
    for (int i = 0; i < 3; ++i)
        queue.post([&, i] { order.push_back(i); });
    done.get_future().wait();
    bool onMain = false;
    queue.sync([&] { onMain = queue.isMainThread(); });
    EXPECT_TRUE(onMain);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ManualMainQueue, OnlyTheDrivingThreadIsMain) {
    ManualMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = queue.isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

namespace {

// CPU time the thread behind `queue` has used so far.
std::chrono::nanoseconds queueThreadCPU(ThreadMainQueue& queue) {
    // The handle has to come from a job on the queue, since pthread_self names the thread that
    // calls it. With it, another thread can read that thread's CPU clock. A clock that cannot be
    // read counts as zero.
    pthread_t thread{};
    queue.sync([&] { thread = pthread_self(); });
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

} // namespace

TEST(ThreadMainQueue, FarAndEndlessTimersSleepInsteadOfSpinning) {
    ThreadMainQueue queue;
    // Infinity, 1e300 and NaN fit no integer tick count, and 1e9 seconds is over 31 years. A
    // wake-up time converted carelessly could land in the past and make the loop wake without end.
    for (double delay : {std::numeric_limits<double>::infinity(), 1e300, std::nan(""), 1e9})
        queue.postAfter(std::chrono::duration<double>(delay), [] {});
    auto before = queueThreadCPU(queue);
    std::this_thread::sleep_for(300ms);
    auto used = queueThreadCPU(queue) - before;
    // A spinning loop would use nearly all of the 300 ms.
    EXPECT_LT(used, 100ms);
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran) << "the queue still runs jobs";
}

TEST(ManualMainQueue, EndlessAdvanceStaysFinite) {
    ManualMainQueue queue;
    int ran = 0;
    queue.postAfter(std::chrono::duration<double>(std::numeric_limits<double>::infinity()), [&] { ++ran; });
    // The clock has to stop at a finite value, yet the timer with the endless delay still counts
    // as due.
    queue.advance(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(queue.now()));
    EXPECT_EQ(ran, 1);
}

TEST(ThreadMainQueue, SyncFromAnotherThreadRethrowsAndEndsOnCancel) {
    ThreadMainQueue queue;
    EXPECT_THROW(queue.sync([] { throw QuarnError("실패"); }), QuarnError);

    std::promise<void> release;
    auto released = release.get_future().share();
    // Keeps the queue's thread busy until the promise is set, so the job of the cancelled sync
    // below cannot start first.
    queue.post([released] { released.wait(); });
    CancelToken token;
    std::jthread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    bool ran = false;
    EXPECT_THROW(queue.sync([&] { ran = true; }, token), CancellationError);
    // Must come before the next sync, which would otherwise wait forever behind the blocked job.
    // That empty sync then shows that the queue has passed the place of the abandoned job.
    release.set_value();
    queue.sync([] {});
    EXPECT_FALSE(ran) << "a job abandoned before it started never runs";
}

TEST(ClosedQueue, DropsPostsAndPendingJobs) {
    ManualMainQueue queue;
    int ran = 0;
    queue.post([&] { ++ran; });
    // Drops the job already posted; later posts and timers are ignored without an error.
    queue.close();
    queue.post([&] { ++ran; });
    queue.postAfter(1s, [&] { ++ran; });
    queue.advance(2);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(ThreadAffinityDeathTest, ConfinedStateStopsTheProgramOffItsThread) {
    // This style runs the test binary anew for the dying statement instead of only forking, which
    // suits a statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManualMainQueue queue;
    EXPECT_DEATH(std::thread([&] { requireMainThread(queue, "Screen::refresh"); }).join(),
                 "Screen::refresh: called off the main thread");
}

TEST(SharedQueueDeathTest, UseBeforeInstallingStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(MainQueue::hasShared()) << "no test in this program installs a shared queue";
    EXPECT_DEATH(MainQueue::shared(), "before MainQueue::setShared");
}
