#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "QuarnSupport/MainQueue.h"

using namespace quarn;

TEST(ManualMainQueue, FiresTimersInDueOrderWhenAdvanced) {
    ManualMainQueue queue;
    std::vector<std::string> fired;
    queue.postAfter(std::chrono::duration<double>(5), [&] { fired.push_back("5s@" + std::to_string(int(queue.now()))); });
    queue.postAfter(std::chrono::duration<double>(2), [&] { fired.push_back("2s@" + std::to_string(int(queue.now()))); });
    queue.postAfter(std::chrono::duration<double>(2), [&] { fired.push_back("2s-second"); });
    queue.post([&] { fired.push_back("now"); });

    EXPECT_EQ(queue.runUntilIdle(), 1);
    EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
    queue.advance(1.9);
    EXPECT_EQ(fired.size(), 1u);
    queue.advance(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "2s@2", "2s-second", "5s@5"}));
    EXPECT_DOUBLE_EQ(queue.now(), 11.9);
}

TEST(ManualMainQueue, TimersPostedByTimersFireWithinTheSameAdvance) {
    ManualMainQueue queue;
    std::vector<double> times;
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
    queue.postAfter(std::chrono::milliseconds(30), [&] {
        order.push_back(3);
        done.set_value();
    });
    for (int i = 0; i < 3; ++i) queue.post([&, i] { order.push_back(i); });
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
