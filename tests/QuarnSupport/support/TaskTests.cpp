/*
 * Spawns tasks and checks how a result or failure is handed out, which task-local values a child
 * sees and how cancellation travels from parent to child. A waiter's token is kept apart from the
 * task's own: cancelling the waiter ends the wait, not the work. Long sleeps stand for work that
 * ends early only by cancellation.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"

using namespace quarn;
using namespace std::chrono_literals;

namespace {
TaskLocal<std::string> requestName;
}

TEST(Task, ReturnsTheValueAndRethrowsTheFailure) {
    auto ok = spawn([] { return 42; });
    EXPECT_EQ(ok.get(), 42);
    EXPECT_TRUE(ok.isReady());

    auto failing = spawn([]() -> int { throw QuarnError("실패"); });
    EXPECT_THROW(failing.get(), QuarnError);
    // The outcome stays in the task, so a second get throws again.
    EXPECT_THROW(failing.get(), QuarnError);

    auto nothing = Task<void>::run([] {});
    nothing.wait();
    EXPECT_NO_THROW(nothing.get());
}

TEST(Task, TaskLocalValuesAreInheritedByChildTasks) {
    auto scope = requestName.bind("outer");
    auto task = spawn([] {
        auto child = spawn([] {
            auto grandchild = spawn([] { return requestName.get(); });
            return grandchild.get();
        });
        // The child above was spawned before this binding and keeps "outer"; the sibling spawned
        // after it sees "inner".
        auto rebound = requestName.bind("inner");
        auto sibling = spawn([] { return requestName.get(); });
        return std::make_pair(child.get(), sibling.get());
    });
    auto [inherited, rebound] = task.get();
    EXPECT_EQ(inherited, "outer");
    EXPECT_EQ(rebound, "inner");
    EXPECT_EQ(requestName.get(), "outer");
    EXPECT_EQ(spawn([] { return requestName.get(); }).get(), "outer");
}

TEST(Task, CancelIsSeenThroughTheCurrentToken) {
    std::promise<CancelToken> started;
    auto task = spawn([&] {
        started.set_value(CancelToken::current());
        sleepFor(60s);
    });
    // Getting the token also proves that the task is running, so the cancel below meets started
    // work.
    EXPECT_TRUE(started.get_future().get() == task.token());
    task.cancel();
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_TRUE(task.token().isCancelled());
}

TEST(Task, CancellingTheParentCancelsChildrenEvenAfterTheParentEnded) {
    std::promise<Task<void>> childOut;
    // The parent hands the child out without waiting for it and ends at once, while the child
    // still follows the parent's token.
    auto parent = spawn([&] { childOut.set_value(spawn([] { sleepFor(60s); })); });
    parent.get();
    auto child = childOut.get_future().get();
    parent.cancel();
    EXPECT_THROW(child.get(), CancellationError);
}

TEST(Task, CancelledBeforeStartNeverRuns) {
    TaskContext context;
    context.token.cancel();
    bool ran = false;
    auto task = Task<void>::run(context, [&] { ran = true; });
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_FALSE(ran);
}

TEST(Task, WaiterCanStopWaitingWithoutCancellingTheTask) {
    std::promise<void> release;
    auto task = spawn([gate = release.get_future().share()] {
        gate.wait();
        return 7;
    });
    CancelToken waiter;
    waiter.cancel();
    EXPECT_THROW(task.get(waiter), CancellationError);
    EXPECT_FALSE(task.waitFor(0s));
    EXPECT_FALSE(task.token().isCancelled());
    release.set_value();
    EXPECT_EQ(task.get(), 7);
    // Once the value is there it is returned even to a cancelled waiter; only waiting is refused.
    EXPECT_EQ(task.get(waiter), 7);
}
