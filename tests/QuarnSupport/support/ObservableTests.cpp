/*
 * Changes an observed value, often from other threads, and checks what subscribers hear once a
 * hand-driven queue runs. A change is stored at once, so get() is current, while delivery waits as
 * a job on the queue. Changes made before that job runs share it, and it hands over the value
 * current by then.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QuarnSupport/Observable.h"

using namespace quarn;

TEST(Observable, DeliversTheLatestValueOnTheQueue) {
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
    // Neither subscribing nor set calls the subscriber directly, not even with the initial value.
    EXPECT_TRUE(seen.empty());

    queue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{3})) << "a burst of changes is one delivery of the latest value";
    EXPECT_TRUE(allOnMain);

    progress.set(4);
    queue.runUntilIdle();
    progress.set(5);
    queue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 5})) << "changes after a delivery are delivered again, in order";
}

TEST(Observable, EndedSubscriptionHearsNothingMore) {
    ManualMainQueue queue;
    Observable<std::string> status("", queue);
    int calls = 0;
    auto subscription = status.subscribe([&](const std::string&) { ++calls; });
    status.set("준비 중");
    // The delivery is already queued here, so the cancel has to hold for it too.
    subscription.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);

    auto outlived = std::make_unique<Observable<int>>(0, queue);
    auto late = outlived->subscribe([&](const int&) { ++calls; });
    outlived->set(1);
    // Destroys the value while its delivery is pending and its subscription still exists; the
    // queued job must cope with both.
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
    // Destroying the jthreads joins them, so all 4 × 500 increments are done before the count is
    // read. A separate get and set in place of update could lose some.
    writers.clear();
    EXPECT_EQ(counter.get(), 2000);
    queue.runUntilIdle();
    EXPECT_GE(deliveries, 1);
    EXPECT_EQ(last, 2000);
}

TEST(Observable, StalledQueueHoldsOneDeliveryWhateverTheChanges) {
    ManualMainQueue queue;
    Observable<std::string> answer("", queue);
    std::vector<size_t> seen;
    auto subscription = answer.subscribe([&](const std::string& text) { seen.push_back(text.size()); });
    // A streamed answer growing token by token while the main thread is busy.
    std::thread([&] {
        for (int token = 0; token < 5000; ++token)
            answer.update([](std::string& text) { text += "토큰 "; });
    }).join();
    EXPECT_EQ(queue.pending(), 1u);
    queue.runUntilIdle();
    // One delivery of the whole text: 5000 pieces of 7 bytes, two Hangul syllables of 3 bytes and
    // a space, make 35000.
    EXPECT_EQ(seen, std::vector<size_t>{answer.get().size()});
}
