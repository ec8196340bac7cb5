#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/TaskContext.h"

using namespace quarn;
using namespace std::chrono_literals;

TEST(CancelToken, CopiesShareStateAndCallbacksRunOnce) {
    CancelToken token;
    auto copy = token;
    int calls = 0;
    auto registration = token.onCancel([&] { ++calls; });
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
}

TEST(CancelToken, CallbackOnCancelledTokenRunsAtOnce) {
    CancelToken token;
    token.cancel();
    bool ran = false;
    auto registration = token.onCancel([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CancelToken, ChildFollowsParentButNotTheOtherWay) {
    CancelToken parent;
    auto child = parent.child();
    auto sibling = parent.child();
    child.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(sibling.isCancelled());
    parent.cancel();
    EXPECT_TRUE(sibling.isCancelled());
}

TEST(CancelToken, SleepWakesOnCancel) {
    CancelToken token;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    EXPECT_THROW(sleepFor(60s, token), CancellationError);
    EXPECT_NO_THROW(sleepFor(1ms, CancelToken()));
}

TEST(TaskLocal, BindingIsScopedAndInheritedByCapturedContext) {
    static TaskLocal<std::filesystem::path> root;
    EXPECT_EQ(root.get(), std::nullopt);
    {
        auto outer = root.bind("/a");
        EXPECT_EQ(root.get(), std::filesystem::path("/a"));
        {
            auto inner = root.bind("/b");
            EXPECT_EQ(root.get(), std::filesystem::path("/b"));
        }
        EXPECT_EQ(root.get(), std::filesystem::path("/a"));

        auto captured = TaskContext::forChild();
        std::optional<std::filesystem::path> seen;
        std::thread([&] {
            TaskContextScope scope(captured);
            seen = root.get();
        }).join();
        EXPECT_EQ(seen, std::filesystem::path("/a"));
    }
    EXPECT_EQ(root.get(), std::nullopt);
}

TEST(TaskContext, CurrentTokenIsTheInstalledOne) {
    TaskContext context;
    TaskContextScope scope(context);
    context.token.cancel();
    EXPECT_TRUE(CancelToken::current().isCancelled());
}

TEST(CancelToken, GrandchildFollowsTheRootAfterTheMiddleIsGone) {
    CancelToken root;
    auto grandchild = root.child().child();
    root.cancel();
    EXPECT_TRUE(grandchild.isCancelled());
}

TEST(CancelToken, NobodyCancelsTheTokenOutsideAnyTask) {
    CancelToken::current().cancel();
    TaskContext::current().token.cancel();
    EXPECT_FALSE(CancelToken::current().isCancelled());
    EXPECT_FALSE(TaskContext::forChild().token.isCancelled());

    auto never = CancelToken::never();
    bool ran = false;
    auto registration = never.onCancel([&] { ran = true; });
    never.cancel();
    EXPECT_FALSE(never.isCancelled());
    EXPECT_FALSE(ran);
}

TEST(CancelToken, SleepForeverStillWakesOnCancel) {
    CancelToken token;
    std::jthread canceller([&] { token.cancel(); });
    EXPECT_THROW(sleepFor(std::chrono::duration<double>(INFINITY), token), CancellationError);
    EXPECT_NO_THROW(sleepFor(std::chrono::duration<double>(-1), CancelToken()));
}
