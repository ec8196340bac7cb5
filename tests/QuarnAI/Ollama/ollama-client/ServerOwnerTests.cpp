#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaServerOwner.h"
#include "QuarnAI/Ollama/OllamaServerRecord.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/SocketTable.h"
#include "common/Eventually.h"
#include "common/ForeignListener.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using namespace quarn;
using fakeollama::FakeOllama;
using quarntest::eventually;
using quarntest::ForeignListener;

namespace {

namespace fs = std::filesystem;

std::string baseOf(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// The message of the error `action` ends with: "(no error)", or "(other) " and the text of one that is not
// a PortTakenError.
std::string refusalOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PortTakenError& error) {
        return error.message;
    } catch (const std::exception& error) {
        return std::string("(other) ") + error.what();
    }
    return "(no error)";
}

// Drains a chat, as its engine would.
void chatOnce(const OllamaClient& client) {
    auto body = OllamaClient::encode(
        "m", TextRequest::fromPrompt(std::nullopt, "원장님 매출 3,200만 원", {}, 0.2, std::nullopt),
        std::nullopt, true, 8192);
    auto chunks = client.chat(body);
    while (chunks.next()) {
    }
}

class ServerOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override { OllamaClient::setServerStarter({}); }
    void TearDown() override { OllamaClient::setServerStarter({}); }
};

TEST(SocketTable, FindsAListenerItsOwnerAndTheProcessThatHoldsIt) {
    FakeOllama server;
    auto listeners = SocketTable::listeners("127.0.0.1", server.port());
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].uid, ::geteuid());
    EXPECT_TRUE(SocketTable::holds(::getpid(), listeners[0].inode));
    EXPECT_EQ(SocketTable::holders(listeners[0].inode), std::vector<pid_t>{::getpid()});
    // Bound to 127.0.0.1 only: it takes nothing made to another address, and nothing on another port.
    EXPECT_TRUE(SocketTable::listeners("::1", server.port()).empty());
    EXPECT_TRUE(SocketTable::listeners("not an address", server.port()).empty());

    ForeignListener other;
    auto theirs = SocketTable::listeners("127.0.0.1", other.port());
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_FALSE(SocketTable::holds(::getpid(), theirs[0].inode));
    EXPECT_EQ(SocketTable::holders(theirs[0].inode), std::vector<pid_t>{other.pid()});
}

// The proxy of the tried attack: another program answers as the pinned server on the port. Every kind of
// request is refused once connected, before a byte of it leaves.
TEST_F(ServerOwnerTest, NoRequestOfAnyKindReachesAnotherProgram) {
    ForeignListener proxy;
    OllamaClient client(baseOf(proxy.port()));
    const std::string refusal =
        OllamaServerOwner::refusal(proxy.port(), "pid " + std::to_string(proxy.pid()));
    EXPECT_TRUE(refusal.starts_with("포트 " + std::to_string(proxy.port()))) << refusal;
    EXPECT_TRUE(refusal.ends_with(" 다른 프로그램이 쓰고 있다 — 그 프로그램(pid " +
                                  std::to_string(proxy.pid()) + ")을 끝내야 로컬 모델을 쓸 수 있다"))
        << refusal;
    struct Case {
        const char* name;
        std::function<void()> request;
    };
    const std::vector<Case> cases{
        {"chat", [&] { chatOnce(client); }},
        {"embed", [&] { client.embed("bge-m3", {"진료비 청구서"}); }},
        {"models", [&] { client.models(); }},
        {"listLoaded", [&] { client.listLoaded(); }},
        {"show", [&] { client.show("qwen3:8b"); }},
        {"unload", [&] { client.unload("qwen3:8b"); }},
        {"pull", [&] { client.pull("qwen3:8b", nullptr); }},
        {"deleteModel", [&] { client.deleteModel("qwen3:8b"); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(refusalOf(test.request), refusal);
    }
    // The version probe carries nothing either, and finds no server there.
    EXPECT_EQ(client.version(), std::nullopt);
    // Every request did connect: the refusal came from the listener's owner, not from a closed port.
    EXPECT_TRUE(eventually([&] { return proxy.connections() == cases.size() + 1; })) << proxy.connections();
    EXPECT_EQ(proxy.received(), "");

    // The proxy hears what does reach it: a plain request, sent without the model server's client.
    HttpRequest plain;
    plain.url = baseOf(proxy.port()) + "/api/version";
    EXPECT_EQ(HttpClient::shared().send(plain).body, R"({"version":"0.40.6"})");
    EXPECT_TRUE(eventually([&] { return proxy.received().starts_with("GET /api/version HTTP/1.1"); }))
        << proxy.received();
}

// Another person's proxy: the kernel's table names its user, and a program of another user is refused by
// that alone, whatever it answers. Making a program of another user takes root.
TEST_F(ServerOwnerTest, AnotherUsersListenerIsRefusedByItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a listener as another user";
    const uid_t stranger = 65534;
    ForeignListener proxy(0, stranger);
    auto listeners = SocketTable::listeners("127.0.0.1", proxy.port());
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].uid, stranger);

    OllamaClient client(baseOf(proxy.port()));
    const std::string refusal = OllamaServerOwner::refusal(proxy.port(), "다른 사용자 uid 65534");
    EXPECT_EQ(refusalOf([&] { chatOnce(client); }), refusal);
    EXPECT_EQ(refusalOf([&] { client.embed("bge-m3", {"진료비 청구서"}); }), refusal);
    EXPECT_TRUE(eventually([&] { return proxy.connections() == 2; })) << proxy.connections();
    EXPECT_EQ(proxy.received(), "");
}

TEST_F(ServerOwnerTest, TheRefusalNamesThePortTheWayKoreanReadsIt) {
    EXPECT_EQ(OllamaServerOwner::refusal(11534),
              "포트 11534를 다른 프로그램이 쓰고 있다 — 그 프로그램을 끝내야 로컬 모델을 쓸 수 있다");
    EXPECT_EQ(OllamaServerOwner::refusal(11533, "다른 사용자 uid 1001"),
              "포트 11533을 다른 프로그램이 쓰고 있다 — 그 프로그램(다른 사용자 uid 1001)을 끝내야 로컬 "
              "모델을 쓸 수 "
              "있다");
}

// A server a program of the core folder launched and recorded is the folder's own, whoever launched it;
// the same server is a stranger to the client of another core folder.
TEST_F(ServerOwnerTest, OnlyTheCoreFolderThatRecordedAServerSpeaksToIt) {
    quarntest::TempDir dir;
    const fs::path mine = dir / "mine";
    const fs::path other = dir / "other";
    const fs::path program = fs::path(QUARN_BINARY_DIR) / "tools" / "fake-ollama" / "fake-ollama";
    ChildProcess server("fake-ollama", program, {"--port", "0"});
    std::mutex mutex;
    std::optional<std::string> firstLine;
    server.start([&](const std::string& line) {
        std::lock_guard lock(mutex);
        if (!firstLine) firstLine = line;
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return firstLine.has_value();
    }));
    const int port = std::stoi(*firstLine);

    auto clientOf = [&](const fs::path& folder) {
        OllamaClient client(baseOf(port));
        client.coreFolder = folder;
        return client;
    };
    const std::string refusal = OllamaServerOwner::refusal(port, "pid " + std::to_string(server.pid()));
    EXPECT_EQ(refusalOf([&] { clientOf(mine).models(); }), refusal) << "nobody recorded it yet";

    {
        auto bound = CoreStore::rootOverride.bind(mine);
        OllamaServerRecord::add(OllamaServerRecord::launched(server.pid(), port, false));
    }
    EXPECT_EQ(refusalOf([&] { clientOf(mine).models(); }), "(no error)");
    EXPECT_EQ(clientOf(mine).version(), "0.40.6");
    EXPECT_EQ(refusalOf([&] { clientOf(other).models(); }), refusal);

    // Recorded on another port, it is not the server of this one.
    {
        auto bound = CoreStore::rootOverride.bind(other);
        OllamaServerRecord::add(OllamaServerRecord::launched(server.pid(), port + 1, false));
    }
    EXPECT_EQ(refusalOf([&] { clientOf(other).models(); }), refusal);

    server.terminate();
    server.waitForExit();
}

// The developer tool says the refusal as every other program does, and the listener hears nothing.
TEST(QuarnctlServerOwner, TheToolRefusesAnotherProgramsPort) {
    ForeignListener proxy;
    auto result = quarntest::runQuarnctl({"ollama", "--base", baseOf(proxy.port()), "tags"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find(
                  OllamaServerOwner::refusal(proxy.port(), "pid " + std::to_string(proxy.pid()))),
              std::string::npos)
        << result.standardError;
    auto status =
        quarntest::runQuarnctl({"ollama-runtime", "--port", std::to_string(proxy.port()), "status"});
    EXPECT_EQ(status.exitCode, 0) << status.standardError;
    EXPECT_NE(
        status.standardOutput.find(
            "server: " + OllamaServerOwner::refusal(proxy.port(), "pid " + std::to_string(proxy.pid()))),
        std::string::npos)
        << status.standardOutput;
    EXPECT_EQ(proxy.received(), "");
}

} // namespace
