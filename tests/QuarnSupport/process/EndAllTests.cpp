// A program on its way out ends every child it started, each with its process group, and starts no more.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/Subprocess.h"
#include "common/Eventually.h"

namespace {

using namespace quarn;

using quarntest::eventually;

// Exit statuses of the program that ends its children: 0 when everything held, else which step failed.
[[noreturn]] void endEveryChild() {
    // A child that honours SIGTERM with a grandchild in its group, and one that ignores it.
    ChildProcess polite("polite", "/bin/sh", {"-c", "sleep 600 & wait"});
    ChildProcess stubborn("stubborn", "/bin/sh", {"-c", "trap '' TERM; sleep 600 & wait"});
    polite.start();
    stubborn.start();
    pid_t groups[] = {polite.pid(), stubborn.pid()};
    for (pid_t group : groups) {
        if (!eventually([&] { return ProcessTable::members(group).size() == 2; })) ::_exit(10);
    }

    Subprocess::terminateAll(std::chrono::milliseconds(500));
    for (pid_t group : groups) {
        if (!eventually([&] { return ProcessTable::members(group).empty(); })) ::_exit(11);
    }
    try {
        ChildProcess later("later", "/bin/true", {});
        later.start();
        ::_exit(12);
    } catch (const std::system_error& error) {
        if (error.code().value() != ECANCELED) ::_exit(13);
    }
    ::_exit(0);
}

TEST(EndAll, EveryChildIsEndedWithItsGroupAndNoneStartsAfter) {
    // The end closes launches for good: only in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endEveryChild(), testing::ExitedWithCode(0), "");
}

} // namespace
