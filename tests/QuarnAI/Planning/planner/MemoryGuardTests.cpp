/*
 * Checks the process-wide memory stop: a rule turns memory pressure and free disk into a yes or
 * no, a shared flag holds that answer, and a check throws while the flag is set. The flag and the
 * retry wording outlive a single test, so the tests set the flag before they rely on it and put
 * both back when done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

// The disk limit is exclusive: 8,000,000,000 free bytes do not trip and one byte less does. An
// unknown figure is no reason to trip, whereas critical pressure trips whatever the disk holds.
TEST(MemoryGuard, TripRule) {
    struct Case {
        bool critical;
        std::optional<int64_t> freeDisk;
        bool trips;
    };
    const Case cases[] = {
        {false, 8'000'000'000, false},
        {false, 7'999'999'999, true},
        {false, 0, true},
        {false, -1, true},
        {false, std::nullopt, false},
        {true, std::nullopt, true},
        {true, 100'000'000'000, true},
        {false, INT64_MAX, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoryGuard::shouldTrip(c.critical, c.freeDisk), c.trips)
            << c.critical << " " << c.freeDisk.value_or(-99);
    }
}

TEST(MemoryGuard, CheckFailsWithTheMessageWhileTripped) {
    MemoryGuard::setTripped(false);
    EXPECT_NO_THROW(MemoryGuard::check());
    MemoryGuard::setTripped(MemoryGuard::shouldTrip(true, std::nullopt));
    EXPECT_TRUE(MemoryGuard::isTripped());
    try {
        MemoryGuard::check();
        ADD_FAILURE() << "no error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "메모리가 부족해 멈췄어요. 다른 앱을 닫고 단계 버튼(다시: …)을 누르세요");
        EXPECT_FALSE(error.isRefusal);
    }
    // The next evaluation with normal pressure and room on disk clears it.
    MemoryGuard::setTripped(MemoryGuard::shouldTrip(false, 50'000'000'000));
    EXPECT_FALSE(MemoryGuard::isTripped());
    EXPECT_NO_THROW(MemoryGuard::check());
}

// The stop names the way on that the user has: the window's step button, which reads "다시: <단계>" after
// it, or the way a program without that button names at its start.
TEST(MemoryGuard, TheStopNamesTheProgramsOwnWayOn) {
    MemoryGuard::setTripped(true);
    auto said = [] {
        try {
            MemoryGuard::check();
        } catch (const QuarnError& error) {
            return error.message;
        }
        return std::string("no error");
    };
    // Read before setRetry, so it holds the default wording.
    const std::string window = said();
    MemoryGuard::setRetry("명령을 다시 실행하세요");
    const std::string tool = said();
    // Restores the shared wording; CheckFailsWithTheMessageWhileTripped compares against it and
    // would fail if it ran after this test.
    MemoryGuard::setRetry("단계 버튼(다시: …)을 누르세요");
    MemoryGuard::setTripped(false);
    EXPECT_EQ(window, "메모리가 부족해 멈췄어요. 다른 앱을 닫고 단계 버튼(다시: …)을 누르세요");
    EXPECT_EQ(tool, "메모리가 부족해 멈췄어요. 다른 앱을 닫고 명령을 다시 실행하세요");
    EXPECT_EQ(MemoryGuard::message(), window);
}

TEST(MemoryGuard, AnyThreadMaySetAndRead) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2000 && !stop; ++round) {
                MemoryGuard::setTripped((round + i) % 2 == 0);
                (void)MemoryGuard::isTripped();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Which thread wrote last depends on scheduling, so the flag is set once more after the joins.
    MemoryGuard::setTripped(false);
    EXPECT_FALSE(MemoryGuard::isTripped());
}
