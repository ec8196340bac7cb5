/*
 * Runs VoiceProcess against real children, mostly small shell scripts, to pin down how lines
 * travel both ways, how a child is stopped and what its log holds. A test starts the process,
 * often waits for a first line as proof that the child is ready, then writes to it, ends it or
 * waits for its status. Waiting for that line matters: acting sooner could reach the shell before
 * its script has set things up.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Voice/VoiceProcess.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace {

using quarntest::TempDir;
using vel::VoiceProcess;

// Collects the lines a process hands over.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::promise<void> first;
    // A promise can be fulfilled once and throws the second time, so just the first line may set
    // it.
    std::once_flag once;

    VoiceProcess::LineHandler handler() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            std::call_once(once, [this] { first.set_value(); });
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

VoiceProcess shell(const std::string& script, std::optional<std::filesystem::path> log = std::nullopt) {
    return VoiceProcess("voice-worker", "/bin/sh", {"-c", script}, std::nullopt, std::move(log));
}

// Passes only for a QuarnError with this message. Another kind of exception leaves the function
// and fails the test.
void expectNotRunning(VoiceProcess& process) {
    try {
        process.writeLine("{}\n");
        ADD_FAILURE() << "the write succeeded";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "voice-worker이 실행 중이 아니다");
    }
}

TEST(VoiceProcess, ChunksAreJoinedIntoLinesPerStream) {
    // "b" has no newline yet and must wait for the "c" of the next chunk. The x goes to the error
    // stream, whose lines are joined separately, and loses its carriage return.
    auto process = shell("printf 'a\\nb'; sleep 0.1; printf 'c\\n'; printf 'x\\r\\n\\r\\ny' >&2");
    Lines lines;
    process.start(lines.handler());
    EXPECT_EQ(process.waitForExit(), 0);
    auto seen = lines.all();
    // The blank line and the unfinished "y" are dropped here, so the test does not settle whether
    // they are handed over.
    std::erase_if(seen, [](const std::string& line) { return line != "a" && line != "bc" && line != "x"; });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "bc", "x"}));
}

TEST(VoiceProcess, RequestLinesReachTheChildsInput) {
    VoiceProcess process("voice-worker", "/bin/cat", {}, std::nullopt, std::nullopt);
    Lines lines;
    process.start(lines.handler());
    process.writeLine("{\"op\":\"ping\"}\n");
    lines.first.get_future().wait();
    EXPECT_EQ(lines.all(), std::vector<std::string>{"{\"op\":\"ping\"}"});
}

TEST(VoiceProcess, AChildIgnoringSigtermIsKilledAfterTheGrace) {
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM too. "up" is printed
    // after the trap is set, and a death by signal is reported as the negative signal number.
    auto process = shell("trap '' TERM; echo up; exec /bin/sleep 30");
    Lines lines;
    process.start(lines.handler());
    lines.first.get_future().wait();
    process.terminate();
    EXPECT_EQ(process.waitForExit(), -SIGKILL);
}

TEST(VoiceProcess, WritingBeforeTheStartOrAfterTheExitFindsNothingRunning) {
    VoiceProcess process("voice-worker", "/bin/cat", {}, std::nullopt, std::nullopt);
    expectNotRunning(process);
    process.start(nullptr);
    process.terminate();
    process.waitForExit();
    expectNotRunning(process);
}

TEST(VoiceProcess, WritingToADeadChildIsAnErrorNotASignal) {
    // With the default action, a write to a pipe nobody reads would end the test program itself.
    // The expected std::system_error therefore shows that the write deals with the signal.
    ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    // Its reading end is gone while it still counts as running.
    auto process = shell("exec 0<&-; echo closed; exec /bin/sleep 30");
    Lines lines;
    process.start(lines.handler());
    lines.first.get_future().wait();
    EXPECT_THROW(process.writeLine("{\"op\":\"ping\"}\n"), std::system_error);
    process.terminate();
    process.waitForExit();
}

TEST(VoiceProcess, EveryWaiterGetsTheStatusAndLateOnesAtOnce) {
    TempDir dir;
    // The child polls for the file and cannot exit before both waiting tasks have been spawned.
    // The third wait comes after the exit and must still get 3.
    auto process = shell("until [ -e '" + (dir / "go").string() + "' ]; do sleep 0.01; done; exit 3");
    process.start(nullptr);
    auto first = quarn::spawn([&] { return process.waitForExit(); });
    auto second = quarn::spawn([&] { return process.waitForExit(); });
    quarntest::writeFile(dir / "go", "");
    EXPECT_EQ(first.get(), 3);
    EXPECT_EQ(second.get(), 3);
    EXPECT_EQ(process.waitForExit(), 3);
}

TEST(VoiceProcess, TheLogIsAppendedToRunAfterRun) {
    TempDir dir;
    // The logs folder does not exist in the new directory, so the first run has to create it.
    auto log = dir / "logs" / "voice.log";
    for (int run = 0; run < 2; ++run) {
        auto process = shell("echo reply-" + std::to_string(run) + "; exit " + std::to_string(run), log);
        process.start(nullptr);
        process.waitForExit();
    }
    std::string start = "\xE2\x80\x94 voice-worker start \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000\n";
    // The whole text must match: each run adds a start line with a UTC time, the child's output,
    // and an exit line with its status, and the second run keeps what the first wrote.
    std::regex expected(start + "reply-0\n\xE2\x80\x94 voice-worker exit 0\n" + start +
                        "reply-1\n\xE2\x80\x94 voice-worker exit 1\n");
    std::string text = quarntest::readFile(log);
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(VoiceProcess, DestroyingItEndsTheChildsInput) {
    pid_t pid = 0;
    {
        VoiceProcess process("voice-worker", "/bin/cat", {}, std::nullopt, std::nullopt);
        process.start(nullptr);
        // The pid is kept because the object is gone when the child is checked. cat exits when its
        // input ends, which takes a moment, hence the polling.
        pid = process.pid();
    }
    EXPECT_TRUE(quarntest::eventually([&] { return !quarn::ProcessTable::isAlive(pid); }));
}

} // namespace
