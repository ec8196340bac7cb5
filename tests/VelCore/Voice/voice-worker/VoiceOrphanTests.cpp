#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/process/ProcessTestSupport.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceToolRecord.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"

namespace {

namespace fs = std::filesystem;
using processtest::eventually;
using quarn::ProcessTable::isAlive;
using vel::VoiceToolRecord;

std::optional<pid_t> pidIn(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

// This test process takes in the orphans of its descendants, as a desktop session's manager does; their
// ends are collected here.
class Subreaper {
  public:
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (pid_t pid : adopted)
            ::waitpid(pid, nullptr, WNOHANG);
    }
    std::vector<pid_t> adopted;
};

// `sh -c` starting PROGRAM ARGS in a session of its own (as the application starts a tool: its own
// process group), writing its pid to `pidFile`, then waiting as its starter until killed.
quarn::ChildProcess starterOf(const fs::path& program, const fs::path& pidFile) {
    return quarn::ChildProcess("starter", "/bin/sh",
                               {"-c", R"(setsid "$1" 600 >/dev/null 2>&1 & echo $! > "$2"; exec sleep 600)",
                                "sh", program.string(), pidFile.string()});
}

TEST(VoiceOrphans, ARecordedToolWhoseStarterIsGoneIsEndedWhoeverTookItIn) {
    voicetest::VoiceEnvironment environment;
    Subreaper subreaper;
    // Like a Python environment's bin/python: a link to a program outside the folder.
    auto python = vel::VoiceRuntime::interpreter();
    fs::create_directories(python.parent_path());
    fs::create_symlink("/bin/sleep", python);

    // The tool an earlier application started and recorded; the application then dies, so the tool is
    // handed to the subreaper (this process), not to PID 1.
    auto pidFile = environment.home() / "tool";
    auto starter = starterOf(python, pidFile);
    starter.start();
    ASSERT_TRUE(eventually([&] { return pidIn(pidFile).has_value(); }));
    pid_t tool = *pidIn(pidFile);
    ASSERT_TRUE(eventually([&] { return quarn::ProcessTable::group(tool) == tool; }));
    VoiceToolRecord record{tool, *quarn::ProcessTable::startTime(tool), starter.pid(),
                           *quarn::ProcessTable::startTime(starter.pid())};
    VoiceToolRecord::add(record);
    subreaper.adopted.push_back(tool);

    // Processes of the same name nobody recorded: one started here, one orphaned by its own starter.
    quarn::ChildProcess unrecorded("python", python, {"600"});
    unrecorded.start();
    auto orphanFile = environment.home() / "orphan";
    auto orphanStarter =
        quarn::ChildProcess::run("/bin/sh", {"-c", R"(setsid "$1" 600 >/dev/null 2>&1 & echo $! > "$2")",
                                             "sh", python.string(), orphanFile.string()});
    ASSERT_EQ(orphanStarter.status, 0);
    ASSERT_TRUE(eventually([&] { return pidIn(orphanFile).has_value(); }));
    pid_t orphan = *pidIn(orphanFile);
    subreaper.adopted.push_back(orphan);
    // And a tool recorded by a starter that still runs: this process.
    quarn::ChildProcess own("voice-worker", python, {"600"});
    own.start();
    VoiceToolRecord::add(VoiceToolRecord::launched(own.pid()));

    EXPECT_TRUE(vel::VoiceRuntime::strays().empty());
    ::kill(starter.pid(), SIGKILL);
    starter.waitForExit();
    ASSERT_TRUE(eventually([&] { return quarn::ProcessTable::parent(tool) == ::getpid(); }));

    EXPECT_EQ(vel::VoiceRuntime::strays(), std::vector<pid_t>{tool});
    EXPECT_EQ(vel::VoiceRuntime::stopOrphans(std::chrono::milliseconds(2000)), std::vector<pid_t>{tool});
    EXPECT_TRUE(eventually([&] { return !isAlive(tool); }));
    EXPECT_TRUE(unrecorded.isRunning());
    EXPECT_TRUE(isAlive(orphan));
    EXPECT_TRUE(own.isRunning());
    EXPECT_TRUE(vel::VoiceRuntime::stopOrphans().empty());

    quarn::ProcessTable::terminate({orphan});
    unrecorded.terminate();
    unrecorded.waitForExit();
    own.terminate();
    own.waitForExit();
}

} // namespace
