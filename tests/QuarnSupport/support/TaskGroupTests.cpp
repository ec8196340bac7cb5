/*
 * Puts jobs into a TaskGroup and checks its bound, its handling of failure and cancellation, and
 * that its destructor waits. Jobs report through variables captured by reference, which are read
 * after waitAll or after the group is gone. Where a job must be running before the next step, the
 * test waits on an atomic flag or a condition variable first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TaskGroup.h"

using namespace quarn;
using namespace std::chrono_literals;

TEST(TaskGroup, NeverRunsMoreThanTheBound) {
    constexpr int bound = 2;
    constexpr int total = 7;
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0, mostActive = 0, done = 0;
    bool released = false;

    TaskGroup group(bound);
    for (int i = 0; i < total; ++i) {
        group.add([&] {
            std::unique_lock lock(mutex);
            // The wait below gives up the mutex, so active also counts the jobs parked there; a
            // third one at once would raise mostActive to 3.
            mostActive = std::max(mostActive, ++active);
            changed.notify_all();
            // The first ones hold their slots until the test has seen the group full.
            changed.wait(lock, [&] { return released; });
            --active;
            ++done;
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return active == bound; });
        released = true;
        changed.notify_all();
    }
    group.waitAll();
    EXPECT_EQ(mostActive, bound);
    EXPECT_EQ(done, total);
}

TEST(TaskGroup, FirstFailureCancelsTheOthersAndIsThrown) {
    TaskGroup group;
    std::atomic<bool> started = false, siblingCancelled = false;
    group.add([&] {
        started = true;
        started.notify_all();
        try {
            sleepFor(60s);
        } catch (const CancellationError&) {
            siblingCancelled = true;
            throw;
        }
    });
    // Without this wait the failure could cancel the group before the sibling began, and its catch
    // block would not run.
    started.wait(false);
    group.add([] { throw QuarnError("해시가 맞지 않아요"); });
    try {
        group.waitAll();
        FAIL() << "expected the failure";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "해시가 맞지 않아요");
    }
    EXPECT_TRUE(siblingCancelled);
}

TEST(TaskGroup, CancelAllStopsTheRunningAndDropsTheWaiting) {
    TaskGroup group(1);
    std::atomic<bool> started = false, secondRan = false;
    group.add([&] {
        started = true;
        started.notify_all();
        sleepFor(60s);
    });
    // The only slot is taken by the sleeping job, so this one is still queued when the group is
    // cancelled.
    group.add([&] { secondRan = true; });
    started.wait(false);
    group.cancelAll();
    EXPECT_THROW(group.waitAll(), CancellationError);
    EXPECT_FALSE(secondRan);
    bool lateRan = false;
    // Cancellation stays with the group: a job added afterwards is dropped as well.
    group.add([&] { lateRan = true; });
    EXPECT_THROW(group.waitAll(), CancellationError);
    EXPECT_FALSE(lateRan);
}

TEST(TaskGroup, FollowsTheCreatorsCancellationAndWaitsOnDestruction) {
    TaskContext creator;
    TaskContextScope scope(creator);
    std::atomic<bool> started = false, finished = false;
    {
        // The block ends the group while finished is still alive. Its destructor has to wait for
        // the job, which writes to that variable.
        TaskGroup group;
        group.add([&] {
            started = true;
            started.notify_all();
            try {
                sleepFor(60s);
            } catch (const CancellationError&) {
                finished = true;
            }
        });
        started.wait(false);
        creator.token.cancel();
    }
    EXPECT_TRUE(finished);
}
