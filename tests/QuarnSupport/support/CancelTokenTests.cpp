#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/TaskContext.h"
#include "common/Eventually.h"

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

TEST(CancelToken, DeadlineCancelsWithItsReasonAndChildrenInheritIt) {
    CancelToken parent;
    auto limited = parent.child(std::chrono::duration<double>(0.05));
    auto grandchild = limited.child();
    ASSERT_TRUE(limited.deadline().has_value());
    EXPECT_EQ(grandchild.deadline(), limited.deadline());
    try {
        sleepFor(60s, grandchild);
        FAIL() << "the deadline should have ended the sleep";
    } catch (const CancellationError& error) {
        EXPECT_TRUE(error.isDeadline());
    }
    EXPECT_EQ(limited.reason(), CancelReason::deadline);
    EXPECT_FALSE(parent.isCancelled()) << "a child's deadline never reaches its parent";
}

TEST(CancelToken, EarlierParentDeadlineWinsAndPassedDeadlineCancelsAtOnce) {
    auto soon = CancelToken().child(std::chrono::duration<double>(0.05));
    auto later = soon.child(std::chrono::duration<double>(3600.0));
    EXPECT_EQ(later.deadline(), soon.deadline());
    EXPECT_THROW(sleepFor(60s, later), CancellationError);

    auto passed = CancelToken().child(std::chrono::duration<double>(-1.0));
    EXPECT_EQ(passed.reason(), CancelReason::deadline);
    auto forever =
        CancelToken().child(std::chrono::duration<double>(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(forever.isCancelled());
}

TEST(CancelToken, ManualCancelKeepsItsReasonOverALaterDeadline) {
    auto token = CancelToken().child(std::chrono::duration<double>(1.0));
    // Made after it with the same span: once its deadline has passed, so has the token's.
    auto witness = CancelToken().child(std::chrono::duration<double>(1.0));
    token.cancel();
    token.cancel(CancelReason::shutdown);
    EXPECT_EQ(token.reason(), CancelReason::cancelled);
    // The deadline passes after the cancel and changes nothing.
    ASSERT_TRUE(quarntest::eventually([&] { return witness.isCancelled(); }));
    EXPECT_EQ(witness.reason(), CancelReason::deadline);
    EXPECT_EQ(token.reason(), CancelReason::cancelled);
}

TEST(CancelToken, WithinFollowsTheFamilyLine) {
    CancelToken root;
    auto child = root.child();
    auto grandchild = child.child();
    EXPECT_TRUE(grandchild.isWithin(root));
    EXPECT_TRUE(grandchild.isWithin(grandchild));
    EXPECT_FALSE(root.isWithin(child));
    EXPECT_FALSE(CancelToken().isWithin(root));
}
