/*
 * Checks how a child process gets its input, and how its output, exit hooks and log behave around
 * that. Input is either an open file given at launch or a pipe fed with writeInput, which works
 * between the start and the exit. The tests run real programs such as cat and sh and mostly wait
 * on promises set from the callbacks, not on fixed times. Callbacks may come from another thread,
 * so the data they share with the test is kept under a mutex or read after a promise is set.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Subprocess.h"
#include "common/TempDir.h"

using namespace processtest;
using quarn::ChildProcess;
using quarntest::TempDir;

namespace {

// Without pipeInput a child's input is /dev/null, which leaves writeInput no pipe to write to.
ChildProcess::Options withInput() {
    ChildProcess::Options options;
    options.pipeInput = true;
    return options;
}

// A child reads an open file of ours as its input, at its start whatever our offset, and our descriptor stays
// open for us.
TEST(ChildInput, AChildReadsAnOpenFileGivenAsItsInput) {
    TempDir dir;
    quarntest::writeFile(dir / "input.txt", "첫 줄\n둘째 줄\n");
    const int file = ::open((dir / "input.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    // Moves our offset past the first character, which takes three bytes in UTF-8. Output that
    // began at our offset would lack it.
    ASSERT_EQ(::lseek(file, 3, SEEK_SET), 3);
    // The callbacks hold their own share of the promise and the string, so both stay alive for as
    // long as a callback may still use them.
    auto done = std::make_shared<std::promise<int>>();
    auto output = std::make_shared<std::string>();
    // The child opens its input anew, as poppler does, and reads it from its start.
    quarn::Subprocess::launch(
        quarn::LaunchRequest{.executable = "/bin/cat", .arguments = {"/proc/self/fd/0"}, .inputFile = file},
        {.onOutput = [output](quarn::Subprocess::Stream, std::string_view chunk) { output->append(chunk); },
         .onExit = [done](int status) { done->set_value(status); }});
    EXPECT_EQ(done->get_future().get(), 0);
    EXPECT_EQ(*output, "첫 줄\n둘째 줄\n");
    char byte = 0;
    // One byte comes back only if our descriptor is still open and its offset is not at the end of
    // the file.
    EXPECT_EQ(::read(file, &byte, 1), 1);
    ::close(file);
}

TEST(ChildInput, ConcurrentWritersNeverMixTheirLines) {
    ChildProcess child("cat", "/bin/cat", {}, withInput());
    std::mutex mutex;
    std::vector<std::string> lines;
    std::promise<void> all;
    constexpr int writers = 8, perWriter = 60;
    child.start([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        // Lines are added under the lock, so the size equals 480 (8 writers times 60 lines) just
        // once. A second set_value would throw.
        if (lines.size() == writers * perWriter) all.set_value();
    });
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        // The writer's number is copied, because the loop changes it while the threads run.
        threads.emplace_back([&child, writer] {
            // Far longer than the pipe's atomic write size.
            for (int line = 0; line < perWriter; ++line)
                child.writeInput(std::string(20000, static_cast<char>('a' + writer)) + std::to_string(line) +
                                 "\n");
        });
    }
    for (auto& thread : threads)
        thread.join();
    all.get_future().wait();
    std::set<std::string> distinct;
    for (const auto& line : lines) {
        ASSERT_GE(line.size(), 20001u);
        EXPECT_EQ(line.find_first_not_of(line[0]), 20000u) << "a line mixed with another";
        distinct.insert(line);
    }
    // Letter and number together make each line unique, so 480 distinct lines mean that none was
    // lost or came twice.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(writers * perWriter));
    child.closeInput();
    EXPECT_EQ(child.waitForExit(), 0);
}

TEST(ChildInput, WritingToAChildThatClosedItsInputIsAnErrorNotASignal) {
    // The test program keeps SIGPIPE's default action, which would end it.
    ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    // The shell closes its input before it prints, so once the line arrives the pipe has no
    // reader. It then becomes a sleep and stays running, so the write meets a broken pipe and not
    // the error for a child that is not running.
    ChildProcess child("deaf", "/bin/sh", {"-c", "exec 0<&-; echo closed; exec /bin/sleep 30"}, withInput());
    std::promise<void> closed;
    std::once_flag once;
    child.start([&](const std::string& line) {
        // A second set_value would throw, so the promise is guarded against the line coming again.
        if (line == "closed") std::call_once(once, [&] { closed.set_value(); });
    });
    closed.get_future().wait();
    try {
        child.writeInput("hello\n");
        ADD_FAILURE() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }
    child.terminate();
    EXPECT_EQ(child.waitForExit(), -SIGTERM);
}

TEST(ChildInput, BeforeTheStartAndAfterTheExitTheChildIsNotRunning) {
    ChildProcess child("tool", "/bin/cat", {}, withInput());
    // Outside the child's running time a write throws a QuarnError that names the child, unlike
    // the system_error of a broken pipe.
    auto expectNotRunning = [&] {
        try {
            child.writeInput("x\n");
            ADD_FAILURE() << "the write succeeded";
        } catch (const quarn::QuarnError& error) {
            EXPECT_EQ(error.message, "tool이 실행 중이 아니다");
        }
    };
    expectNotRunning();
    child.start();
    // cat exits with 0 at the end of its input, so closing the input is enough to end it.
    child.closeInput();
    EXPECT_EQ(child.waitForExit(), 0);
    expectNotRunning();
}

TEST(ChildInput, DestroyingTheObjectEndsTheChildsInput) {
    pid_t pid = 0;
    {
        ChildProcess child("cat", "/bin/cat", {}, withInput());
        child.start();
        pid = child.pid();
        child.writeInput("one\n");
    }
    // Nothing terminates this cat, and it would read for as long as its pipe is open. That it goes
    // away shows that the destructor closed the pipe.
    EXPECT_TRUE(eventually([&] { return !quarn::ProcessTable::isAlive(pid); }));
}

TEST(ChildInput, ExitHooksRunOnceTheOutputIsDelivered) {
    // The output has no line end, so its last line is complete only when the stream ends. The exit
    // hook must still come after it.
    ChildProcess child("tail", "/bin/sh", {"-c", "printf 'last'; exit 4"});
    std::mutex mutex;
    std::vector<std::string> seen;
    std::promise<void> ended;
    // Registered before the start, so that even a child that exits at once finds the hook in
    // place.
    child.whenExited([&](int status) {
        std::lock_guard lock(mutex);
        seen.push_back("exit " + std::to_string(status));
        ended.set_value();
    });
    child.start([&](const std::string& line) {
        std::lock_guard lock(mutex);
        seen.push_back(line);
    });
    ended.get_future().wait();
    int late = 0;
    child.whenExited([&](int status) { late = status; });
    // A hook added after the exit is called with the kept status before whenExited returns, so the
    // value can be checked without a wait.
    EXPECT_EQ(late, 4);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"last", "exit 4"}));
}

TEST(ChildInput, TheLogKeepsWhatTheFilterGivesAndOnePreviousFile) {
    TempDir dir;
    auto log = dir / "tool.log";
    ChildProcess::Options options;
    options.logFile = log;
    // Each run logs about 205 bytes: eight times 19 for the filtered and the visible line, and 53
    // for the start and exit lines. Three runs make 615, so the limit of 400 forces the log to
    // move to its .1 file.
    options.logLimit = 400;
    options.logLine = [](const std::string& line) { return line.starts_with("secret") ? "(hidden)" : line; };
    for (int run = 0; run < 3; ++run)
        ChildProcess::run(
            "/bin/sh", {"-c", "for i in 1 2 3 4 5 6 7 8; do echo secret-$i; echo visible-$i; done"}, options);
    std::string current = quarntest::readFile(log);
    std::string previous = quarntest::readFile(log.string() + ".1");
    EXPECT_LE(current.size(), 400u);
    EXPECT_LE(previous.size(), 400u);
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".2"));
    for (const auto& text : {current, previous}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
    // The newest lines must be in the current file, with the filter's replacement standing in its
    // place among the untouched lines.
    EXPECT_NE(current.find("(hidden)\nvisible-8\n"), std::string::npos) << current;
    EXPECT_NE(current.find(" sh exit 0\n"), std::string::npos) << current;
}

} // namespace
