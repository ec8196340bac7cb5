// A developer tool that is interrupted, or whose reader goes away, stops the model server it started.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/ProcessTable.h"
#include "common/ClosedPort.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path dravikctl = fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";

using quarntest::eventually;

class DravikctlInterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Held just long enough to learn a port number, then released so that the tool's server
        // can listen on it.
        quarntest::ClosedPort free;
        port = free.port();
        free.release();
        // The tool inherits these; this process reads the same server records.
        ::setenv("DRAVIK_HOME", (dir.path() / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (dir.path() / "core").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        ::setenv("VEL_MEMORY_GB", "32", 1);
        ::setenv("VEL_VOICE_ENGINE", "", 1);
        ::setenv("VEL_LISTEN_ENGINE", "", 1);
        // Comes after the variables are set, because the places it writes to are asked of the
        // runtime and the store, which must answer for the temporary directory.
        installSlowServer();
    }
    void TearDown() override {
        // Ends servers that a failed check left running, while the directory with their records
        // still exists.
        for (const auto& record : quarn::OllamaRuntime::recordedServers())
            quarn::OllamaRuntime::stopRecorded(record);
        for (const char* name : {"VEL_MEMORY_GB", "VEL_VOICE_ENGINE", "VEL_LISTEN_ENGINE"})
            ::unsetenv(name);
    }

    // The managed server's place holds the stand-in, which never answers the version question: the
    // preparation waits for it, with the server running.
    void installSlowServer() {
        nlohmann::json stalls = nlohmann::json::array();
        // Each entry holds back the reply's head for 600 seconds, and there are 300 of them, so
        // asking again meets another stall instead of an answer.
        for (int i = 0; i < 300; ++i)
            stalls.push_back({{"stall", "head"}, {"stallSeconds", 600}});
        auto script = dir.path() / "slow.json";
        quarntest::writeFile(script, nlohmann::json{{"replies", {{"/api/version", stalls}}}}.dump());
        auto fake = fs::path(QUARN_BINARY_DIR) / "tools" / "fake-ollama" / "fake-ollama";
        auto executable = quarn::OllamaRuntime::executable();
        quarntest::writeFile(executable, "#!/bin/sh\nif [ \"$1\" = serve ]; then exec '" + fake.string() +
                                             "' serve --script '" + script.string() + "'; fi\nexec '" +
                                             fake.string() + "' \"$@\"\n");
        // The file is written as plain text and has to be made executable before it can be
        // started.
        fs::permissions(executable, fs::perms(0755));
        quarntest::writeFile(quarn::CoreStore::ollamaVersionFile(), std::string(quarn::OllamaPin::version));
    }

    std::vector<std::string> prepareRun() const {
        const auto catalog = fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare-catalog";
        return {"prepare",        "run",           "--catalog",
                catalog.string(), "--base",        "http://127.0.0.1:" + std::to_string(port),
                "--scenario",     "clinic-consent"};
    }

    // Returns a copy made under the lock, since the shell's line callback may be appending
    // meanwhile.
    std::string output() {
        std::lock_guard lock(mutex);
        return lines;
    }

    quarntest::TempDir dir;
    int port = 0;
    std::mutex mutex;
    std::string lines;
};

} // namespace

TEST_F(DravikctlInterruptTest, ASignalOrAClosedOutputStopsTheServerItStarted) {
    struct Case {
        const char* name;
        int signal; // 0: the reader leaves instead
        const char* line;
        // The tool's own exit status as the shell prints it. For a signal it is 128 plus the
        // number: 128 + 15 = 143 for SIGTERM, 128 + 2 = 130 for SIGINT.
        std::string status;
    };
    for (const auto& test : {Case{"SIGTERM", SIGTERM, "dravikctl: stopped by signal 15", "143"},
                             Case{"SIGINT", SIGINT, "dravikctl: stopped by signal 2", "130"},
                             Case{"SIGHUP", SIGHUP, "dravikctl: stopped by signal 1", "129"},
                             Case{"| reader that leaves", 0, "dravikctl: standard output was closed", "1"}}) {
        SCOPED_TRACE(test.name);
        lines.clear();
        auto leave = dir.path() / "leave";
        // The previous round left this file behind; with it in place the reader would leave at
        // once.
        fs::remove(leave);
        // In a shell pipeline whose reader leaves when told (as `head -1` does after its line); the shell
        // reports the tool's own status.
        std::vector<std::string> arguments{"-c",
                                           R"("$@" | { until [ -e "$LEAVE" ]; do sleep 0.05; done; }; )"
                                           R"(echo "status ${PIPESTATUS[0]}")",
                                           "sh", dravikctl.string()};
        auto tool = prepareRun();
        // After `-c` and the script, "sh" becomes $0 and the tool's path $1, so "$@" expands to
        // the tool with all its arguments.
        arguments.insert(arguments.end(), tool.begin(), tool.end());
        quarn::ChildProcess::Options options;
        quarn::Environment environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            // Splits at the first '=' only, as a value may contain more: "A=b=c" gives A and
            // "b=c".
            auto equals = text.find('=');
            if (equals != std::string::npos)
                environment.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
        environment["LEAVE"] = leave.string();
        options.environment = environment;
        // Bash by name, because PIPESTATUS is not part of plain sh.
        quarn::ChildProcess shell("bash", "/bin/bash", arguments, options);
        shell.start([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines += line + "\n";
        });

        // Waits until the server is on record; an interruption before that would leave nothing to
        // stop and prove nothing.
        ASSERT_TRUE(eventually([] { return !quarn::OllamaRuntime::recordedServers().empty(); })) << output();
        auto server = quarn::OllamaRuntime::recordedServers().front();
        EXPECT_EQ(server.port, port);
        if (test.signal == 0) {
            // The file ends the reader's loop, which leaves the tool's standard output with no one
            // at the other end.
            quarntest::writeFile(leave, "");
        } else {
            // The shell's own child; other tests may run the same tool meanwhile.
            auto tools = quarn::ProcessTable::pids([&](pid_t pid) {
                // The path is compared in canonical form, so that a symbolic link in the build
                // directory doesn't hide the match.
                return quarn::ProcessTable::parent(pid) == shell.pid() &&
                       quarn::ProcessTable::path(pid) == fs::weakly_canonical(dravikctl).string();
            });
            ASSERT_EQ(tools.size(), 1u);
            ::kill(tools.front(), test.signal);
            // The reader has to go as well: the pipeline ends only when both sides have, and
            // waitForExit would otherwise not return.
            quarntest::writeFile(leave, "");
        }
        // This 0 belongs to the shell, whose last command is the echo; the tool's status is in the
        // "status" line.
        EXPECT_EQ(shell.waitForExit(), 0);
        // The tool's standard output goes into the pipe, where nobody prints it, so this message
        // has to arrive through standard error.
        EXPECT_NE(output().find(test.line), std::string::npos) << output();
        EXPECT_NE(output().find("status " + test.status), std::string::npos) << output();
        // The wait for the server it stopped is no engine failure of its own.
        EXPECT_EQ(output().find("응답하지 않"), std::string::npos) << output();
        // Asks the record taken before the interruption, so it tells of the process itself; the
        // next check is that its entry was removed too.
        EXPECT_FALSE(server.isAlive());
        EXPECT_TRUE(quarn::OllamaRuntime::recordedServers().empty());
    }
}
