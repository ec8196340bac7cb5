/*
 * Checks how the application starts again after an update: a shell waits until the old process has
 * gone and then replaces itself with the bundle's program. One test compares the script's text.
 * The other runs this test binary again as a child that executes only Probe, which relaunches a
 * bundle made of a small shell script and exits. That script writes what it saw to a marker file,
 * which the parent waits for and reads.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "OTAUpdate/UpdateInstaller.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;
namespace installer = ota::UpdateInstaller;

namespace {

TEST(RelaunchScript, WaitsForTheProcessThenStartsTheBundlesProgram) {
    EXPECT_EQ(installer::relaunchScript(4242, "/opt/Dravik/Dravik.app"),
              "while /bin/kill -0 4242 2>/dev/null; do /bin/sleep 0.2; done; exec "
              "'/opt/Dravik/Dravik.app/Contents/Linux/Dravik'");
    // Single quotes keep the path literal in the shell. A quote inside it is written '\'' : close
    // the string, add an escaped quote, open it again.
    EXPECT_EQ(installer::relaunchScript(7, "out/it's/Dravik.app"),
              "while /bin/kill -0 7 2>/dev/null; do /bin/sleep 0.2; done; exec "
              "'out/it'\\''s/Dravik.app/Contents/Linux/Dravik'");
}

// Runs only as the child of the test below: relaunches the bundle it is given and ends at once.
TEST(Relaunch, Probe) {
    // The variable is set only by the test below, so an ordinary run of the whole suite skips this
    // one.
    const char* app = std::getenv("OTA_RELAUNCH_APP");
    if (!app) GTEST_SKIP() << "runs only as the child of Relaunch.StartsTheBundleOnceThisProcessHasGone";
    ::setenv("OTA_RELAUNCH_WAITED_FOR", std::to_string(::getpid()).c_str(), 1);
    bool terminated = false;
    // The pid was put in the environment just before, so the relaunched program inherits it. The
    // callback stands in for quitting and must have run by the time the call returns.
    installer::relaunchAndQuit(app, [&] { terminated = true; });
    EXPECT_TRUE(terminated);
}

TEST(Relaunch, StartsTheBundleOnceThisProcessHasGone) {
    quarntest::TempDir folder;
    auto app = folder / "it's" / "Dravik.app";
    auto marker = folder / "marker";
    // The relaunched program tells whether the process it waited for still existed, its pid and session.
    auto program = app / "Contents/Linux/Dravik";
    // kill -0 sends no signal and only tests whether the process exists. Field 6 of /proc/PID/stat
    // is the session id. The line goes to a .tmp file and is then renamed, so the polling parent
    // never reads half of it.
    quarntest::writeFile(program,
                         "#!/bin/sh\n"
                         "state=gone\n"
                         "if /bin/kill -0 \"$OTA_RELAUNCH_WAITED_FOR\" 2>/dev/null; then state=alive; fi\n"
                         "echo \"$state $OTA_RELAUNCH_WAITED_FOR $$ $(cut -d' ' -f6 /proc/$$/stat)\" "
                         "> \"$OTA_RELAUNCH_MARKER.tmp\"\n"
                         "mv \"$OTA_RELAUNCH_MARKER.tmp\" \"$OTA_RELAUNCH_MARKER\"\n");
    fs::permissions(program, fs::perms(0755));

    // /proc/self/exe is this same test binary, and the filter limits the child to Probe.
    auto result =
        quarntest::runProgram("/proc/self/exe", {"--gtest_filter=Relaunch.Probe"},
                              {{"OTA_RELAUNCH_APP", app.string()}, {"OTA_RELAUNCH_MARKER", marker.string()}});
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;

    // The relaunched program starts only after the child has ended, so its marker may come later
    // than runProgram's return.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker)) << "the bundle was not started";
    std::istringstream fields(quarntest::readFile(marker));
    std::string state;
    pid_t waitedFor = 0, pid = 0, session = 0;
    fields >> state >> waitedFor >> pid >> session;
    EXPECT_EQ(state, "gone");
    EXPECT_GT(waitedFor, 0);
    EXPECT_NE(pid, waitedFor);
    // exec keeps the pid, so the program still has the shell's. Being session leader, it does not
    // belong to the session of the process that quit.
    EXPECT_EQ(session, pid) << "the shell, and the program that replaced it, leads its own session";
}

} // namespace
