/*
 * Submits jobs to a WorkerPool and checks that it adds threads while jobs block, keeps to its cap
 * and lets idle threads end. Latches and a condition variable hold the jobs so that the thread
 * count is read at a known moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "QuarnSupport/WorkerPool.h"

using namespace quarn;
using namespace std::chrono_literals;

TEST(WorkerPool, GrowsWhileJobsBlock) {
    WorkerPool pool(8);
    // With fewer than four threads the jobs would wait for each other without end, so the test
    // would hang, not fail.
    std::latch allRunning(4);
    std::latch done(4);
    for (int i = 0; i < 4; ++i) {
        pool.submit([&] {
            // Only returns when four jobs run at the same time.
            allRunning.arrive_and_wait();
            done.count_down();
        });
    }
    done.wait();
    EXPECT_GE(pool.threadCount(), 4u);
    EXPECT_LE(pool.threadCount(), 8u);
}

TEST(WorkerPool, StaysWithinItsCapAndRunsEveryJob) {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0, mostActive = 0, done = 0;
    bool released = false;
    {
        WorkerPool pool(2);
        for (int i = 0; i < 6; ++i) {
            pool.submit([&] {
                std::unique_lock lock(mutex);
                mostActive = std::max(mostActive, ++active);
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
                --active;
                ++done;
            });
        }
        // Declared after the pool and so destroyed before it: the mutex is free when the pool's
        // destructor waits for the four queued jobs, which need it.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return active == 2; });
        EXPECT_EQ(pool.threadCount(), 2u);
        released = true;
        changed.notify_all();
    }
    EXPECT_EQ(mostActive, 2);
    EXPECT_EQ(done, 6);
}

TEST(WorkerPool, IdleThreadsEnd) {
    WorkerPool pool(4, 10ms);
    std::latch done(1);
    pool.submit([&] { done.count_down(); });
    done.wait();
    // The deadline only bounds a failing run; idle threads should end after about 10 ms.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pool.threadCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.threadCount(), 0u);

    std::latch again(1);
    pool.submit([&] { again.count_down(); });
    again.wait();
}
