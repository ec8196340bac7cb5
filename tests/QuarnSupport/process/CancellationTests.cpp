/*
 * Checks that blocking calls end early when the current task's token is cancelled. The
 * parameterized test runs each call on a thread of its own under a context that holds the token,
 * cancels it from the test's thread, and turns the way the call ended into a string to compare.
 * Cases that leave work behind stop it in a catch block and rethrow, so that the cancellation
 * still reaches the test. The last test tells a command's own time-out from a caller's deadline,
 * which arrive as different exceptions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "ProcessTestSupport.h"
#include "QuarnSupport/Channel.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/Shell.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskGroup.h"
#include "common/TempDir.h"

using namespace quarn;
using namespace std::chrono_literals;

namespace {

// A blocking call that would wait a minute or more unless cancelled. It uses the current task's token,
// as every blocking call does by default.
struct BlockingCall {
    // Shown when a case fails and, without its punctuation, used as the case's test name.
    const char* name;
    std::function<void()> call;
};

class CancelledBlockingCall : public testing::TestWithParam<BlockingCall> {};

} // namespace

TEST_P(CancelledBlockingCall, EndsWithCancellationSoonAfterTheCancel) {
    CancelToken token;
    auto outcome = std::async(std::launch::async, [&] {
        // The scope is opened on the thread that makes the call, so that the call finds this token
        // as the current task's own.
        TaskContextScope scope(TaskContext{token, {}});
        auto started = std::chrono::steady_clock::now();
        try {
            GetParam().call();
            return std::string("returned normally");
        } catch (const CancellationError&) {
            auto waited = std::chrono::steady_clock::now() - started;
            // Far less than the minute the call would otherwise take.
            return waited < 20s ? std::string("cancelled") : std::string("cancelled late");
        } catch (const std::exception& error) {
            return std::string("threw ") + error.what();
        }
    });
    // Gives the call time to reach its wait, so that the cancel has to wake it.
    std::this_thread::sleep_for(100ms);
    token.cancel();
    // The bounded wait comes before get, which would wait without limit for a call that ignores
    // the cancel.
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready) << GetParam().name << " never ended";
    EXPECT_EQ(outcome.get(), "cancelled") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Kit, CancelledBlockingCall,
    testing::Values(BlockingCall{"sleepFor", [] { sleepFor(60s); }},
                    BlockingCall{"Channel::next",
                                 [] {
                                     // Nothing is ever sent on this channel, so next has no value
                                     // to return and can only wait.
                                     Channel<int> nothing;
                                     nothing.next();
                                 }},
                    BlockingCall{"Task::get",
                                 [] {
                                     // Work of its own that nobody cancels: only the waiter's wait ends.
                                     auto slow = Task<int>::run(TaskContext{CancelToken::detached(), {}}, [] {
                                         sleepFor(60s);
                                         return 1;
                                     });
                                     try {
                                         slow.get();
                                     } catch (...) {
                                         // The task runs under a token of its own that the test's
                                         // cancel does not reach, so it is stopped here before the
                                         // cancellation goes on to the test.
                                         slow.cancel();
                                         throw;
                                     }
                                 }},
                    BlockingCall{"TaskGroup::waitAll",
                                 [] {
                                     TaskGroup group;
                                     group.add([] { sleepFor(60s); });
                                     group.waitAll();
                                 }},
                    BlockingCall{"ChildProcess::run", [] { ChildProcess::run("/bin/sleep", {"60"}); }},
                    BlockingCall{"ChildProcess::waitForExit",
                                 [] {
                                     ChildProcess child("sleep", "/bin/sleep", {"60"});
                                     child.start();
                                     try {
                                         child.waitForExit();
                                     } catch (...) {
                                         // Destroying a ChildProcess does not end its child, so
                                         // the sleep is ended here before the exception goes on.
                                         child.terminate();
                                         throw;
                                     }
                                 }},
                    BlockingCall{"Shell::run",
                                 [] {
                                     // The time-out is twice as long as the sleep, so neither can
                                     // end the call within the 20 seconds the test allows. That
                                     // leaves the cancel.
                                     Shell::run("/bin/sh", {"-c", "sleep 60"}, {.timeout = 120s});
                                 }},
                    BlockingCall{"ThreadMainQueue::sync",
                                 [] {
                                     ThreadMainQueue queue;
                                     std::promise<void> release;
                                     // Holds the queue for up to 60 seconds, so the sync below has
                                     // to wait behind it. Sharing the future keeps the lambda
                                     // copyable, which a captured std::future would not.
                                     queue.post(
                                         [done = release.get_future().share()] { done.wait_for(60s); });
                                     try {
                                         queue.sync([] {});
                                     } catch (...) {
                                         // Makes the shared future ready, so the posted work
                                         // returns and the queue is free again.
                                         release.set_value();
                                         throw;
                                     }
                                 }},
                    BlockingCall{"ProcessTable::terminate",
                                 [] {
                                     // A process that ignores SIGTERM, with a minute's grace. It says when
                                     // the trap is set: a SIGTERM before that would end it at once, however
                                     // loaded the machine.
                                     quarntest::TempDir dir;
                                     auto ready = dir / "ready";
                                     // The word after the script becomes $0 and the path becomes
                                     // $1. Passed that way, the path needs no quoting inside the
                                     // script.
                                     ChildProcess stubborn(
                                         "stubborn", "/bin/sh",
                                         {"-c", "trap '' TERM; : > \"$1\"; sleep 60", "sh", ready.string()});
                                     stubborn.start();
                                     processtest::eventually([&] { return std::filesystem::exists(ready); });
                                     ProcessTable::terminate({stubborn.pid()}, std::chrono::minutes(1));
                                 }}),
    [](const testing::TestParamInfo<BlockingCall>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so Channel::next
        // becomes Channelnext. The names must still differ after that, since duplicates are
        // rejected. The cast is there because isalnum is undefined for negative char values.
        std::string name;
        for (char c : std::string(info.param.name))
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        return name;
    });

TEST(Deadline, ShellTimeOutIsItsOwnFailureWhileACallersDeadlineIsACancellation) {
    try {
        // The limit of 0.2 seconds belongs to the command, so passing it is reported as a failure
        // of the shell run with the kind timeout.
        Shell::run("/bin/sh", {"-c", "sleep 60"}, {.timeout = 0.2s});
        FAIL() << "expected the time-out";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ(failure.kind(), Shell::Failure::Kind::timeout);
    }
    // The same 0.2 seconds as a deadline on the caller's token. Nobody cancels the parent, so
    // isDeadline has to be true: it tells a deadline that passed from a cancel made by hand.
    auto limited = CancelToken().child(std::chrono::duration<double>(0.2));
    try {
        ChildProcess::run("/bin/sleep", {"60"}, {}, nullptr, limited);
        FAIL() << "expected the deadline";
    } catch (const CancellationError& error) {
        EXPECT_TRUE(error.isDeadline());
    }
}
