/*
 * Runs the quarnctl program as a process of its own and checks what its run, which and strays
 * commands print and how they exit. Short commands go through runQuarnctl, which gives back output
 * and exit code together. The interrupt test needs the program while it is still running, so it
 * starts it as a ChildProcess and watches its lines arrive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>

#include "ProcessTestSupport.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Shell.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using quarntest::runQuarnctl;

namespace {

TEST(QuarnctlProcess, RunPrintsTheLinesThenTheStatus) {
    quarntest::TempDir dir;
    auto log = (dir / "run.log").string();
    // The command's own status, 3, is printed while quarnctl exits with 1. The line written to
    // standard error comes out on standard output as well.
    auto result = runQuarnctl({"run", "--log", log, "--", "/bin/sh", "-c", "echo a; echo b >&2; exit 3"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "a\nb\nstatus 3\n");
    EXPECT_THAT(quarntest::readFile(log), testing::EndsWith("a\nb\n\xE2\x80\x94 sh exit 3\n"));

    EXPECT_EQ(runQuarnctl({"run", "--", "echo", "found on PATH"}).standardOutput,
              "found on PATH\nstatus 0\n");
    // A command line without the "--" is a usage error, 2; a tool that cannot be started is a
    // failure, 1.
    EXPECT_EQ(runQuarnctl({"run", "/bin/true"}).exitCode, 2);
    EXPECT_EQ(runQuarnctl({"run", "--", "/no/such/tool"}).exitCode, 1);
}

TEST(QuarnctlProcess, WhichPrintsAnAbsolutePathOrFails) {
    auto sh = runQuarnctl({"which", "sh"});
    EXPECT_EQ(sh.exitCode, 0);
    EXPECT_THAT(sh.standardOutput, testing::MatchesRegex("/.*/sh\n"));
    auto builtin = runQuarnctl({"which", "cd"});
    EXPECT_EQ(builtin.exitCode, 1);
    EXPECT_EQ(builtin.standardOutput, "");
}

TEST(QuarnctlProcess, StraysOfAQuietFolderAreNone) {
    quarntest::TempDir dir;
    auto result = runQuarnctl({"strays", "--under", dir.path().string()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(runQuarnctl({"strays"}).exitCode, 2);
}

} // namespace

TEST(QuarnctlProcess, RunEndsTheWholeChildTreeOnCtrlC) {
    std::string lines;
    quarn::ChildProcess tool("quarnctl", quarntest::quarnctlPath(),
                             {"run", "--", "/bin/sh", "-c", "echo up; sleep 30.4242 & sleep 30.4242; wait"});
    // Guards the text, which the output callback extends while the test polls it.
    std::mutex mutex;
    tool.start([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines += line + "\n";
    });
    ASSERT_TRUE(processtest::eventually([&] {
        std::lock_guard lock(mutex);
        return lines.find("up") != std::string::npos;
    }));
    ::kill(tool.pid(), SIGINT);
    // 130 is 128 plus SIGINT's number, 2. The signal went to quarnctl alone, so it is quarnctl
    // that has to end the shell and its sleeps.
    EXPECT_EQ(tool.waitForExit(), 130);
    EXPECT_THAT(lines, testing::HasSubstr("stopped by signal 2"));
    EXPECT_TRUE(processtest::eventually([] {
        // pgrep exits with a nonzero status when nothing matches; the odd duration keeps unrelated
        // sleeps from matching.
        return quarn::Shell::run("/usr/bin/pgrep", {"-f", "sleep 30.4242"}).status != 0;
    }));
}
