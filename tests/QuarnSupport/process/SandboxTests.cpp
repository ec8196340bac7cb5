/*
 * Checks how a child command gets wrapped in a sandbox: first the choice made from two environment
 * variables, then the parsing of a profile text into arguments, then real runs of the launcher. A
 * profile holds one argument per line; the launcher reads it and either ends with status 126 and a
 * message, or runs the child under those options. The table test only compares the built command,
 * while the launcher tests start real processes with profiles written into temporary folders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/SandboxProfile.h"
#include "common/TempDir.h"

using quarn::ChildProcess;
using quarn::Environment;
using quarntest::TempDir;
using Arguments = std::vector<std::string>;

namespace {

// One row of the table: the variables handed to sandboxed() and the command expected from them.
// The profile is compared only when wrapped is true.
struct EnvironmentCase {
    const char* name;
    Environment environment;
    bool wrapped;
    std::string profile;
};

// GoogleTest finds this by argument-dependent lookup and so prints the row's name in failure
// messages instead of the raw bytes of the struct.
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
    // Wrapping moves the program into the argument list: the launcher becomes the executable, and
    // /x/tool with its own "a" follows the profile path.
    EXPECT_EQ(command,
              (ChildProcess::Command{ChildProcess::sandboxLauncher(), {"-f", c.profile, "/x/tool", "a"}}));
}

// When both variables name a profile, QUARNCORE_CHILD_SANDBOX wins: given /p.sb and /v.sb, the
// command carries /p.sb.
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
    // White space is trimmed only at the ends of a line, so "  /  " gives "/" and the carriage
    // return after --tmpfs goes, while "/my dir" stays one argument.
    EXPECT_EQ(quarn::SandboxProfile::parse(text),
              (Arguments{"--ro-bind", "/", "/", "--tmpfs", "/my dir", "--setenv", "A"}));
    EXPECT_EQ(quarn::SandboxProfile::parse(""), Arguments{});
    // The last line counts even without a line break after it.
    EXPECT_EQ(quarn::SandboxProfile::parse("--unshare-net"), Arguments{"--unshare-net"});
    // An unreadable file gives nullopt rather than an empty list, so a caller can tell the failure
    // from a profile without arguments.
    EXPECT_EQ(quarn::SandboxProfile::read("/no/such/profile"), std::nullopt);
}

TEST(SandboxLauncher, ReportsAnUnreadableProfileAsTheChildsFailure) {
    // The launcher itself starts and only then fails, so the error comes back as a status and
    // output of the child, not as a launch error.
    auto result = ChildProcess::run(ChildProcess::sandboxLauncher(), {"-f", "/no/such/profile", "/bin/true"});
    EXPECT_EQ(result.status, 126);
    EXPECT_THAT(result.output, testing::HasSubstr("cannot read the profile /no/such/profile"));
}

TEST(SandboxLauncher, RunsTheChildUnderBubblewrap) {
    // The root is bound read-only onto itself: the child finds the same programs and the same
    // temporary folder but cannot write there.
    Arguments profile{"--ro-bind",        "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-pid",
                      "--die-with-parent"};
    // A trial run of /bin/true under the same options separates a machine that cannot create
    // namespaces, where the test is skipped, from a launcher that fails.
    auto probe = quarn::SandboxProfile::commandLine(profile, "/bin/true", {});
    auto usable = ChildProcess::run("/usr/bin/bwrap", probe);
    if (usable.status != 0) GTEST_SKIP() << "bubblewrap cannot create namespaces here: " << usable.output;

    TempDir dir;
    std::string text = "# the whole system, read-only\n";
    for (auto& argument : profile)
        text += argument + "\n";
    quarntest::writeFile(dir / "profile", text);
    Environment variables{{"QUARNCORE_CHILD_SANDBOX", (dir / "profile").string()}};
    // The path travels as $1, with "sh" filling $0, so no character in it is read as shell syntax.
    auto command = ChildProcess::sandboxed(
        "/bin/sh", {"-c", "echo inside; echo x > \"$1\"", "sh", (dir / "written").string()}, variables);

    auto result = ChildProcess::run(command.executable, command.arguments);
    EXPECT_NE(result.status, 0);
    // "inside" proves that the shell ran at all; without it, a sandbox that failed to start would
    // also give a non-zero status and leave no file.
    EXPECT_THAT(result.output, testing::StartsWith("inside\n"));
    EXPECT_THAT(result.output, testing::HasSubstr("Read-only file system"));
    EXPECT_FALSE(std::filesystem::exists(dir / "written"));
}

} // namespace

namespace {

TEST(SandboxProfile, RefusesLinesThatEndOptionsReadDescriptorsOrHoldNul) {
    // Pairs of profile text and exact message. The NUL is added as a string of length one because
    // a std::string built from a literal ends at the first NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"--ro-bind\n/\n/\n--\n/bin/sh\n",
         "line 4: \"--\" ends the options; the launcher chooses the program"},
        {"--ro-bind\n/\n/\n  --args  \n0\n", "line 4: \"--args\" reads from a file descriptor"},
        {"--seccomp\n0\n", "line 1: \"--seccomp\" reads from a file descriptor"},
        {"--ro-bind-data\n0\n/etc/x\n", "line 1: \"--ro-bind-data\" reads from a file descriptor"},
        {"--file\n0\n/etc/x\n", "line 1: \"--file\" reads from a file descriptor"},
        {"# fine\n--setenv\nA\nB" + std::string(1, '\0') + "C\n",
         "line 4: a NUL byte would cut the argument short"},
    };
    for (const auto& [text, refusal] : cases) {
        EXPECT_EQ(quarn::SandboxProfile::refusal(text), refusal) << text;
    }
    // A comment is a whole line; a "#" inside an argument belongs to it.
    std::string fine = "# comment\n  # indented comment\n--setenv\nTAG\nred#1\n--ro-bind\n/\n/\n";
    EXPECT_EQ(quarn::SandboxProfile::refusal(fine), std::nullopt);
    EXPECT_EQ(quarn::SandboxProfile::parse(fine),
              (Arguments{"--setenv", "TAG", "red#1", "--ro-bind", "/", "/"}));

    TempDir dir;
    quarntest::writeFile(dir / "profile", "--ro-bind\n/\n/\n--args\n0\n");
    EXPECT_EQ(quarn::SandboxProfile::read(dir / "profile"), std::nullopt);
    // This device never reaches an end of file, so read() has to give up on it instead of reading
    // to the end.
    EXPECT_EQ(quarn::SandboxProfile::read("/dev/zero"), std::nullopt);
}

TEST(SandboxLauncher, RefusesAHostileProfileBeforeBubblewrapRuns) {
    TempDir dir;
    // The child's input would add "--bind / /" and so make the read-only sandbox writable.
    quarntest::writeFile(dir / "profile", "--ro-bind\n/\n/\n--args\n0\n");
    auto result =
        ChildProcess::run(ChildProcess::sandboxLauncher(), {"-f", (dir / "profile").string(), "/bin/true"});
    // An unreadable profile gives the same status, so only the message tells the two cases apart.
    EXPECT_EQ(result.status, 126);
    EXPECT_THAT(result.output, testing::HasSubstr("line 4: \"--args\" reads from a file descriptor"));

    // Opening a fifo for reading normally blocks until a writer appears, and none does here. The
    // launcher must notice the file type instead of waiting, or run() would not return.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo =
        ChildProcess::run(ChildProcess::sandboxLauncher(), {"-f", (dir / "fifo").string(), "/bin/true"});
    EXPECT_EQ(fifo.status, 126);
    // The expected text is Korean for "is not a regular file".
    EXPECT_THAT(fifo.output, testing::HasSubstr("일반 파일이 아니다"));
}

} // namespace
