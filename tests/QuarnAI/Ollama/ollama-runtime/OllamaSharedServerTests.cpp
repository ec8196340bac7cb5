// Every program of a core folder that uses the managed model server holds it: the server serves until the
// last holder lets go, whichever launched it, and a holder that died holds nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaServerLease.h"
#include "QuarnAI/Ollama/OllamaServerRecord.h"
#include "QuarnSupport/ProcessTable.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"

using namespace quarn;
using namespace ollamatest;

namespace {

const std::string kReleased = "released; the server runs on for the programs that still hold it";

class SharedServerFixture : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        port = quarntest::ClosedPort().port();
        installTalkativeServer();
    }
    void TearDown() override {
        holders.clear();
        // A server that a failed row left running goes with it.
        for (const auto& record : OllamaRuntime::recordedServers())
            OllamaRuntime::stopRecorded(record, std::chrono::milliseconds(500));
        RuntimeTest::TearDown();
    }

    // The stand-in, scripted so that it writes a line for every chat: a server whose output still went
    // through the program that launched it would die of that program's end at its next line.
    void installTalkativeServer() {
        auto script = dir / "talkative.json";
        quarntest::writeFile(
            script,
            nlohmann::json{{"models", {{{"name", "m:1"}}}}, {"answers", nlohmann::json::array()}}.dump());
        quarntest::writeFile(OllamaRuntime::executable(), "#!/bin/sh\nexec '" + fakeOllamaProgram().string() +
                                                              "' serve --script '" + script.string() + "'\n");
        fs::permissions(OllamaRuntime::executable(), fs::perms(0755));
        quarntest::writeFile(CoreStore::ollamaVersionFile(), std::string(OllamaPin::version));
        ASSERT_TRUE(OllamaRuntime::installedVersion());
    }

    // `quarnctl ollama-runtime start` on the port, once it has said whether it launched the server.
    std::unique_ptr<Background> startHolder() {
        return std::make_unique<Background>(
            std::vector<std::string>{"ollama-runtime", "--port", std::to_string(port), "start"},
            std::map<std::string, std::string>{{"QUARNCORE_HOME", root.string()}});
    }

    // The server answers its version and a chat, which it logs.
    bool serves() const {
        if (OllamaClient("http://127.0.0.1:" + std::to_string(port)).version() != OllamaPin::version)
            return false;
        httplib::Client client("127.0.0.1", port);
        auto reply = client.Post(
            "/api/chat",
            R"({"model": "m:1", "stream": false, "messages": [{"role": "user", "content": "hi"}]})",
            "application/json");
        return reply && reply->status == 200;
    }

    // The chats the server has written a line about into its log.
    static size_t loggedChats() {
        std::error_code error;
        if (!fs::exists(CoreStore::ollamaLogFile(), error)) return 0;
        const std::string log = quarntest::readFile(CoreStore::ollamaLogFile());
        size_t count = 0;
        for (size_t at = log.find("no scripted answer"); at != std::string::npos;
             at = log.find("no scripted answer", at + 1))
            ++count;
        return count;
    }

    static bool gone(pid_t server) {
        return !ProcessTable::isAlive(server) && ProcessTable::members(server).empty();
    }

    // The server's pid from the launcher's line.
    static pid_t launchedPID(const std::string& line) {
        auto at = line.find(", pid ");
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::stoi(line.substr(at + 6)));
    }

    std::string launchedPrefix() const {
        return "Ollama " + std::string(OllamaPin::version) + " serving on 127.0.0.1:" + std::to_string(port);
    }
    std::string sharedPrefix() const {
        return "Ollama " + std::string(OllamaPin::version) +
               " already answers on 127.0.0.1:" + std::to_string(port);
    }

    // Starts `count` holders, one after the other or all at once; the launcher's index and server.
    void startHolders(int count, bool together) {
        std::vector<std::string> said;
        if (together) {
            for (int index = 0; index < count; ++index)
                holders.push_back(startHolder());
            for (auto& holder : holders)
                said.push_back(holder->line().value_or("(nothing)"));
        } else {
            for (int index = 0; index < count; ++index) {
                holders.push_back(startHolder());
                said.push_back(holders.back()->line().value_or("(nothing)"));
            }
        }
        int launchers = 0;
        for (int index = 0; index < count; ++index) {
            const auto& line = said[static_cast<size_t>(index)];
            if (line.starts_with(launchedPrefix())) {
                ++launchers;
                launcher = index;
                server = launchedPID(line);
            } else {
                EXPECT_TRUE(line.starts_with(sharedPrefix())) << line;
            }
        }
        ASSERT_EQ(launchers, 1) << "one server for every holder";
        ASSERT_GT(server, 0);
    }

    int port = 0;
    std::vector<std::unique_ptr<Background>> holders;
    int launcher = -1;
    pid_t server = 0;
};

struct Holders {
    const char* name;
    int count;
    // The holders in the order they end; 0 stands for the one that launched the server, the others for
    // the rest in the order they started.
    std::vector<int> endOrder;
    // Holders ended by SIGKILL, without their quit.
    std::set<int> killed = {};
    bool startedTogether = false;
    // A lease of a process that has gone: this test's pid with another start time, as a recycled pid.
    bool recycledPIDLease = false;
    // After the holders of `endOrder`, the server is killed; the others see it end and end themselves.
    bool serverKilled = false;
};

void PrintTo(const Holders& holders, std::ostream* os) {
    *os << holders.name;
}

class SharedServerTest : public SharedServerFixture, public testing::WithParamInterface<Holders> {};

TEST_P(SharedServerTest, TheServerServesUntilTheLastHolderLetsGo) {
    const auto& c = GetParam();
    startHolders(c.count, c.startedTogether);
    if (HasFatalFailure()) return;
    // Index 0 of the table is the launcher, whichever started first.
    std::vector<int> byRole{launcher};
    for (int index = 0; index < c.count; ++index) {
        if (index != launcher) byRole.push_back(index);
    }
    ASSERT_TRUE(serves());
    EXPECT_EQ(OllamaServerLease::live(port).size(), static_cast<size_t>(c.count));
    if (c.recycledPIDLease) {
        auto lease =
            OllamaServerLease{::getpid(), ProcessTable::startTime(::getpid()).value_or(0) + 1, port, ""};
        quarntest::writeFile(OllamaServerLease::folder() / "recycled.json", nlohmann::json(lease).dump());
    }

    for (size_t step = 0; step < c.endOrder.size(); ++step) {
        const int role = c.endOrder[step];
        SCOPED_TRACE("holder " + std::to_string(role));
        auto& holder = *holders[static_cast<size_t>(byRole[static_cast<size_t>(role)])];
        const bool last = step + 1 == c.endOrder.size() && !c.serverKilled;
        if (c.killed.contains(role)) {
            ::kill(holder.pid(), SIGKILL);
            EXPECT_EQ(holder.wait(), -1);
        } else {
            ::kill(holder.pid(), SIGTERM);
            EXPECT_EQ(holder.line(), last ? "stopped" : kReleased);
            EXPECT_EQ(holder.wait(), 0);
        }
        if (last) break;
        const size_t logged = loggedChats();
        EXPECT_TRUE(serves()) << "a holder still lives";
        EXPECT_TRUE(eventually([&] { return loggedChats() > logged; }))
            << "the server's lines reach its log without the program that launched it";
        EXPECT_FALSE(gone(server));
    }
    if (c.serverKilled) {
        ::kill(server, SIGKILL);
        for (int role = 0; role < c.count; ++role) {
            if (std::find(c.endOrder.begin(), c.endOrder.end(), role) != c.endOrder.end()) continue;
            SCOPED_TRACE("holder " + std::to_string(role));
            auto& holder = *holders[static_cast<size_t>(byRole[static_cast<size_t>(role)])];
            EXPECT_EQ(holder.line(), "the server ended");
            EXPECT_EQ(holder.line(), "stopped");
            EXPECT_EQ(holder.wait(), 0);
        }
    }
    EXPECT_TRUE(eventually([&] { return gone(server); })) << "the last holder let go";
    EXPECT_FALSE(OllamaClient("http://127.0.0.1:" + std::to_string(port)).version());
    EXPECT_TRUE(OllamaRuntime::recordedServers().empty());
    // Nothing names the server once it is gone, however it went.
    EXPECT_TRUE(OllamaServerRecord::recorded().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(CoreStore::ollamaPidFile())));
    EXPECT_TRUE(OllamaServerLease::live().empty());
    EXPECT_TRUE(fs::is_empty(OllamaServerLease::folder())) << "the leases of gone holders went too";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedServerTest,
    testing::Values(Holders{"two, the launcher first", 2, {0, 1}},
                    Holders{"two, the launcher last", 2, {1, 0}},
                    Holders{"three, the launcher first", 3, {0, 1, 2}},
                    Holders{"three, the launcher in the middle", 3, {1, 0, 2}},
                    Holders{"three, the launcher last", 3, {2, 1, 0}},
                    Holders{"three started together", 3, {0, 2, 1}, {}, true},
                    Holders{"a killed holder holds nothing", 2, {1, 0}, {1}},
                    Holders{"the killed launcher's server serves on", 3, {0, 1, 2}, {0}},
                    Holders{"a recycled pid holds nothing", 2, {0, 1}, {}, false, true},
                    Holders{"the server killed after its launcher let go", 3, {0}, {}, false, false, true}),
    [](const testing::TestParamInfo<Holders>& info) {
        std::string name;
        for (const char* at = info.param.name; *at; ++at)
            name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
        return name;
    });

// The start-up clean-ups end a server whose launcher has gone only once no live program holds it.
TEST_F(SharedServerFixture, CleanUpsLeaveAHeldServerWhoseLauncherDied) {
    startHolders(2, false);
    if (HasFatalFailure()) return;
    auto& dead = *holders[static_cast<size_t>(launcher)];
    auto& living = *holders[static_cast<size_t>(1 - launcher)];
    ::kill(dead.pid(), SIGKILL);
    dead.wait();

    OllamaRuntime::removeStaleFiles(std::chrono::milliseconds(1000));
    EXPECT_TRUE(OllamaRuntime::stopOrphans(nullptr, std::chrono::milliseconds(1000)).empty());
    EXPECT_TRUE(serves());

    // Killed too: nobody holds it any more, and the next start's clean-up ends it.
    ::kill(living.pid(), SIGKILL);
    living.wait();
    EXPECT_TRUE(serves());
    auto ended = OllamaRuntime::stopOrphans(nullptr, std::chrono::milliseconds(1000));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front().pid, server);
    EXPECT_TRUE(eventually([&] { return gone(server); }));
}

} // namespace
