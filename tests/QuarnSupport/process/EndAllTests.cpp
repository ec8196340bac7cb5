// A program on its way out ends every child it started, each with its process group, and starts no more.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/Subprocess.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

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

// A child that may outlive the program (a server others go on using) writes straight into its log and is
// left running by the end; the others still go.
[[noreturn]] void leaveTheSharedChild() {
    quarntest::TempDir folder;
    const std::filesystem::path log = folder / "shared.log";
    ChildProcess::Options options;
    options.logFile = log;
    options.outlivesProgram = true;
    ChildProcess shared("shared", "/bin/sh", {"-c", "echo up; exec sleep 600"}, options);
    ChildProcess own("own", "/bin/sh", {"-c", "exec sleep 600"});
    shared.start();
    own.start();
    auto logged = [&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("\nup\n") != std::string::npos;
    };
    if (!eventually(logged)) ::_exit(21);

    Subprocess::terminateAll(std::chrono::milliseconds(500));
    int status = 0;
    if (!eventually([&] { return ProcessTable::members(own.pid()).empty(); })) status = 22;
    if (status == 0 && !ProcessTable::isAlive(shared.pid())) status = 23;
    ProcessTable::terminateGroup(shared.pid(), std::chrono::milliseconds(500), CancelToken::never());
    // _exit runs no destructor.
    std::filesystem::remove_all(folder.path());
    ::_exit(status);
}

TEST(EndAll, AChildThatOutlivesTheProgramIsLeftRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(leaveTheSharedChild(), testing::ExitedWithCode(0), "");
}

TEST(EndAll, EveryChildIsEndedWithItsGroupAndNoneStartsAfter) {
    // The end closes launches for good: only in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endEveryChild(), testing::ExitedWithCode(0), "");
}

} // namespace
