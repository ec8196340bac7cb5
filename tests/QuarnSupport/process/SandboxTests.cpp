#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/SandboxProfile.h"
#include "common/TempDir.h"

using quarn::ChildProcess;
using quarn::Environment;
using quarntest::TempDir;
using Arguments = std::vector<std::string>;

namespace {

struct EnvironmentCase {
    const char* name;
    Environment environment;
    bool wrapped;
    std::string profile;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << c.name;
}

class SandboxEnvironmentTable : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(SandboxEnvironmentTable, WrapsOnlyWhenAProfileIsNamed) {
    const auto& c = GetParam();
    auto command = ChildProcess::sandboxed("/x/tool", {"a"}, c.environment);
    if (!c.wrapped) {
        EXPECT_EQ(command, (ChildProcess::Command{"/x/tool", {"a"}}));
        return;
    }
    EXPECT_EQ(command,
              (ChildProcess::Command{ChildProcess::sandboxLauncher(), {"-f", c.profile, "/x/tool", "a"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Variables, SandboxEnvironmentTable,
    testing::Values(EnvironmentCase{"Neither", {}, false, ""},
                    EnvironmentCase{"Quarncore", {{"QUARNCORE_CHILD_SANDBOX", "/p.sb"}}, true, "/p.sb"},
                    EnvironmentCase{"Vel", {{"VEL_CHILD_SANDBOX", "/v.sb"}}, true, "/v.sb"},
                    EnvironmentCase{"QuarncoreWins",
                                    {{"QUARNCORE_CHILD_SANDBOX", "/p.sb"}, {"VEL_CHILD_SANDBOX", "/v.sb"}},
                                    true,
                                    "/p.sb"},
                    EnvironmentCase{"EmptyQuarncoreSwitchesOff",
                                    {{"QUARNCORE_CHILD_SANDBOX", ""}, {"VEL_CHILD_SANDBOX", "/v.sb"}},
                                    false,
                                    ""},
                    EnvironmentCase{"EmptyVel", {{"VEL_CHILD_SANDBOX", ""}}, false, ""}));

TEST(SandboxProfile, OneArgumentPerLineWithoutCommentsOrBlankLines) {
    std::string text =
        "# read-only system\n--ro-bind\n  /  \n/\n\n   # indented comment\n--tmpfs\r\n/my dir\n"
        "--setenv\nA\n# last\n";
    EXPECT_EQ(quarn::SandboxProfile::parse(text),
              (Arguments{"--ro-bind", "/", "/", "--tmpfs", "/my dir", "--setenv", "A"}));
    EXPECT_EQ(quarn::SandboxProfile::parse(""), Arguments{});
    EXPECT_EQ(quarn::SandboxProfile::parse("--unshare-net"), Arguments{"--unshare-net"});
    EXPECT_EQ(quarn::SandboxProfile::read("/no/such/profile"), std::nullopt);
}

TEST(SandboxLauncher, ReportsAnUnreadableProfileAsTheChildsFailure) {
    auto result = ChildProcess::run(ChildProcess::sandboxLauncher(), {"-f", "/no/such/profile", "/bin/true"});
    EXPECT_EQ(result.status, 126);
    EXPECT_THAT(result.output, testing::HasSubstr("cannot read the profile /no/such/profile"));
}

TEST(SandboxLauncher, RunsTheChildUnderBubblewrap) {
    Arguments profile{"--ro-bind",        "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-pid",
                      "--die-with-parent"};
    auto probe = quarn::SandboxProfile::commandLine(profile, "/bin/true", {});
    auto usable = ChildProcess::run("/usr/bin/bwrap", probe);
    if (usable.status != 0) GTEST_SKIP() << "bubblewrap cannot create namespaces here: " << usable.output;

    TempDir dir;
    std::string text = "# the whole system, read-only\n";
    for (auto& argument : profile)
        text += argument + "\n";
    quarntest::writeFile(dir / "profile", text);
    Environment variables{{"QUARNCORE_CHILD_SANDBOX", (dir / "profile").string()}};
    auto command = ChildProcess::sandboxed(
        "/bin/sh", {"-c", "echo inside; echo x > \"$1\"", "sh", (dir / "written").string()}, variables);

    auto result = ChildProcess::run(command.executable, command.arguments);
    EXPECT_NE(result.status, 0);
    EXPECT_THAT(result.output, testing::StartsWith("inside\n"));
    EXPECT_THAT(result.output, testing::HasSubstr("Read-only file system"));
    EXPECT_FALSE(std::filesystem::exists(dir / "written"));
}

} // namespace
