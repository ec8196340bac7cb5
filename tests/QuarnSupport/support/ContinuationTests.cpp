#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "QuarnSupport/Channel.h"
#include "QuarnSupport/Task.h"

using namespace quarn;
using namespace std::chrono_literals;

namespace {

// Runs the queue until `condition` holds (the worker side runs in real time).
bool pumpUntil(ManualMainQueue& queue, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        queue.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(Continuation, ValueAndFailureArriveOnTheQueue) {
    ManualMainQueue queue;
    std::vector<std::string> seen;
    bool onMain = true;
    auto record = [&](std::string text) {
        onMain = onMain && queue.isMainThread();
        seen.push_back(std::move(text));
    };
    spawn([] { return 7; }).then(queue, [&](Outcome<int> outcome) {
        record(std::to_string(outcome.value()));
    });
    spawn([]() -> int { throw QuarnError("모델 없음"); }).then(queue, [&](Outcome<int> outcome) {
        try {
            outcome.value();
        } catch (const QuarnError& error) {
            record(error.message);
        }
    });
    Task<void>::run([] {}).then(queue,
                                [&](Outcome<void> outcome) { record(outcome.succeeded() ? "done" : "?"); });
    ASSERT_TRUE(pumpUntil(queue, [&] { return seen.size() == 3; }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"7", "done", "모델 없음"}));
    EXPECT_TRUE(onMain);
}

TEST(Continuation, DroppedReceiverHearsNothing) {
    ManualMainQueue queue;
    bool called = false;
    auto task = spawn([] { return 1; });
    auto delivery = task.then(queue, [&](Outcome<int>) { called = true; });
    task.wait();
    delivery.cancel();
    queue.runUntilIdle();
    EXPECT_FALSE(called);
}

TEST(Continuation, StreamItemsArriveOnTheQueueThenTheEnd) {
    ManualMainQueue queue;
    std::vector<int> items;
    std::optional<std::string> end;
    auto stream = Channel<int>::produce([](const Channel<int>::Sender& out) {
        for (int value = 0; value < 1000; ++value)
            out.send(value);
        throw QuarnError("끊겼다");
    });
    auto subscription = stream.receiveOn(
        queue, [&](int& value) { items.push_back(value); },
        [&](std::exception_ptr error) { end = error ? QuarnError::describe(error) : "ok"; });
    ASSERT_TRUE(pumpUntil(queue, [&] { return end.has_value(); }));
    ASSERT_EQ(items.size(), 1000u);
    for (int value = 0; value < 1000; ++value)
        ASSERT_EQ(items[value], value);
    EXPECT_EQ(*end, "끊겼다");
}

TEST(Continuation, ReceiverGoingAwayCancelsTheProducer) {
    ManualMainQueue queue;
    std::promise<bool> stopped;
    auto stream = Channel<int>::produce([&](const Channel<int>::Sender& out) {
        try {
            for (int value = 0;; ++value) {
                out.send(value);
                sleepFor(5ms);
            }
        } catch (const CancellationError&) {
            stopped.set_value(true);
            throw;
        }
    });
    int received = 0;
    auto subscription = stream.receiveOn(
        queue, [&](int&) { ++received; }, [](std::exception_ptr) {});
    ASSERT_TRUE(pumpUntil(queue, [&] { return received > 0; }));
    subscription.cancel();
    int before = received;
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    queue.runUntilIdle();
    EXPECT_EQ(received, before) << "no item after the subscription ended";
}
