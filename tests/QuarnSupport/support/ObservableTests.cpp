#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QuarnSupport/Observable.h"

using namespace quarn;

TEST(Observable, DeliversEveryChangeOnTheQueueInOrder) {
    ManualMainQueue queue;
    Observable<int> progress(0, queue);
    std::vector<int> seen;
    bool allOnMain = true;
    auto subscription = progress.subscribe([&](const int& value) {
        allOnMain = allOnMain && queue.isMainThread();
        seen.push_back(value);
    });

    std::thread([&] {
        for (int i = 1; i <= 3; ++i)
            progress.set(i);
    }).join();
    EXPECT_EQ(progress.get(), 3);
    EXPECT_TRUE(seen.empty());

    queue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnMain);
}

TEST(Observable, EndedSubscriptionHearsNothingMore) {
    ManualMainQueue queue;
    Observable<std::string> status("", queue);
    int calls = 0;
    auto subscription = status.subscribe([&](const std::string&) { ++calls; });
    status.set("준비 중");
    subscription.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);

    auto outlived = std::make_unique<Observable<int>>(0, queue);
    auto late = outlived->subscribe([&](const int&) { ++calls; });
    outlived->set(1);
    outlived.reset();
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST(Observable, ConcurrentUpdatesAreNotLost) {
    ManualMainQueue queue;
    Observable<int> counter(0, queue);
    int deliveries = 0, last = 0;
    auto subscription = counter.subscribe([&](const int& value) {
        ++deliveries;
        last = value;
    });
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                counter.update([](int& value) { ++value; });
        });
    }
    writers.clear();
    EXPECT_EQ(counter.get(), 2000);
    queue.runUntilIdle();
    EXPECT_EQ(deliveries, 2000);
    EXPECT_EQ(last, 2000);
}
