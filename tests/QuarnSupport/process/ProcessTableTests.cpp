/*
 * Checks the process queries and terminations on live processes, and the choice of strays on a
 * made-up table as well. The live tests start a child, wait until /proc shows the state they need,
 * compare the answers and then end and reap the child. Waiting matters because a launch, an exec
 * or an exit shows up in /proc only after a moment. The table test passes its own path and parent
 * lookups, so it can set up family trees that would be hard to arrange with real processes; a
 * later test repeats the search on real orphans.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ProcessTestSupport.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "common/TempDir.h"

using namespace processtest;
using quarn::ChildProcess;
namespace ProcessTable = quarn::ProcessTable;
using Pids = std::vector<pid_t>;
using Arguments = std::vector<std::string>;
using quarntest::TempDir;

namespace {

// The largest 32-bit pid_t, far above the highest identifier Linux hands out, so no process can
// have it.
constexpr pid_t kNoSuchPid = 2147483647;

// A child that ignores SIGTERM once it has said "ready".
std::unique_ptr<ChildProcess> startStubborn() {
    // An ignored signal stays ignored across exec, so the sleep itself outlasts SIGTERM. The echo
    // follows the trap: once "ready" arrives, a SIGTERM can no longer come too early and end the
    // child.
    auto child = std::make_unique<ChildProcess>(
        "stubborn", "/bin/sh", Arguments{"-c", "trap '' TERM; echo ready; exec /bin/sleep 30"});
    // Shared with the line callback, which may outlive this function's locals. The once_flag is
    // needed because setting a promise a second time throws.
    auto ready = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    child->start([ready, once](const std::string& line) {
        if (line == "ready") std::call_once(*once, [&] { ready->set_value(); });
    });
    ready->get_future().wait();
    return child;
}

TEST(ProcessTable, ListsOnlyRealIdentifiers) {
    auto all = ProcessTable::pids([](pid_t) { return true; });
    EXPECT_THAT(all, testing::Contains(::getpid()));
    EXPECT_THAT(all, testing::Each(testing::Ge(1)));
    EXPECT_EQ(ProcessTable::pids([](pid_t pid) { return pid == ::getpid(); }), Pids{::getpid()});
}

TEST(ProcessTable, ReadsPathParentAndFirstArgument) {
    EXPECT_EQ(ProcessTable::path(::getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(ProcessTable::parent(::getpid()), ::getppid());
    // An absent process, zero and a negative number all give nullopt instead of an error.
    for (pid_t pid : {kNoSuchPid, 0, -1}) {
        EXPECT_EQ(ProcessTable::path(pid), std::nullopt);
        EXPECT_EQ(ProcessTable::parent(pid), std::nullopt);
        EXPECT_EQ(ProcessTable::firstArgument(pid), std::nullopt);
    }

    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    // The link makes the two answers differ: the path is the resolved executable, /bin/sleep,
    // while the first argument keeps the name used for the launch, bin/python.
    std::filesystem::create_symlink("/bin/sleep", dir / "bin" / "python");
    ChildProcess child("python", dir / "bin" / "python", {"30"});
    child.start();
    EXPECT_EQ(ProcessTable::path(child.pid()), std::filesystem::canonical("/bin/sleep").string());
    // The command line is filled in a moment after the launch returns.
    EXPECT_TRUE(eventually([&] { return ProcessTable::firstArgument(child.pid()).has_value(); }));
    EXPECT_EQ(ProcessTable::firstArgument(child.pid()), (dir / "bin" / "python").string());
    EXPECT_EQ(ProcessTable::parent(child.pid()), ::getpid());
    child.terminate();
    child.waitForExit();
}

TEST(ProcessTable, PathOfADeletedExecutableHasNoMark) {
    TempDir dir;
    std::filesystem::copy_file("/bin/sleep", dir / "sleep");
    std::filesystem::permissions(dir / "sleep", std::filesystem::perms::owner_all);
    ChildProcess child("deleted", dir / "sleep", {"30"});
    child.start();
    std::filesystem::remove(dir / "sleep");
    // Linux adds " (deleted)" to the target of /proc/<pid>/exe once the file is removed; the
    // answer must be the plain former path.
    EXPECT_EQ(ProcessTable::path(child.pid()), (dir / "sleep").string());
    child.terminate();
    child.waitForExit();
}

TEST(ProcessTable, AliveMeansSignalableAndNotAZombie) {
    EXPECT_FALSE(ProcessTable::isAlive(0));
    EXPECT_FALSE(ProcessTable::isAlive(-1));
    EXPECT_FALSE(ProcessTable::isAlive(kNoSuchPid));
    EXPECT_TRUE(ProcessTable::isAlive(::getpid()));
    // This must hold for an ordinary user too, whose signal to process 1 is refused with EPERM
    // although the process exists.
    EXPECT_TRUE(ProcessTable::isAlive(1));

    // The child exits at once but stays a zombie until waitpid below. A zombie still accepts
    // signals and keeps its /proc entry, so neither of these alone tells that it has ended.
    pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(zombie); }));
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(zombie))); // not reaped yet
    ::waitpid(zombie, nullptr, 0);
}

TEST(ProcessTable, ReadingAProcessThatEndsMeanwhileNeverThrows) {
    // Each child is reaped while its /proc files are being read: every answer is a value or nothing.
    for (int i = 0; i < 100; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ASSERT_GT(pid, 0);
        std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
        // A zombie still has a parent, so the loop goes on at least until the reaper has collected
        // the child, and the reap can fall between any two reads. It stops when all four queries
        // find nothing in the same round.
        EXPECT_NO_THROW({
            while (ProcessTable::parent(pid) || ProcessTable::firstArgument(pid) || ProcessTable::path(pid) ||
                   ProcessTable::isAlive(pid)) {
            }
        });
        reaper.join();
    }
}

TEST(ProcessTable, TerminateOfNothingReturnsAtOnce) {
    ProcessTable::terminate({});
    ProcessTable::terminate({0, -1}); // never the group or everyone
}

TEST(ProcessTable, TerminateEndsTheGentleWithSigtermAndTheStubbornWithSigkill) {
    ChildProcess gentle("gentle", "/bin/sleep", {"30"});
    gentle.start();
    auto stubborn = startStubborn();
    // Both get SIGTERM first; the stubborn one is still there after the 300 ms and gets SIGKILL.
    // waitForExit reports a death by signal as the negative signal number, which tells the two
    // endings apart.
    ProcessTable::terminate({gentle.pid(), stubborn->pid()}, std::chrono::milliseconds(300));
    EXPECT_EQ(gentle.waitForExit(), -SIGTERM);
    EXPECT_EQ(stubborn->waitForExit(), -SIGKILL);
}

// An empty path or a parent of 0 stands for "unknown"; the lookups in straysOf turn either into
// nullopt.
struct FakeProcess {
    std::string path;
    pid_t parent;
};

// Runs the stray search on the table alone. The map hands over the identifiers in ascending order,
// which keeps the expected results fixed. A process whose parent is among the adopters counts as
// orphaned.
Pids straysOf(const std::map<pid_t, FakeProcess>& table, const Pids& adopters = {1}) {
    Pids pids;
    for (auto& [pid, process] : table)
        pids.push_back(pid);
    auto path = [&](pid_t pid) -> std::optional<std::string> {
        auto found = table.find(pid);
        if (found == table.end() || found->second.path.empty()) return std::nullopt;
        return found->second.path;
    };
    auto parent = [&](pid_t pid) -> std::optional<pid_t> {
        auto found = table.find(pid);
        if (found == table.end() || found->second.parent == 0) return std::nullopt;
        return found->second.parent;
    };
    return ProcessTable::strays("/a/voice", pids, path, parent, adopters);
}

TEST(ProcessTable, StraysAreOrphansUnderTheFolderThenTheirChildren) {
    std::map<pid_t, FakeProcess> table{
        {10, {"/a/voice/bin/python", 1}},   // orphan
        {11, {"/a/voice2/x", 1}},           // sibling folder: not a candidate
        {12, {"/a/voice/bin/python", 500}}, // started by the running application
        {13, {"/a/voice/bin/worker", 10}},  // child of an orphan
        {14, {"/a/voice", 1}},              // the folder itself
        {15, {"/a/voice/bin/python", 0}},   // parent unknown
        {16, {"", 1}},                      // path unknown
        {17, {"/a/voice/bin/helper", 12}},  // child of a running process
        {18, {"/a/voice/bin/python", 900}}, // adopted by a subreaper when 900 is one
    };
    // 10 has the adopter 1 as parent and 13 is its child. The parent of 12, 500, is no adopter, so
    // 12 stays out and its child 17 with it.
    EXPECT_EQ(straysOf(table), (Pids{10, 13}));
    // With 900 as an adopter 18 is an orphan too, and it comes before 13 because orphans precede
    // children.
    EXPECT_EQ(straysOf(table, {1, 900}), (Pids{10, 18, 13}));
}

// Process 5 is an orphan with a path below "/", so only the refusal of such folders keeps it out
// of the result.
TEST(ProcessTable, StraysFindNothingForAnEmptyOrRootFolder) {
    auto path = [](pid_t) -> std::optional<std::string> { return "/usr/bin/x"; };
    auto parent = [](pid_t) -> std::optional<pid_t> { return 1; };
    EXPECT_EQ(ProcessTable::strays("", {5}, path, parent), Pids{});
    EXPECT_EQ(ProcessTable::strays("/", {5}, path, parent), Pids{});
}

TEST(ProcessTable, AdoptersArePidOneAndTheAncestorsOfThisProcess) {
    auto adopters = ProcessTable::adopters();
    ASSERT_FALSE(adopters.empty());
    EXPECT_EQ(adopters.front(), 1);
    EXPECT_THAT(adopters, testing::Not(testing::Contains(::getpid())));
    // The nearest ancestor follows process 1. When the parent is process 1 itself there is no
    // separate second entry to check.
    if (::getppid() > 1) {
        EXPECT_EQ(adopters[1], ::getppid());
    }
}

// Gives nullopt while the file is missing, still empty or without a positive number, so callers
// can poll until the shell has written it.
std::optional<pid_t> readPid(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

TEST(ProcessTable, FindsAndEndsTheLiveStraysOfAFolder) {
    TempDir dir;
    auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    // Copies, so that the running executables really lie under the folder. The "python" link
    // resolves to /bin/sleep outside it, which leaves the child's first argument and its parent to
    // tie it to the folder.
    std::filesystem::copy_file("/bin/sleep", bin / "sleep");
    std::filesystem::copy_file("/bin/sh", bin / "sh");
    std::filesystem::create_symlink("/bin/sleep", bin / "python"); // like a Python environment's bin/python
    std::string folder = dir.path().string();

    // The launcher ends at once, leaving behind: an orphaned shell under the folder with a "python"
    // child, and an orphaned sleep.
    std::string script =
        R"("$1/bin/sh" -c '"$1/bin/python" 30 & echo $! > "$1/child"; wait' inner "$1" >/dev/null 2>&1 &
echo $! > "$1/orphan"
"$1/bin/sleep" 30 >/dev/null 2>&1 &
echo $! > "$1/lone")";
    // The extra "sh" fills $0, which makes the folder $1. The background processes send their
    // output to /dev/null so that they do not hold the launcher's output open.
    ASSERT_EQ(ChildProcess::run("/bin/sh", {"-c", script, "sh", folder}).status, 0);
    // Runs from the same folder but has this test as its parent, so it must be neither found nor
    // ended.
    ChildProcess own("own", bin / "sleep", {"30"});
    own.start();

    ASSERT_TRUE(eventually(
        [&] { return readPid(dir / "child") && readPid(dir / "orphan") && readPid(dir / "lone"); }));
    pid_t orphan = *readPid(dir / "orphan"), lone = *readPid(dir / "lone"), child = *readPid(dir / "child");
    // Each has replaced the forked shell with its own program.
    ASSERT_TRUE(eventually([&] {
        return ProcessTable::path(orphan) == (bin / "sh").string() &&
               ProcessTable::path(lone) == (bin / "sleep").string() &&
               ProcessTable::firstArgument(child) == (bin / "python").string();
    }));

    auto found = ProcessTable::strays(folder);
    ASSERT_EQ(found.size(), 3u);
    // The two orphans may come in either order, but the child must follow them.
    EXPECT_THAT(Pids(found.begin(), found.begin() + 2), testing::UnorderedElementsAre(orphan, lone));
    EXPECT_EQ(found[2], child);
    EXPECT_EQ(ProcessTable::strays(folder + "/"), found);

    // Ends the strays only; the check on the test's own child afterwards shows that the folder
    // alone does not make a target.
    ProcessTable::terminate(found);
    EXPECT_TRUE(eventually([&] { return ProcessTable::strays(folder).empty(); }));
    for (pid_t pid : {orphan, lone, child})
        EXPECT_FALSE(ProcessTable::isAlive(pid));
    EXPECT_TRUE(own.isRunning());
    own.terminate();
    own.waitForExit();
}

} // namespace
