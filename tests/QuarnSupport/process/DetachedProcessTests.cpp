#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <system_error>

#include "ProcessTestSupport.h"
#include "QuarnSupport/DetachedProcess.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

TEST(DetachedProcess, LeadsItsOwnSessionWithNothingButNullStreams) {
    quarntest::TempDir folder;
    ::setenv("QUARN_DETACHED_PROBE", "inherited", 1);
    // A descriptor of ours without close-on-exec must not reach the program.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // External commands apply their redirections in their own process, so while `ls` runs the shell
    // holds only what it was given.
    auto file = [&](const char* name) { return "'" + (folder / name).string() + "'"; };
    std::string script = "ls /proc/$$/fd > " + file("fds") + "; readlink /proc/$$/fd/0 /proc/$$/fd/1 " +
                         "/proc/$$/fd/2 > " + file("streams") + "; cut -d' ' -f4,6 /proc/$$/stat > " +
                         file("stat") + "; echo \"$QUARN_DETACHED_PROBE\" > " + file("environment") +
                         "; : > " + file("done");
    pid_t pid = startDetached("/bin/sh", {"-c", script});
    ::close(leaked);
    ::unsetenv("QUARN_DETACHED_PROBE");
    ASSERT_TRUE(processtest::eventually([&] { return std::filesystem::exists(folder / "done"); }));

    std::istringstream stat(quarntest::readFile(folder / "stat"));
    pid_t parent = 0, session = 0;
    stat >> parent >> session;
    EXPECT_EQ(session, pid) << "leads a session of its own";
    EXPECT_NE(parent, ::getpid()) << "not our child";
    EXPECT_EQ(quarntest::readFile(folder / "environment"), "inherited\n");
    EXPECT_EQ(quarntest::readFile(folder / "fds"), "0\n1\n2\n");
    EXPECT_EQ(quarntest::readFile(folder / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(DetachedProcess, AProgramThatCannotStartIsAnError) {
    try {
        startDetached("/nonexistent/program", {});
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
