/*
 * Checks when the client asks the server starter for help and what it does with the answer. A
 * refused or lost connection calls the starter once; if it returns true the request is sent one
 * more time, and that result is final. Error statuses, timeouts and the version request do not
 * reach the starter. The starter is static, so the fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "common/ClosedPort.h"

using namespace quarn;
using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

// A client pointed at a loopback port where nothing listens, and a starter that counts its calls and can
// bring a stand-in server up on that port.
class OllamaRetryTest : public ::testing::Test {
  protected:
    void SetUp() override { OllamaClient::setServerStarter({}); }
    // The starters below capture the fixture, so they must be gone before it is destroyed.
    void TearDown() override { OllamaClient::setServerStarter({}); }

    OllamaClient client() const { return OllamaClient("http://127.0.0.1:" + std::to_string(closed.port())); }

    // The two flags are independent: one decides whether a server really comes up, the other what
    // the starter claims. A starter that lies is needed to see the second attempt fail.
    void installStarter(bool startServer, bool answer) {
        OllamaClient::setServerStarter([this, startServer, answer](const std::string&) {
            ++starts;
            // A second call would not start another server on the same port, though it would still
            // be counted.
            if (startServer && !server) {
                // The port has to be given up before the fake can listen on it. The number stays
                // the same, so the client's address is still right for the retry.
                closed.release();
                server = std::make_unique<FakeOllama>(
                    json{{"models", json::parse(R"([{"name":"qwen3:8b"}])")}}, closed.port());
            }
            return answer;
        });
    }

    // The transport error of `action`.
    template <typename Action> NetworkError::Code networkFailure(Action action) {
        try {
            action();
        } catch (const NetworkError& error) {
            return error.code;
        }
        // Reported without ending the function, since it must return a value; "other" then fails
        // the caller's comparison as well.
        ADD_FAILURE() << "no network error";
        return NetworkError::Code::other;
    }

    quarntest::ClosedPort closed;
    std::unique_ptr<FakeOllama> server;
    int starts = 0;
};

TEST_F(OllamaRetryTest, StarterReportingTheServerUpGivesExactlyOneRetry) {
    installStarter(true, true);
    auto models = client().models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "qwen3:8b");
    EXPECT_EQ(starts, 1);
    // Only the retry is recorded, because the first attempt found nobody listening.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(OllamaRetryTest, StreamedRequestsAreRetriedToo) {
    installStarter(true, true);
    std::string last;
    client().pull("m", [&](int64_t, int64_t, const std::string& status) { last = status; });
    EXPECT_EQ(last, "success");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(server->requests("/api/pull").size(), 1u);
}

TEST_F(OllamaRetryTest, StarterReportingFailureLeavesTheFirstError) {
    installStarter(false, false);
    // The starter says no, so there is no second attempt and the caller sees the original
    // connection error.
    EXPECT_EQ(networkFailure([&] { client().models(); }), NetworkError::Code::cannotConnectToHost);
    EXPECT_EQ(starts, 1);
}

TEST_F(OllamaRetryTest, NoStarterLeavesTheFirstError) {
    try {
        // loaded() gives an empty list for unreadable replies, but a server that cannot be reached
        // still throws.
        client().loaded();
        FAIL() << "no error";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code, NetworkError::Code::cannotConnectToHost);
        // Shown to the user as the hint to restart the local server.
        EXPECT_EQ(QuarnError::describe(error),
                  "로컬 모델(Ollama)이 응답하지 않아요 — 단계 버튼(다시: …)을 누르면 다시 띄웁니다");
    }
}

TEST_F(OllamaRetryTest, TheRetryIsTheLastAttempt) {
    // The starter claims success without starting anything: the second attempt's error is final.
    installStarter(false, true);
    EXPECT_EQ(networkFailure([&] { client().unload("m"); }), NetworkError::Code::cannotConnectToHost);
    EXPECT_EQ(starts, 1);
}

TEST_F(OllamaRetryTest, TheVersionProbeNeverCallsTheStarter) {
    installStarter(true, true);
    // This starter could have brought a server up, so the empty result shows that the probe did
    // not ask. Checking the version therefore never starts anything.
    EXPECT_EQ(client().version(), std::nullopt);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(server);
}

// A start that failed leaves the request's own error; a starter that knows no start can help (nothing is
// installed) says so in its place. The starter is told which address failed.
TEST_F(OllamaRetryTest, AStarterThatThrowsCountsAsFailureOrSaysWhy) {
    std::string asked;
    // The return type is written out because a lambda that only throws would otherwise return void
    // and not fit the starter's signature.
    OllamaClient::setServerStarter([&](const std::string& url) -> bool {
        ++starts;
        asked = url;
        throw std::runtime_error("start failed");
    });
    EXPECT_EQ(networkFailure([&] { client().embed("m", {"a"}); }), NetworkError::Code::cannotConnectToHost);
    EXPECT_EQ(starts, 1);
    // The address is the full URL of the request, path included, not just the base.
    EXPECT_EQ(asked, client().base + "/api/embed");

    OllamaClient::setServerStarter([this](const std::string&) -> bool {
        ++starts;
        throw QuarnError("로컬 모델 서버가 아직 설치되지 않았어요");
    });
    try {
        client().embed("m", {"a"});
        ADD_FAILURE() << "no error";
    } catch (const QuarnError& error) {
        // A QuarnError from the starter replaces the connection error, whereas the runtime_error
        // above was dropped.
        EXPECT_EQ(error.message, "로컬 모델 서버가 아직 설치되지 않았어요");
    }
    EXPECT_EQ(starts, 2);
}

TEST_F(OllamaRetryTest, ConnectionLostIsRetried) {
    closed.release();
    FakeOllama running(json{{"models", json::parse(R"([{"name":"a"}])")}});
    // The first reply breaks off partway. Its model is called "cut", so using the broken reply
    // would show up in the name checked below; the retry gets the built-in list with "a".
    running.enqueue("/api/tags", {{"body", R"({"models":[{"name":"cut"}]})"}, {"cut", true}});
    OllamaClient::setServerStarter([this](const std::string&) {
        ++starts;
        return true;
    });
    auto models = OllamaClient(running.baseURL()).models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "a");
    EXPECT_EQ(starts, 1);
    // Both attempts reached the server this time, unlike a refused connection, which leaves no
    // trace there.
    EXPECT_EQ(running.requests("/api/tags").size(), 2u);
}

TEST_F(OllamaRetryTest, OtherFailuresAreNotRetried) {
    closed.release();
    FakeOllama running;
    running.enqueue("/api/tags", {{"status", 503}, {"body", ""}});
    // The starter would answer true, so a wrong call would lead to a retry and also raise the
    // count checked at the end.
    installStarter(false, true);
    OllamaClient client(running.baseURL());
    EXPECT_ANY_THROW(client.models());
    client.timeouts.request = 0.5;
    running.enqueue("/api/ps", {{"stall", "head"}});
    // A server that accepts the connection but stays silent is running, so a timeout is passed on
    // without a start.
    EXPECT_EQ(networkFailure([&] { client.loaded(); }), NetworkError::Code::timedOut);
    EXPECT_EQ(starts, 0);
}

} // namespace
