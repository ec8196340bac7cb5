#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/RunProgram.h"
#include "common/TempDir.h"

using quarntest::runQuarnctl;

namespace {

TEST(QuarnctlProcess, RunPrintsTheLinesThenTheStatus) {
    quarntest::TempDir dir;
    auto log = (dir / "run.log").string();
    auto result = runQuarnctl({"run", "--log", log, "--", "/bin/sh", "-c", "echo a; echo b >&2; exit 3"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "a\nb\nstatus 3\n");
    EXPECT_THAT(quarntest::readFile(log), testing::EndsWith("a\nb\n\xE2\x80\x94 sh exit 3\n"));

    EXPECT_EQ(runQuarnctl({"run", "--", "echo", "found on PATH"}).standardOutput, "found on PATH\nstatus 0\n");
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
