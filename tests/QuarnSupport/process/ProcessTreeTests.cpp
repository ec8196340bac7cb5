#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "ProcessTestSupport.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Shell.h"
#include "QuarnSupport/Subprocess.h"

using namespace quarn;
using namespace processtest;

namespace {

// Living processes (zombies do not count: their command line is empty) whose command line holds `mark`.
int processesMarked(const std::string& mark) {
    int found = 0;
    for (pid_t pid : ProcessTable::pids()) {
        // A process that ends while its file is read fails the read (ESRCH), which a stream would throw.
        auto line = readRegularFileIfPossible("/proc/" + std::to_string(pid) + "/cmdline", FileLimit::small);
        if (line && line->find(mark) != std::string::npos) ++found;
    }
    return found;
}

// A shell that starts two background sleeps and waits for them; the odd duration marks them.
std::vector<std::string> treeScript(const std::string& mark) {
    return {"-c", "sleep " + mark + " & sleep " + mark + " & wait"};
}

} // namespace

TEST(ProcessTree, TimedOutAndCancelledShellsLeaveNoGrandchildren) {
    struct Row {
        const char* name;
        std::string mark;
        std::function<void(const std::vector<std::string>&, const std::string& mark)> run;
    };
    std::vector<Row> rows{
        {"timed out", "31.1213",
         [](const std::vector<std::string>& script, const std::string&) {
             EXPECT_THROW(Shell::run("/bin/sh", script, {.timeout = 0.3s}), Shell::Failure);
         }},
        {"cancelled shell", "31.1214",
         [](const std::vector<std::string>& script, const std::string& mark) {
             CancelToken token;
             // Cancelled once the shell and both of its sleeps are there.
             std::jthread canceller([token, mark] {
                 eventually([&] { return processesMarked(mark) >= 3; });
                 token.cancel();
             });
             EXPECT_THROW(Shell::run("/bin/sh", script, {}, token), CancellationError);
         }},
        {"cancelled child", "31.1215",
         [](const std::vector<std::string>& script, const std::string&) {
             auto token = CancelToken().child(std::chrono::duration<double>(0.3));
             EXPECT_THROW(ChildProcess::run("/bin/sh", script, {}, nullptr, token), CancellationError);
         }},
    };
    for (auto& row : rows) {
        row.run(treeScript(row.mark), row.mark);
        EXPECT_TRUE(eventually([&] { return processesMarked(row.mark) == 0; }, 10s))
            << row.name << ": " << processesMarked(row.mark) << " processes left";
    }
}

TEST(ProcessTree, EachChildLeadsAGroupOfItsOwn) {
    ChildProcess child("sleep", "/bin/sleep", {"30"});
    child.start();
    pid_t pid = child.pid();
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    child.terminate();
    EXPECT_EQ(child.waitForExit(), -SIGTERM);
}
