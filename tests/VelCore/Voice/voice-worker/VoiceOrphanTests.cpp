#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/process/ProcessTestSupport.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"

namespace {

namespace fs = std::filesystem;
using processtest::eventually;
using quarn::ProcessTable::isAlive;

std::optional<pid_t> pidIn(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

TEST(VoiceOrphans, AnOrphanUnderTheVoiceFolderIsEndedAndAWorkerWhoseAppRunsIsKept) {
    voicetest::VoiceEnvironment environment;
    // Like a Python environment's bin/python: a link to a program outside the folder.
    auto python = vel::VoiceRuntime::interpreter();
    fs::create_directories(python.parent_path());
    fs::create_symlink("/bin/sleep", python);
    auto pidFile = environment.home() / "orphan";

    // Its launcher ends at once, so PID 1 takes it in.
    auto launched = quarn::ChildProcess::run("/bin/sh", {"-c", R"("$1" 30 >/dev/null 2>&1 & echo $! > "$2")",
                                                         "sh", python.string(), pidFile.string()});
    ASSERT_EQ(launched.status, 0);
    quarn::ChildProcess own("voice-worker", python, {"30"});
    own.start();

    ASSERT_TRUE(eventually([&] { return pidIn(pidFile).has_value(); }));
    pid_t orphan = *pidIn(pidFile);
    ASSERT_TRUE(eventually([&] { return quarn::ProcessTable::firstArgument(orphan) == python.string(); }));

    EXPECT_EQ(vel::VoiceRuntime::strays(), std::vector<pid_t>{orphan});
    EXPECT_EQ(vel::VoiceRuntime::stopOrphans(), std::vector<pid_t>{orphan});
    EXPECT_TRUE(eventually([&] { return !isAlive(orphan); }));
    EXPECT_TRUE(own.isRunning());
    EXPECT_TRUE(vel::VoiceRuntime::stopOrphans().empty());
    own.terminate();
    own.waitForExit();
}

} // namespace
