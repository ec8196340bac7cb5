/*
 * Checks how child processes are launched, ended and logged, and how their output becomes lines.
 * ChildProcess::run does it all in one call and returns the status with the lines joined, while an
 * object splits the work into start, terminate and waitForExit. A status from 0 up is the exit
 * code, and a negative one is the signal that ended the child. Where order matters, a script and
 * its test wait for each other through files or a first line of output, so a slow machine does not
 * change the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

#include "ProcessTestSupport.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/LineSplitter.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/Unicode.h"
#include "common/TempDir.h"

using namespace processtest;
using quarn::ChildProcess;
using quarntest::TempDir;

namespace {

// U+FFFD in UTF-8, which the output holds in place of bytes that are not valid UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// Prints its one argument byte for byte.
ChildProcess::Result printBytes(const std::string& bytes) {
    // The bytes travel as $1 and not as printf's format, so percent signs and backslashes arrive
    // unchanged. A zero byte cannot be sent this way, because it ends an argument.
    return ChildProcess::run("/bin/sh", {"-c", "printf '%s' \"$1\"", "sh", bytes});
}

struct BytesCase {
    const char* name;
    std::string bytes;
    std::string output;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of BytesCase. Printing
// the name keeps raw bytes, some of them not valid UTF-8, out of the report.
void PrintTo(const BytesCase& c, std::ostream* out) {
    *out << c.name;
}

class ChildOutputTable : public testing::TestWithParam<BytesCase> {};

// CR LF, LF and a lone CR each end a line, and blank lines are dropped. The rest are joined with
// LF and none follows the last, so "a\r\nb\n" gives "a\nb".
TEST_P(ChildOutputTable, CutsTheChildsBytesIntoLines) {
    auto result = printBytes(GetParam().bytes);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ChildOutputTable,
                         testing::Values(BytesCase{"CrLfThenLf", "a\r\nb\n", "a\nb"},
                                         // The last line has no line end and still arrives.
                                         BytesCase{"LoneCr", "a\rb", "a\nb"},
                                         BytesCase{"BlankLines", "\n\n\nx\n", "x"},
                                         BytesCase{"InvalidUTF8", "\xFF\x41\n", kReplacement + "A"},
                                         BytesCase{"NoLineEnd", "done", "done"},
                                         BytesCase{"Nothing", "", ""}));

TEST(ChildProcess, InterleavesBothStreamsInArrivalOrder) {
    TempDir dir;
    // Each step waits until the test has seen the line before it; "par" is a partial line of stdout.
    std::string script = "printf 'o1\\n'; " + awaitFile("$1/1") + "printf 'e1\\n' >&2; " + awaitFile("$1/2") +
                         "printf 'par'; printf 'e2\\n' >&2; " + awaitFile("$1/3") + "printf 'tial\\n'";
    // The count names the file to touch: the first line creates file 1, which lets the script go
    // on to e1. The line e2 arrives while par is still waiting for its end, so it comes before
    // partial in the output.
    std::atomic<int> seen = 0;
    auto result = ChildProcess::run("/bin/sh", {"-c", script, "sh", dir.path().string()}, {},
                                    [&](const std::string&) { touch(dir / std::to_string(++seen)); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "o1\ne1\ne2\npartial");
}

TEST(ChildProcess, GivesTheChildExactlyTheEnvironmentAndFolderGiven) {
    TempDir dir;
    ChildProcess::Options options;
    // The given map replaces the whole environment and is not added to ours, so env prints this
    // single entry.
    options.environment = quarn::Environment{{"ONLY", "this one"}};
    auto environment = ChildProcess::run("/usr/bin/env", {}, options);
    EXPECT_EQ(environment.output, "ONLY=this one");

    options.environment.reset();
    options.currentDirectory = dir.path();
    auto folder = ChildProcess::run("/bin/pwd", {}, options);
    // pwd prints the folder with symbolic links resolved, so the expected path is resolved too.
    EXPECT_EQ(folder.output, std::filesystem::canonical(dir.path()).string());
}

TEST(ChildProcess, ChildGetsNullInputAndNoOtherDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    // A number below 3 would belong to a standard stream and could not be told from the child's
    // own 0, 1 and 2 in the listing.
    ASSERT_GE(leaked, 3);
    // $$ is the shell's own process ID, so both paths look at the descriptors that the shell was
    // started with.
    auto result = ChildProcess::run("/bin/sh", {"-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"});
    ::close(leaked);
    EXPECT_EQ(result.output, "/dev/null\n0\n1\n2");
}

TEST(ChildProcess, EveryWaiterGetsTheSameStatus) {
    TempDir dir;
    // The child cannot exit before the file go exists, so the checks of pid and isRunning below
    // are sure to find it running.
    ChildProcess child("gate", "/bin/sh", {"-c", awaitFile("$1/go") + "exit 7", "sh", dir.path().string()});
    child.start();
    EXPECT_GT(child.pid(), 0);
    EXPECT_TRUE(child.isRunning());

    std::vector<std::future<int>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&] { return child.waitForExit(); }));
    touch(dir / "go");
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter.get(), 7);
    // The status is kept: a wait that begins after the exit returns it at once, and so does one
    // after a terminate that had nothing to do.
    EXPECT_EQ(child.waitForExit(), 7);
    EXPECT_FALSE(child.isRunning());
    child.terminate(); // not running: nothing happens
    EXPECT_EQ(child.waitForExit(), 7);
}

TEST(ChildProcess, ChildIgnoringSigtermIsKilledAfterThreeSeconds) {
    // An ignored signal stays ignored across exec, so the sleep ignores SIGTERM too. The ready
    // line is printed after the trap is set, so waiting for it keeps terminate from coming too
    // early.
    ChildProcess child("stubborn", "/bin/sh", {"-c", "trap '' TERM; echo ready; exec /bin/sleep 30"});
    std::promise<void> ready;
    std::once_flag once;
    child.start([&](const std::string& line) {
        if (line == "ready") std::call_once(once, [&] { ready.set_value(); });
    });
    ready.get_future().wait();
    child.terminate();
    // The sleep would end with 0 after 30 seconds, so this status shows that the kill came before
    // that.
    EXPECT_EQ(child.waitForExit(), -SIGKILL);
}

TEST(ChildProcess, ChildThatHonoursSigtermEndsWithIt) {
    ChildProcess::Options options;
    // The grace outlasts the 30-second sleep, so SIGKILL plays no part: a child that missed
    // SIGTERM would end with 0.
    options.killGrace = std::chrono::seconds(60);
    ChildProcess child("sleeper", "/bin/sleep", {"30"}, options);
    child.start();
    child.terminate();
    EXPECT_EQ(child.waitForExit(), -SIGTERM);
}

TEST(ChildProcess, RunWithATokenCancelledBeforehandTerminatesTheLaunchedChild) {
    TempDir dir;
    quarn::CancelToken token;
    token.cancel();
    ChildProcess::Options options;
    options.logFile = dir / "sleep.log";
    EXPECT_THROW(ChildProcess::run("/bin/sleep", {"30"}, options, nullptr, token), quarn::CancellationError);
    // The exit line with -15 shows that the child was started and then ended by SIGTERM. Had the
    // launch been skipped, there would be no such line.
    EXPECT_THAT(quarntest::readFile(dir / "sleep.log"), testing::EndsWith("\xE2\x80\x94 sleep exit -15\n"));
}

TEST(ChildProcess, RunFollowsTheCurrentTasksToken) {
    quarn::TaskContext context;
    quarn::TaskContextScope scope(context);
    // The token is fetched here, on the thread that has the scope, because the callback may run on
    // another. The run below is given no token and has to find the same one by itself.
    auto token = quarn::CancelToken::current();
    auto cancelOnReady = [&](const std::string& line) {
        if (line == "ready") token.cancel();
    };
    EXPECT_THROW(ChildProcess::run("/bin/sh", {"-c", "echo ready; exec /bin/sleep 30"}, {}, cancelOnReady),
                 quarn::CancellationError);
}

TEST(ChildProcess, LogFramesEachRunAfterWhatTheFileHeld) {
    TempDir dir;
    auto log = dir / "logs" / "tool.log";
    quarntest::writeFile(log, "earlier\n");
    ChildProcess::Options options;
    options.logFile = log;
    ChildProcess::run("/bin/sh", {"-c", "echo one; printf 'two\\r\\n' >&2"}, options);
    ChildProcess::run("/bin/sh", {"-c", "printf 'tail'; exit 3"}, options);

    std::string start = "\xE2\x80\x94 sh start \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000\n";
    // The log keeps the child's bytes as they came: two still has its CR, and the exit line
    // follows tail directly because no line end was written.
    std::regex expected("earlier\n" + start + "one\ntwo\r\n\xE2\x80\x94 sh exit 0\n" + start +
                        "tail\xE2\x80\x94 sh exit 3\n");
    std::string text = quarntest::readFile(log);
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(ChildProcess, OutputLargerThanThePipeIsReadToTheEndAfterTheExit) {
    auto result = ChildProcess::run("/usr/bin/seq", {"200000"});
    EXPECT_EQ(result.status, 0);
    // The lines are joined without a final line end, so 200,000 numbers have 199,999 separators.
    // They come to about 1.3 MB, far more than the 64 KiB a Linux pipe holds by default, so much
    // of it has to be read while seq is still writing.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 199999);
    EXPECT_THAT(result.output, testing::EndsWith("\n199999\n200000"));
}

// The failure's text names what could not be used: the program, or the folder to start in.
TEST(ChildProcess, LaunchFailuresAreThrownWithoutAnExitLine) {
    TempDir dir;
    quarntest::writeFile(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> folder;
        std::errc error;
        std::string said;
    };
    // The last case has a good program and a missing folder, and the text must then name the
    // folder and not the program.
    for (auto& c : {Case{dir / "missing", std::nullopt, std::errc::no_such_file_or_directory,
                         (dir / "missing").string() + ": 파일이나 폴더가 없다"},
                    Case{dir / "not-executable", std::nullopt, std::errc::permission_denied,
                         (dir / "not-executable").string() + ": 권한이 없다"},
                    Case{"/bin/true", dir / "no-such-folder", std::errc::no_such_file_or_directory,
                         (dir / "no-such-folder").string() + ": 파일이나 폴더가 없다"}}) {
        auto log = dir / "launch.log";
        // The log is appended to, and the pattern below must match the whole file, so each case
        // begins without one.
        std::filesystem::remove(log);
        ChildProcess::Options options;
        options.currentDirectory = c.folder;
        options.logFile = log;
        ChildProcess child("bad", c.executable, {}, options);
        try {
            child.start();
            ADD_FAILURE() << c.executable << " started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.error)) << c.executable;
            EXPECT_EQ(quarn::QuarnError::describe(error), c.said);
        }
        // The start line is written before the launch is tried. No child ran, so no exit line
        // follows it.
        std::regex startOnly("\xE2\x80\x94 bad start [^\n]*\n");
        EXPECT_TRUE(std::regex_match(quarntest::readFile(log), startOnly));
        // A pid of 0 means that there is no child.
        EXPECT_EQ(child.pid(), 0);
        EXPECT_FALSE(child.isRunning());
    }
}

TEST(ChildProcess, HugeLineWithoutLineEndIsCutInMemoryButLoggedWhole) {
    TempDir dir;
    ChildProcess::Options options;
    options.logFile = dir / "huge.log";
    // 50 MiB of x as a single line. The line handed to the caller stops at defaultMaxLineBytes,
    // while the log is written from the full stream.
    auto result = ChildProcess::run("/bin/sh", {"-c", "head -c 52428800 /dev/zero | tr '\\0' x"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(quarn::LineSplitter::defaultMaxLineBytes, 'x'));
    // The file is larger than the output alone because of the start and exit lines.
    EXPECT_GT(std::filesystem::file_size(dir / "huge.log"), 52428800u);
}

TEST(ChildProcess, BinaryOutputBecomesValidLines) {
    // Each byte value turns up about 1,170 times in 300,000 random bytes, so broken UTF-8 and both
    // kinds of line end are practically certain. The content differs on each run, so the checks
    // are for properties and not for an exact text.
    auto result = ChildProcess::run("/usr/bin/head", {"-c", "300000", "/dev/urandom"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(quarn::Unicode::isValidUTF8(result.output));
    EXPECT_EQ(result.output.find('\r'), std::string::npos);
    EXPECT_EQ(result.output.find("\n\n"), std::string::npos);
}

TEST(ChildProcess, GrandchildHoldingThePipesDoesNotHoldTheExit) {
    ChildProcess::Options options;
    // The background sleep inherits the output pipes and holds them open for 30 seconds after the
    // shell is gone. This limit ends the reading 300 ms after the exit instead of at the end of
    // the stream.
    options.drainLimit = std::chrono::milliseconds(300);
    auto result = ChildProcess::run("/bin/sh", {"-c", "/bin/sleep 30 & echo $!; echo parent done"}, options);
    EXPECT_EQ(result.status, 0);
    auto lines = result.output;
    ASSERT_THAT(lines, testing::EndsWith("\nparent done"));
    // The first line is $!, the process ID of the background sleep.
    pid_t grandchild = std::stoi(lines.substr(0, lines.find('\n')));
    // That the sleep is still alive shows that run returned without waiting for it. It is ended on
    // the next line, since run does not do so.
    EXPECT_TRUE(quarn::ProcessTable::isAlive(grandchild));
    quarn::ProcessTable::terminate({grandchild});
}

// This child has no input pipe, so destroying its object takes nothing away from it and the sleep
// goes on.
TEST(ChildProcess, DestroyedObjectLeavesTheChildRunning) {
    pid_t pid;
    {
        ChildProcess child("orphaned object", "/bin/sleep", {"30"});
        child.start();
        pid = child.pid();
    }
    EXPECT_TRUE(quarn::ProcessTable::isAlive(pid));
    quarn::ProcessTable::terminate({pid});
    // An ended process keeps its /proc entry until its parent collects the status. The entry going
    // away shows that this still happens once the object is gone.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

} // namespace
