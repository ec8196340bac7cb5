/*
 * Runs this test binary again as a child process and judges from its exit code and error output
 * how a program ends while tasks are at work. An environment variable tells a test that it is the
 * child, and in the probe it also picks the way of ending. The tests read it first, because an
 * ordinary run of the whole program meets them too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "QuarnSupport/Observable.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/Sha256.h"
#include "QuarnSupport/Task.h"
#include "common/RunProgram.h"

using namespace quarn;
using namespace std::chrono_literals;

// Runs only as a child of the test below: installs a shared queue, leaves tasks posting progress to it and
// returns, so the program ends while they still run.
TEST(ProgramLifetime, ExitProbe) {
    const char* mode = std::getenv("QUARN_EXIT_PROBE");
    if (!mode) GTEST_SKIP() << "runs only as the child of ProgramLifetime.EndsCleanlyWhileTasksPost";
    std::string how = mode;
    std::unique_ptr<ProgramLifetime> program;
    // In this mode a local guard owns the lifetime and is destroyed as the test returns, before
    // main does. The other modes install the queue alone and leave the rest to the program's exit.
    if (how == "lifetime") {
        program = std::make_unique<ProgramLifetime>(std::make_shared<ThreadMainQueue>());
    } else {
        MainQueue::setShared(std::make_shared<ThreadMainQueue>());
    }
    auto progress = std::make_shared<Observable<int>>(0);
    auto subscription = std::make_shared<Subscription>(progress->subscribe([](const int&) {}));
    if (how == "hashing") {
        // Workers inside OpenSSL while the program ends, as a download's hash is when the user quits.
        for (int worker = 0; worker < 4; ++worker) {
            spawn([] {
                for (std::string text = "x"; !CancelToken::current().isCancelled(); text += 'x') {
                    Sha256 hasher;
                    hasher.update(text);
                    (void)hasher.finish();
                }
            });
        }
        std::this_thread::sleep_for(20ms);
        return;
    }
    for (int worker = 0; worker < 8; ++worker) {
        // Holds the value by a shared pointer of its own, since the test's locals are gone while
        // the task still runs. The loop has no exit: a cancel ends it by making sleepFor throw,
        // which the stubborn variant never calls.
        spawn([progress, stubborn = how == "stubborn"] {
            for (int step = 0;; ++step) {
                progress->set(step);
                MainQueue::shared().post([progress] { (void)progress->get(); });
                // A stubborn task never looks at its token.
                if (stubborn) {
                    std::this_thread::yield();
                } else {
                    sleepFor(1ms);
                }
            }
        });
    }
    std::this_thread::sleep_for(20ms);
}

TEST(ProgramLifetime, EndsCleanlyWhileTasksPost) {
    struct Row {
        const char* mode;
        int runs;
    };
    // Whether an ending goes wrong depends on where the tasks happen to stand at that moment, so
    // each mode is repeated.
    for (auto row : {Row{"lifetime", 20}, Row{"plain", 20}, Row{"stubborn", 3}, Row{"hashing", 20}}) {
        for (int run = 0; run < row.runs; ++run) {
            auto result =
                quarntest::runProgram("/proc/self/exe", {"--gtest_filter=ProgramLifetime.ExitProbe"},
                                      {{"QUARN_EXIT_PROBE", row.mode}});
            ASSERT_EQ(result.exitCode, 0) << row.mode << " run " << run << ":\n" << result.standardError;
            // The C++ runtime prints these words when a virtual call reaches an object already
            // partly destroyed.
            EXPECT_EQ(result.standardError.find("pure virtual"), std::string::npos) << row.mode;
        }
    }
}

TEST(ProgramLifetime, ShutdownCancelsTheRootAndEveryTaskUnderIt) {
    // In a child, since the shutdown ends every later task of the program.
    if (!std::getenv("QUARN_SHUTDOWN_PROBE")) {
        // The child finds the variable set and skips this branch, so it does not start a child of
        // its own.
        auto result = quarntest::runProgram(
            "/proc/self/exe", {"--gtest_filter=ProgramLifetime.ShutdownCancelsTheRootAndEveryTaskUnderIt"},
            {{"QUARN_SHUTDOWN_PROBE", "1"}});
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        return;
    }
    auto queue = std::make_shared<ManualMainQueue>();
    MainQueue::setShared(queue);
    auto sleeper = spawn([] { sleepFor(60s); });
    auto shared = Task<void>::run(TaskContext{CancelToken::detached(), {}}, [] { sleepFor(60s); });
    int ran = 0;
    queue->post([&] { ++ran; });
    // Both tasks sleep for 60 s, so success within 30 s means that the cancel woke them.
    EXPECT_TRUE(ProgramLifetime::shutdown(30s));
    EXPECT_TRUE(ProgramLifetime::isShuttingDown());
    for (auto* task : {&sleeper, &shared}) {
        try {
            // Waits under a token that is never cancelled: the test's own token is cancelled by
            // now, and waiting under it could throw before the task's outcome is seen.
            task->get(CancelToken::never());
            ADD_FAILURE() << "a task survived the shutdown";
        } catch (const CancellationError& error) {
            EXPECT_EQ(error.reason(), CancelReason::shutdown);
        }
    }
    EXPECT_TRUE(CancelToken::current().isCancelled());
    queue->runUntilIdle();
    EXPECT_EQ(ran, 0) << "the closed queue dropped its jobs";
}
