#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <system_error>
#include <vector>

#include "ProcessTestSupport.h"
#include "QuarnSupport/DetachedProcess.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

// Looks at the started program from outside, through /proc: a shell would show its own redirections.
TEST(DetachedProcess, LeadsItsOwnSessionWithNothingButNullStreams) {
    ::setenv("QUARN_DETACHED_PROBE", "inherited", 1);
    // A descriptor of ours without close-on-exec must not reach the program.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    pid_t pid = startDetached("/bin/sleep", {"60"});
    ::close(leaked);
    ::unsetenv("QUARN_DETACHED_PROBE");
    auto proc = std::filesystem::path("/proc") / std::to_string(pid);

    // Started means exec'd: the program's own view is in place at once.
    std::string stat = quarntest::readFile(proc / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, pid) << "leads a session of its own";
    EXPECT_NE(parent, ::getpid()) << "not our child";

    // The program's loader opens and closes its libraries after exec, so a descriptor may come and go at
    // first; one inherited from us would stay.
    const std::vector<std::string> nullStreams{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    std::vector<std::string> descriptors;
    quarntest::eventually([&] {
        descriptors.clear();
        for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
            std::error_code gone;
            auto target = std::filesystem::read_symlink(entry.path(), gone);
            if (!gone) descriptors.push_back(entry.path().filename().string() + " " + target.string());
        }
        std::sort(descriptors.begin(), descriptors.end());
        return descriptors == nullStreams;
    });
    EXPECT_EQ(descriptors, nullStreams);

    std::string environment = quarntest::readFile(proc / "environ");
    EXPECT_NE(environment.find(std::string("QUARN_DETACHED_PROBE=inherited\0", 31)), std::string::npos);
    ::kill(pid, SIGKILL);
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
