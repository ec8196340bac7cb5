/*
 * Checks how OllamaClient reads the line-by-line reply of /api/chat and hands it on as a channel
 * of chunks. The first tests give single lines to parseChatLine; the others script a reply on a
 * FakeOllama, send the body from chatBody and drain the channel, often through readAll, which
 * turns a QuarnError into an Outcome. They pin down where a stream ends: at its done line, at a
 * refusal or malformed line, at a tripped guard, or when the reader leaves. The server starter and
 * the memory guard are set through static calls and outlive a client, so the fixture resets both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "common/ClosedPort.h"

using namespace quarn;
using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

// Two calls give the same text, so a test can compare the body the server recorded with a fresh
// call.
std::string chatBody() {
    return OllamaClient::encode("m", TextRequest::fromPrompt(std::nullopt, "q", {}, 0.2, std::nullopt),
                                std::nullopt, true, 8192);
}

// The chunks of a chat and the QuarnError message that ended it ("" when it ended normally).
struct Outcome {
    std::vector<OllamaChatChunk> chunks;
    std::string error;
    // What the error keeps for the log: the server's own words.
    std::string detail;
};

// Chunks that came before an error are kept beside it, so a test can check both. Any exception
// that is not a QuarnError passes through and fails the test.
Outcome readAll(Channel<OllamaChatChunk> chunks) {
    Outcome outcome;
    try {
        while (auto chunk = chunks.next())
            outcome.chunks.push_back(std::move(*chunk));
    } catch (const QuarnError& error) {
        outcome.error = error.message;
        outcome.detail = error.detail;
    }
    return outcome;
}

// The reset before a test guards against state left by an earlier one; the reset after it also
// runs when an ASSERT ended the body early.
class OllamaChatStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With an empty starter a refused connection is reported at once instead of leading to a
        // start and a second try.
        OllamaClient::setServerStarter({});
        MemoryGuard::setTripped(false);
    }
    void TearDown() override {
        OllamaClient::setServerStarter({});
        MemoryGuard::setTripped(false);
    }
};

TEST(OllamaChatLine, Fields) {
    auto chunk = OllamaClient::parseChatLine(
        R"({"message":{"role":"assistant","content":"안녕"},"done":true,"eval_count":42,"eval_duration":1500000000,
            "prompt_eval_count":7.9,"prompt_eval_duration":2000,"load_duration":30,"error":"x",
            "done_reason":"length"})");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->content, "안녕");
    EXPECT_TRUE(chunk->done);
    EXPECT_EQ(chunk->doneReason, "length");
    EXPECT_EQ(chunk->evalCount, 42);
    EXPECT_EQ(chunk->evalNanos, 1'500'000'000);
    // The fraction is cut off, not rounded: 7.9 becomes 7.
    EXPECT_EQ(chunk->promptCount, 7);
    EXPECT_EQ(chunk->promptNanos, 2000);
    EXPECT_EQ(chunk->loadNanos, 30);
    EXPECT_EQ(chunk->error, "x");
}

// A line that is no JSON object gives nothing, while a field of the wrong type just keeps its
// default, so "done":1 does not count as done. The chat stream is stricter about the message
// itself, as FailuresEndTheStream shows.
TEST(OllamaChatLine, LenientReading) {
    struct Case {
        const char* line;
        std::optional<OllamaChatChunk> expected;
    };
    // One element that is no object voids the whole tool_calls list: the 3 beside the valid call
    // to f leaves the text "a" and no calls.
    const Case cases[] = {
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"done":false})", OllamaChatChunk{}},
        {R"({"message":"text","done":"yes","eval_count":"3"})", OllamaChatChunk{}},
        {R"({"message":{"content":5},"done":1})", OllamaChatChunk{}},
        {R"({"message":{"content":"a","tool_calls":[{"function":{"name":"f"}},3]}})", OllamaChatChunk{"a"}},
        {R"({"message":{"tool_calls":{"function":{"name":"f"}}}})", OllamaChatChunk{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OllamaClient::parseChatLine(c.line), c.expected) << c.line;
}

// Arguments may come as an object or as a string of JSON, which is parsed; a string that does not
// parse is kept as a string, and missing arguments become null. Entries without a function name
// are dropped, so seven entries leave five calls in their order.
TEST(OllamaChatLine, ToolCalls) {
    auto chunk = OllamaClient::parseChatLine(R"({"message":{"content":"","tool_calls":[
        {"function":{"name":"a","arguments":"{\"q\":1}"}},
        {"function":{"arguments":{"lost":true}}},
        {"function":{"name":"b","arguments":"not json"}},
        {"type":"function"},
        {"function":{"name":"c"}},
        {"function":{"name":"d","arguments":{"list":[1,"x"]}}},
        {"function":{"name":"e","arguments":"[2]"}}]}})");
    ASSERT_TRUE(chunk);
    std::vector<ToolCall> expected{
        {"a", JSONValue::object({{"q", 1}})},
        {"b", JSONValue("not json")},
        {"c", JSONValue()},
        {"d", JSONValue::object({{"list", JSONValue::array({1, "x"})}})},
        {"e", JSONValue::array({2})},
    };
    EXPECT_EQ(chunk->toolCalls, expected);
}

// Six lines give three chunks: the line that is not JSON is skipped, and reading stops at the done
// line, so neither the text nor the error behind it reaches the consumer.
TEST_F(OllamaChatStreamTest, ChunksInOrderEndingAfterTheDoneLine) {
    FakeOllama server(FakeOllama::withModels({"m"}));
    server.enqueue(
        "/api/chat",
        {{"lines", json::array({
                       R"({"message":{"content":"첫"},"done":false})",
                       "not json",
                       R"({"message":{"content":"둘"}})",
                       R"({"message":{"content":""},"done":true,"eval_count":42,"eval_duration":1500000000})",
                       R"({"message":{"content":"after"}})",
                       R"({"error":"after the end"})",
                   })}});
    auto outcome = readAll(OllamaClient(server.baseURL()).chat(chatBody()));
    EXPECT_EQ(outcome.error, "");
    ASSERT_EQ(outcome.chunks.size(), 3u);
    EXPECT_EQ(outcome.chunks[0].content, "첫");
    EXPECT_EQ(outcome.chunks[1].content, "둘");
    EXPECT_TRUE(outcome.chunks[2].done);
    EXPECT_EQ(outcome.chunks[2].evalCount, 42);
    EXPECT_EQ(outcome.chunks[2].evalNanos, 1'500'000'000);

    auto sent = server.requests("/api/chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The body goes out byte for byte as the caller encoded it.
    EXPECT_EQ(sent[0].body, chatBody());
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

// The server's refusals reach the user as what happened and what to do; its own words stay in the detail.
TEST_F(OllamaChatStreamTest, FailuresEndTheStream) {
    // The count is of chunks delivered before the failure. The error is the sentence shown to the
    // user, the detail the technical cause, which stays empty when the reply merely stopped early.
    struct Case {
        json reply;
        size_t chunks;
        std::string error;
        std::string detail;
    };
    const std::string stopped = "로컬 모델이 답하던 중에 멈췄어요 — 다시 해 보세요";
    const std::string refused = "로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요";
    const std::string unreadable = "로컬 모델 서버의 답을 읽지 못했어요 — 다시 해 보세요";
    // Any status other than 200 tried here is a refusal, even 201 with a normal answer, and
    // without an error text in the reply the detail names the status. The 400 reply spreads one
    // JSON object over two lines; its detail "split" shows that an error body is read as a whole,
    // not line by line.
    const Case cases[] = {
        {{{"content", json::array({"a", "b"})}, {"error", "model crashed"}},
         2,
         stopped,
         "Ollama: model crashed"},
        {{{"status", 404}, {"body", {{"error", "model 'm' not found"}}}},
         0,
         "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요",
         "Ollama: model 'm' not found"},
        {{{"status", 500}, {"body", ""}}, 0, refused, "Ollama: HTTP 500"},
        {{{"status", 400}, {"lines", json::array({"{\"error\":", "\"split\"}"})}},
         0,
         refused,
         "Ollama: split"},
        {{{"status", 201}, {"content", json::array({"a"})}}, 0, refused, "Ollama: HTTP 201"},
        // Lines of another shape are not an empty answer.
        {{{"lines",
           json::array({R"({"message":{"content":"a"}})", R"({"message":{"content":5},"done":true})"})}},
         1,
         unreadable,
         "Ollama 답의 message.content가 문자열이 아니다"},
        {{{"lines", json::array({R"({"message":{"content":null},"done":true})"})}},
         0,
         unreadable,
         "Ollama 답의 message.content가 문자열이 아니다"},
        {{{"lines", json::array({R"({"message":"text","done":true})"})}},
         0,
         unreadable,
         "Ollama 답의 message가 객체가 아니다"},
        // A reply that ends cleanly but without its done line was cut short.
        {{{"content", json::array({"a", "b"})}, {"done", false}},
         2,
         "Ollama 답이 끝나기 전에 연결이 끊겼다",
         ""},
        {{{"lines", json::array()}}, 0, "Ollama 답이 끝나기 전에 연결이 끊겼다", ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own server, so no plan or recorded request carries over to the next.
        FakeOllama server(FakeOllama::withModels({"m"}, json{{"chat", json::array({c.reply})}}));
        auto outcome = readAll(OllamaClient(server.baseURL()).chat(chatBody()));
        EXPECT_EQ(outcome.chunks.size(), c.chunks) << c.reply.dump();
        EXPECT_EQ(outcome.error, c.error) << c.reply.dump();
        EXPECT_EQ(outcome.detail, c.detail) << c.reply.dump();
    }
}

TEST_F(OllamaChatStreamTest, ConnectionDroppedMidAnswerIsAnError) {
    FakeOllama server(FakeOllama::withModels(
        {"m"},
        json{{"chat", json::array({{{"content", json::array({"a"})}, {"done", false}, {"cut", true}}})}}));
    // The client is a temporary and is gone after this statement, so the channel has to carry the
    // transfer without it.
    auto chunks = OllamaClient(server.baseURL()).chat(chatBody());
    std::vector<std::string> pieces;
    bool failed = false;
    try {
        while (auto chunk = chunks.next())
            pieces.push_back(chunk->content);
    } catch (const std::exception& error) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    // The drop may be noticed before or after "a" is handed over, so zero and one piece are both
    // right; what matters is that the loop does not end normally.
    EXPECT_LE(pieces.size(), 1u);
}

// The chat call is evaluated before readAll enters its try block, so the guard's error has to come
// out of the channel, not out of chat itself. The request list is read without a path, which rules
// out a request of any kind.
TEST_F(OllamaChatStreamTest, TrippedGuardSendsNothing) {
    FakeOllama server(FakeOllama::withModels({"m"}));
    MemoryGuard::setTripped(true);
    auto outcome = readAll(OllamaClient(server.baseURL()).chat(chatBody()));
    EXPECT_EQ(outcome.error, MemoryGuard::message());
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OllamaChatStreamTest, GuardTrippedDuringTheAnswerStopsAtTheNextLine) {
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({{{"content", json::array({"a", "b", "c"})}, {"hold", 1}}})}}));
    // The hold of 1 makes the server stop after its first piece until release is called, so "b"
    // cannot have arrived yet.
    auto chunks = OllamaClient(server.baseURL()).chat(chatBody());
    auto first = chunks.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->content, "a");
    // The guard has to trip before the release; the other way round "b" could be delivered first.
    MemoryGuard::setTripped(true);
    server.release();
    try {
        auto next = chunks.next();
        FAIL() << "delivered " << (next ? next->content : "the end");
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, MemoryGuard::message());
    }
}

TEST_F(OllamaChatStreamTest, DroppingTheConsumerCancelsTheTransfer) {
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({{{"content", json::array({"a", "b"})}, {"hold", 1}}})}}));
    {
        // The channel lives just for this block. One chunk is read first so that the transfer is
        // under way when the channel is destroyed, and the server then has to see its held reply
        // abandoned.
        auto chunks = OllamaClient(server.baseURL()).chat(chatBody());
        ASSERT_TRUE(chunks.next());
    }
    EXPECT_TRUE(server.waitForAbandonedHolds(1));
}

// The token given to chat governs the transfer itself, not just one read of the channel.
TEST_F(OllamaChatStreamTest, CancellingTheCallersTokenCancelsTheTransfer) {
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({{{"content", json::array({"a", "b"})}, {"hold", 1}}})}}));
    CancelToken caller;
    auto chunks = OllamaClient(server.baseURL()).chat(chatBody(), caller);
    ASSERT_TRUE(chunks.next());
    caller.cancel();
    EXPECT_TRUE(server.waitForAbandonedHolds(1));
    // Reading with a token that is never cancelled shows that the exception comes from the ended
    // transfer, not from the read. The loop passes over chunks that were already waiting.
    EXPECT_THROW(
        {
            while (chunks.next(CancelToken::never())) {
            }
        },
        std::exception);
}

TEST_F(OllamaChatStreamTest, ServerStarterGivesOneRetry) {
    quarntest::ClosedPort closed;
    // Declared outside the starter so that the server is still running for the retry and for the
    // checks below.
    std::unique_ptr<FakeOllama> server;
    int starts = 0;
    // The starter refers to locals of this test; TearDown replaces it once they are gone. The port
    // is released just before the fake server takes it, so the first attempt meets a closed port
    // and the second a live server.
    OllamaClient::setServerStarter([&](const std::string&) {
        ++starts;
        closed.release();
        server = std::make_unique<FakeOllama>(
            FakeOllama::withModels({"m"}, json{{"chat", json::array({{{"content", json::array({"up"})}}})}}),
            closed.port());
        return true;
    });
    auto outcome =
        readAll(OllamaClient("http://127.0.0.1:" + std::to_string(closed.port())).chat(chatBody()));
    EXPECT_EQ(outcome.error, "");
    // The text "up" and the done line make two chunks.
    ASSERT_EQ(outcome.chunks.size(), 2u);
    EXPECT_EQ(outcome.chunks[0].content, "up");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(server->requests("/api/chat").size(), 1u);
}

TEST_F(OllamaChatStreamTest, WithoutStarterTheConnectionErrorStands) {
    quarntest::ClosedPort closed;
    // This call stands outside the try block, so a refused connection has to show up on the first
    // read, not here.
    auto chunks = OllamaClient("http://127.0.0.1:" + std::to_string(closed.port())).chat(chatBody());
    try {
        chunks.next();
        FAIL() << "no error";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code, NetworkError::Code::cannotConnectToHost);
    }
}

} // namespace
