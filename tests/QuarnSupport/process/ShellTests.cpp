/*
 * Tests a helper that runs a command to its end and returns its status, standard output and
 * standard error, and the lookup of a program's path by name. Real programs are started, so pipes,
 * signals and exit codes are the system's own. A non-zero exit is an ordinary result of run(),
 * while a program that cannot start or overruns its limit raises a Failure; output() turns all
 * three into nullopt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ProcessTestSupport.h"
#include "QuarnSupport/Shell.h"
#include "common/TempDir.h"

using namespace processtest;
namespace Shell = quarn::Shell;
using quarntest::TempDir;

namespace {

TEST(Shell, ReturnsStatusAndBothStreams) {
    auto result = Shell::run("/bin/sh", {"-c", "echo out; echo err >&2; printf '\\377'; exit 4"});
    EXPECT_EQ(result.status, 4);
    EXPECT_FALSE(result.succeeded());
    // Octal 377 is the byte 0xFF, which never occurs in valid UTF-8, so it comes back as U+FFFD,
    // the three bytes EF BF BD.
    EXPECT_EQ(result.stdout, "out\n\xEF\xBF\xBD");
    EXPECT_EQ(result.stderr, "err\n");
}

// The numbers take 588895 bytes, far more than the 64 KiB a Linux pipe holds by default. The pipe
// has to be drained while the child runs, or the child would block in its write and never exit.
TEST(Shell, ReadsOutputLargerThanThePipeToTheEnd) {
    auto result = Shell::run("/usr/bin/seq", {"100000"});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(std::count(result.stdout.begin(), result.stdout.end(), '\n'), 100000);
    EXPECT_THAT(result.stdout, testing::EndsWith("\n100000\n"));
}

TEST(Shell, UsesTheGivenEnvironmentAndFolder) {
    TempDir dir;
    Shell::Options options;
    options.environment = quarn::Environment{{"ONLY", "1"}};
    options.currentDirectory = dir.path();
    // The given environment replaces the inherited one: env prints this single variable and
    // nothing else.
    EXPECT_EQ(Shell::run("/usr/bin/env", {}, options).stdout, "ONLY=1\n");
    // The program reports the resolved folder, so links in the temporary path are resolved here
    // too.
    EXPECT_EQ(Shell::run("/bin/pwd", {}, options).stdout,
              std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Shell, TextJoinsTheStreamsAndTrims) {
    // Unicode white space and line ends count too: no-break, ideographic and em spaces, NEL, LS.
    const std::string noBreak = "\xC2\xA0", ideographic = "\xE3\x80\x80", em = "\xE2\x80\x83";
    const std::string nextLine = "\xC2\x85", lineSeparator = "\xE2\x80\xA8";
    // Only the ends of the joined text are trimmed. "hello\n" and "oops" are joined by a further
    // line break, which gives "hello\n\noops", and the ideographic space between "a" and "b"
    // stays.
    struct Case {
        std::string out, err, text;
    };
    for (auto& c : {Case{"hello\n", "", "hello"}, Case{"hello\n", "oops", "hello\n\noops"},
                    Case{"  a \n", "", "a"}, Case{"", "oops\n", "oops"}, Case{"", "", ""},
                    Case{noBreak + ideographic + "a" + ideographic + "b" + lineSeparator, nextLine,
                         "a" + ideographic + "b"},
                    Case{"\t\v\f\r\n", em, ""}}) {
        EXPECT_EQ((Shell::Output{0, c.out, c.err}.text()), c.text) << c.out << "|" << c.err;
    }
}

TEST(Shell, MissingProgramIsALaunchFailure) {
    try {
        // A missing program must surface as an exception with the system's own error text, not as
        // a status like the 127 a shell would return.
        Shell::run("/no/such/tool", {});
        FAIL() << "started";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ(failure.kind(), Shell::Failure::Kind::launch);
        EXPECT_EQ(failure.command(), "/no/such/tool");
        EXPECT_EQ(std::string(failure.what()), "/no/such/tool could not start: No such file or directory");
        EXPECT_EQ(failure.errorDescription(), std::string(failure.what()));
    }
}

TEST(Shell, TimeOutTerminatesKillsAndReapsTheCommand) {
    TempDir dir;
    Shell::Options options;
    // This leaves the shell time to write its pid and set the trap before the limit strikes.
    options.timeout = std::chrono::milliseconds(1500);
    options.killGrace = std::chrono::milliseconds(200);
    auto pidFile = dir / "pid";
    try {
        // exec keeps the shell's pid, and an ignored signal stays ignored across it. The pid in
        // the file is therefore that of a sleep that SIGTERM cannot end, which leaves SIGKILL
        // after the 200 ms grace.
        Shell::run("/bin/sh",
                   {"-c", "echo $$ > \"$1\"; trap '' TERM; exec /bin/sleep 30", "sh", pidFile.string()},
                   options);
        FAIL() << "finished";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ(failure.kind(), Shell::Failure::Kind::timeout);
        EXPECT_EQ(std::string(failure.what()), "/bin/sh did not finish in time");
    }
    std::ifstream in(pidFile);
    pid_t pid = 0;
    // Without a pid read from the file, the check below would look for /proc/0, which does not
    // exist, and pass for the wrong reason.
    ASSERT_TRUE(in >> pid);
    // Gone from the table entirely: killed and reaped, not left as a zombie.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

TEST(Shell, CommandEndingBeforeTheTimeOutGivesItsOutput) {
    Shell::Options options;
    options.timeout = std::chrono::seconds(20);
    EXPECT_EQ(Shell::run("/bin/echo", {"hi"}, options).stdout, "hi\n");
}

TEST(Shell, OutputOnlyForSuccess) {
    EXPECT_EQ(Shell::output("/bin/sh", {"-c", "echo hi"}, std::chrono::seconds(20)), "hi\n");
    EXPECT_EQ(Shell::output("/bin/sh", {"-c", "echo hi; exit 1"}, std::chrono::seconds(20)), std::nullopt);
    EXPECT_EQ(Shell::output("/no/such/tool", {}, std::chrono::seconds(20)), std::nullopt);
    // Left alone, sleep would succeed after 30 s, so this nullopt comes from the 100 ms limit.
    EXPECT_EQ(Shell::output("/bin/sleep", {"30"}, std::chrono::milliseconds(100)), std::nullopt);
}

TEST(Shell, WhichGivesAbsolutePathsOnly) {
    auto sh = Shell::which("sh");
    ASSERT_TRUE(sh.has_value());
    // The lookup may give another path to the same file, such as /usr/bin/sh where /bin is a link,
    // so both sides are resolved first.
    EXPECT_EQ(std::filesystem::canonical(*sh), std::filesystem::canonical("/bin/sh"));
    EXPECT_EQ(Shell::which("cd"), std::nullopt); // a built-in
    EXPECT_EQ(Shell::which("no-such-command-anywhere"), std::nullopt);
    EXPECT_EQ(Shell::which(""), std::nullopt);
}

TEST(Shell, WhichNeverRunsTheName) {
    TempDir dir;
    auto marker = (dir / "ran").string();
    // The first four names would create the marker if a shell read them as code: through a second
    // command, a substitution, backquotes or a second line. The last one looks like an option
    // instead of a name.
    for (const std::string& name : {"sh; touch " + marker, "$(touch " + marker + ")",
                                    "`touch " + marker + "`", "sh\ntouch " + marker, std::string("-v")}) {
        EXPECT_EQ(Shell::which(name), std::nullopt) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Shell, WhichTakesTheLastLineAfterALoginBanner) {
    TempDir dir;
    quarntest::writeFile(dir / ".profile", "echo 'Welcome to this machine'\n");
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    // No assertion may stand between the two setenv calls: a failing ASSERT returns at once and
    // would leave HOME pointing at the temporary folder for later tests.
    auto sh = Shell::which("sh");
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(sh.has_value());
    // The .profile prints its greeting before the path, so a result that kept it would begin with
    // "W".
    EXPECT_EQ(sh->front(), '/');
    EXPECT_THAT(*sh, testing::EndsWith("/sh"));
}

} // namespace
