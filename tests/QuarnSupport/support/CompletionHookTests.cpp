#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "QuarnSupport/Channel.h"
#include "QuarnSupport/SingleFlight.h"
#include "QuarnSupport/Task.h"

using namespace quarn;
using namespace std::chrono_literals;

TEST(CompletionHook, RunsForEveryEndIncludingCancelledBeforeStart) {
    CancelToken cancelled;
    cancelled.cancel();
    struct Row {
        const char* name;
        Task<int> task;
        bool failed;
    };
    std::vector<Row> rows{
        {"value", spawn([] { return 1; }), false},
        {"failure", spawn([]() -> int { throw QuarnError("실패"); }), true},
        {"cancelled before start", Task<int>::run(TaskContext{cancelled, {}}, [] { return 1; }), true},
    };
    for (auto& row : rows) {
        row.task.wait(CancelToken::never());
        std::atomic<int> calls{0};
        std::exception_ptr seen;
        row.task.whenDone([&](std::exception_ptr error) {
            ++calls;
            seen = error;
        });
        EXPECT_EQ(calls, 1) << row.name << ": a hook on an ended task runs at once";
        EXPECT_EQ(seen != nullptr, row.failed) << row.name;
    }
}

TEST(CompletionHook, SingleFlightKeysAreFreedWhenJoinsAreCancelledBeforeTheirWorkRan) {
    SingleFlight<int, int> flight;
    std::vector<Task<int>> joined;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        auto task = flight.join(attempt % 7, [] { return 1; });
        task.cancel();
        joined.push_back(task);
    }
    for (auto& task : joined) {
        try {
            task.get(CancelToken::never());
        } catch (const CancellationError&) {
        }
    }
    EXPECT_EQ(flight.inFlight(), 0u);
    EXPECT_EQ(flight.run(3, [] { return 42; }), 42) << "a freed key takes new work";
}

TEST(CompletionHook, StreamWhoseProducerWasCancelledBeforeItRanEndsForItsReader) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        CancelToken producer;
        producer.cancel();
        auto stream = Channel<int>::produce(producer, [](const Channel<int>::Sender& out) { out.send(1); });
        EXPECT_THROW(stream.next(CancelToken::never()), CancellationError);
        EXPECT_EQ(stream.next(CancelToken::never()), std::nullopt);
    }
}
