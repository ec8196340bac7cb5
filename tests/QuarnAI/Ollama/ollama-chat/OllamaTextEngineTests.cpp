/*
 * Checks OllamaTextEngine against a scripted FakeOllama, from the request it sends to the events,
 * texts, JSON values and usage figures it returns. The stream method passes on text and tool calls
 * as they arrive and closes with a done event; respond and generate gather the text, report it so
 * far through a callback and judge the whole answer at the end. Much of the code covers answers
 * that go wrong: not JSON, blank, cut by the limit, running past the model's turn or growing
 * without end. These tests have no fixture, so the one that trips the shared memory guard also
 * resets it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnAI/Engines/NotJSONError.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;
using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

// No token limit is set, so the client's default applies.
TextRequest ask(const std::string& prompt, double temperature = 0.7) {
    return TextRequest::fromPrompt(std::nullopt, prompt, {}, temperature, std::nullopt);
}

// Tests that compare a sent body with OllamaClient::encode have to pass the same context size,
// 8192.
OllamaTextEngine engineFor(const FakeOllama& server, std::optional<ModelInfo> info = std::nullopt) {
    return OllamaTextEngine("qwen3:8b", std::move(info), OllamaClient(server.baseURL()), 8192);
}

// Events that came before a failure are still returned when the caller passes a place for the
// error; without one the failure goes on to fail the test.
std::vector<TextEvent> streamAll(const TextEngine& engine, const TextRequest& request,
                                 std::string* error = nullptr) {
    std::vector<TextEvent> events;
    try {
        engine.stream(
            request, [&](const TextEvent& event) { events.push_back(event); }, CancelToken::current());
    } catch (const QuarnError& failure) {
        if (!error) throw;
        *error = failure.message;
    }
    return events;
}

// Returns the sentence meant for the user. A call that succeeds gives a text no error uses, so the
// comparison fails with a readable message.
template <typename Action> std::string failure(Action action) {
    try {
        action();
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(no error)";
}

// What a developer tool shows of an answer that was not JSON.
template <typename Action> std::string notJSONDetail(Action action) {
    // NotJSONError is also a QuarnError, so it has to be caught first; otherwise its detail would
    // never be reached.
    try {
        action();
    } catch (const NotJSONError& error) {
        return error.detail;
    } catch (const QuarnError& error) {
        return "(not a JSON error) " + error.message;
    }
    return "(no error)";
}

// A property the answer leaves out comes back as null, so a reply with just a name still fits this
// schema.
OutputSchema answerSchema() {
    return OutputSchema::object("Answer", {OutputSchema::Property("name", OutputSchema::text()),
                                           OutputSchema::Property("count", OutputSchema::integer())});
}

// The second argument sets or overrides fields of the reply's done line, such as its figures or
// done_reason; a null there stands for a figure the server did not give.
json chatPlan(std::vector<std::string> pieces, json final = json::object()) {
    return {{"content", pieces}, {"final", std::move(final)}};
}

double sentTemperature(const fakeollama::RecordedRequest& request) {
    return request.json()["options"]["temperature"].get<double>();
}

// The input budget is the context less 1024: 8192 gives 7168, 32768 gives 31744, and a context of
// 1024 leaves 0.
TEST(OllamaTextEngine, LabelCapabilitiesAndBudget) {
    ModelInfo both =
        ModelInfo::ollama("qwen3:8b", "Qwen3 8B", "qwen3", 5, "apache", std::nullopt, true, true, false);
    ModelInfo neither =
        ModelInfo::ollama("qwen3:8b", "Qwen3 8B", "qwen3", 5, "apache", std::nullopt, false, false, false);
    // Capability names have to match exactly: "Vision" with a capital and "tool" without its s
    // grant nothing.
    ModelInfo nearMiss = neither;
    nearMiss.capabilities = {"Vision", "tool"};
    struct Case {
        std::optional<ModelInfo> info;
        std::optional<std::string> runner;
        int64_t context;
        EngineLabel label;
        bool vision;
        bool tools;
        int64_t budget;
    };
    const Case cases[] = {
        {both,
         "mlx",
         8192,
         {"ollama.qwen3:8b", "Qwen3 8B", "Ollama · MLX", EngineLabel::Kind::ollama},
         true,
         true,
         7168},
        {neither,
         "llama",
         32768,
         {"ollama.qwen3:8b", "Qwen3 8B", "Ollama · llama.cpp", EngineLabel::Kind::ollama},
         false,
         false,
         31744},
        {nearMiss,
         std::nullopt,
         1024,
         {"ollama.qwen3:8b", "Qwen3 8B", "Ollama", EngineLabel::Kind::ollama},
         false,
         false,
         0},
        {std::nullopt,
         std::nullopt,
         8192,
         {"ollama.qwen3:8b", "qwen3:8b", "Ollama", EngineLabel::Kind::ollama},
         false,
         false,
         7168},
    };
    // Without model info the label falls back to the model tag as its name, and without a known
    // runner the label says just "Ollama".
    for (const auto& c : cases) {
        OllamaTextEngine engine("qwen3:8b", c.info, OllamaClient(), c.context, c.runner);
        EXPECT_EQ(engine.label(), c.label);
        EXPECT_EQ(engine.supportsVision(), c.vision);
        EXPECT_EQ(engine.supportsTools(), c.tools);
        EXPECT_EQ(engine.inputBudget(), c.budget);
    }
}

// Three lines become five events, because the last line carries text, a tool call and the figures
// at once. They are passed on in that order, with the done event last.
TEST(OllamaTextEngine, StreamsDeltasToolCallsAndUsage) {
    FakeOllama server(FakeOllama::withModels({"qwen3:8b"}));
    server.enqueue(
        "/api/chat",
        {{"lines",
          json::array({
              R"({"message":{"content":"안녕하세요"}})",
              R"({"message":{"content":"반갑습니다"}})",
              // One line: text, tool calls and the final figures together.
              R"({"message":{"content":"!","tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}]},"done":true,)"
              R"("eval_count":42,"eval_duration":1500000000,"prompt_eval_count":30,"prompt_eval_duration":500000000,)"
              R"("load_duration":250000000})",
          })}});
    auto events = streamAll(engineFor(server), ask("인사"));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], TextEvent::delta("안녕하세요"));
    EXPECT_EQ(events[1], TextEvent::delta("반갑습니다"));
    EXPECT_EQ(events[2], TextEvent::delta("!"));
    EXPECT_EQ(events[3], TextEvent::toolCalls({ToolCall{"f", JSONValue::object({{"a", 1}})}}));
    const Usage* usage = events[4].doneUsage();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->outputTokens, 42);
    // The server reports nanoseconds: 42 tokens in 1.5 s are 28 a second, 30 prompt tokens in 0.5
    // s are 60, and 250,000,000 ns of loading are 0.25 s.
    EXPECT_EQ(usage->tokensPerSecond, 28.0);
    EXPECT_EQ(usage->inputTokens, 30);
    EXPECT_EQ(usage->promptTokensPerSecond, 60.0);
    EXPECT_EQ(usage->loadSeconds, 0.25);
    // This time and the total are measured while the test runs, so they can be checked against
    // each other but not against fixed values.
    ASSERT_TRUE(usage->firstTokenSeconds);
    EXPECT_GE(*usage->firstTokenSeconds, 0);
    EXPECT_LE(*usage->firstTokenSeconds, usage->totalSeconds);
    ASSERT_GT(usage->totalSeconds, 0);
    // The rate times the total time gives back the number of characters counted.
    ASSERT_TRUE(usage->charsPerSecond);
    // Ten syllables and one mark: characters, not bytes.
    EXPECT_NEAR(*usage->charsPerSecond * usage->totalSeconds, 11.0, 1e-6);
    EXPECT_EQ(usage->summary().find("28 토큰/초") != std::string::npos, true) << usage->summary();

    auto sent = server.requests("/api/chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, OllamaClient::encode("qwen3:8b", ask("인사"), std::nullopt, true, 8192));
}

// The total time ends when the client reads the final line, however long the caller dwells on the events.
TEST(OllamaTextEngine, TotalTimeEndsWithTheFinalLineNotWithTheCaller) {
    using Clock = std::chrono::steady_clock;
    // The reply is held open after its final line; the client leaving it shows the final line was read.
    auto reply = [](std::vector<std::string> pieces) {
        json lines = json::array();
        for (const auto& piece : pieces)
            lines.push_back({{"message", {{"content", piece}}}});
        lines.push_back({{"message", {{"content", ""}}}, {"done", true}});
        lines.push_back({{"message", {{"content", "after"}}}});
        // The hold counts the lines sent before the pause: two pieces and the done line make 3, so
        // "after" stays unsent and the reply stays open.
        return json{{"lines", std::move(lines)}, {"hold", pieces.size() + 1}};
    };
    // Blocks the engine's callback until the client has left the reply, notes the time, and then
    // sleeps. The time has to be noted before the sleep: a total that included the caller's delay
    // would then be about 50 ms too long and fail the check.
    auto dwell = [](const FakeOllama& server, Clock::time_point& seen) {
        ASSERT_TRUE(server.waitForAbandonedHolds(1));
        seen = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    {
        FakeOllama server(FakeOllama::withModels({"qwen3:8b"}));
        server.enqueue("/api/chat", reply({"a", "b"}));
        Clock::time_point seen;
        std::optional<Usage> usage;
        // Taken before the engine starts its own clock, so the span from here to the noted time is
        // an upper bound for the reported total.
        auto begun = Clock::now();
        engineFor(server).stream(
            ask("q"),
            [&](const TextEvent& event) {
                if (const Usage* done = event.doneUsage()) usage = *done;
                // "b" is the last text before the done line, so the caller is still busy with it
                // while the done line is read.
                if (event == TextEvent::delta("b")) dwell(server, seen);
            },
            CancelToken::current());
        ASSERT_TRUE(usage);
        EXPECT_LE(usage->totalSeconds, std::chrono::duration<double>(seen - begun).count());
    }
    {
        FakeOllama server(FakeOllama::withModels({"qwen3:8b"}));
        server.enqueue("/api/chat", reply({"{\"name\":", "\"a\"}"}));
        Clock::time_point seen;
        auto begun = Clock::now();
        auto [value, usage] = engineFor(server).generate(
            ask("q"), answerSchema(),
            [&](const std::string& soFar) {
                // The callback gets the whole text so far, so this matches at the second and last
                // piece.
                if (soFar == "{\"name\":\"a\"}") dwell(server, seen);
            },
            CancelToken::current());
        EXPECT_EQ(value, JSONValue::object({{"name", "a"}, {"count", nullptr}}));
        EXPECT_LE(usage.totalSeconds, std::chrono::duration<double>(seen - begun).count());
    }
}

// A rate needs both a count and a duration above zero; if either is missing or the duration is 0
// the rate is left out rather than divided. The first-token time needs some text, so the reply
// without pieces has none.
TEST(OllamaTextEngine, UsageFiguresFollowTheFinalLine) {
    struct Case {
        json plan;
        std::optional<int64_t> outputTokens;
        bool tokenRate;
        bool promptRate;
        bool firstToken;
        bool load;
    };
    // The first two plans set no eval_count, and the expected count equals their number of pieces,
    // 1 and 2. In the last one the count is null and stays unknown instead of becoming 0.
    const Case cases[] = {
        {chatPlan({"a"}, {{"eval_duration", 0}, {"prompt_eval_duration", 0}}), 1, false, false, true, true},
        {chatPlan({"a", "b"}, {{"eval_duration", nullptr}, {"load_duration", nullptr}}), 2, false, true, true,
         false},
        {chatPlan({}, {{"eval_count", nullptr}, {"prompt_eval_count", nullptr}}), std::nullopt, false, false,
         false, true},
    };
    for (const auto& c : cases) {
        FakeOllama server(FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({c.plan})}}));
        auto events = streamAll(engineFor(server), ask("q"));
        ASSERT_FALSE(events.empty());
        const Usage* usage = events.back().doneUsage();
        ASSERT_TRUE(usage) << c.plan.dump();
        EXPECT_EQ(usage->outputTokens, c.outputTokens) << c.plan.dump();
        EXPECT_EQ(usage->tokensPerSecond.has_value(), c.tokenRate) << c.plan.dump();
        EXPECT_EQ(usage->promptTokensPerSecond.has_value(), c.promptRate) << c.plan.dump();
        EXPECT_EQ(usage->firstTokenSeconds.has_value(), c.firstToken) << c.plan.dump();
        EXPECT_EQ(usage->loadSeconds.has_value(), c.load) << c.plan.dump();
    }
}

// Tool calls do not count as text: there is no first-token time at all, while the character rate
// is present and 0.
TEST(OllamaTextEngine, ToolCallsOnlyHaveNoFirstTokenAndNoCharacters) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"}, json{{"chat", json::array({{{"toolCalls", json::array({{{"name", "f"}}})}}})}}));
    auto request = ask("q");
    request.tools = {ToolSpec{"f", "does f", OutputSchema{}}};
    auto events = streamAll(engineFor(server), request);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], TextEvent::toolCalls({ToolCall{"f", JSONValue::object({})}}));
    const Usage* usage = events[1].doneUsage();
    ASSERT_TRUE(usage);
    EXPECT_FALSE(usage->firstTokenSeconds);
    EXPECT_EQ(usage->charsPerSecond, 0.0);
}

// Text that arrived before the failure has already been passed on and stays so; no done event
// follows it, which is how a consumer can tell a broken answer from a finished one.
TEST(OllamaTextEngine, FailuresEndTheStreamWithoutDone) {
    struct Case {
        json plan;
        std::vector<TextEvent> events;
        std::string error;
    };
    const Case cases[] = {
        {{{"content", json::array({"앞"})}, {"error", "boom"}},
         {TextEvent::delta("앞")},
         "로컬 모델이 답하던 중에 멈췄어요 — 다시 해 보세요"},
        {{{"content", json::array({"앞"})}, {"done", false}},
         {TextEvent::delta("앞")},
         "Ollama 답이 끝나기 전에 연결이 끊겼다"},
        {{{"status", 404}, {"body", {{"error", "model 'qwen3:8b' not found"}}}},
         {},
         "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요"},
    };
    for (const auto& c : cases) {
        FakeOllama server(FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({c.plan})}}));
        std::string error;
        EXPECT_EQ(streamAll(engineFor(server), ask("q"), &error), c.events) << c.plan.dump();
        EXPECT_EQ(error, c.error);
    }
}

TEST(OllamaTextEngine, TrippedGuardFailsBeforeAnyRequest) {
    FakeOllama server(FakeOllama::withModels({"qwen3:8b"}));
    MemoryGuard::setTripped(true);
    std::string error;
    auto events = streamAll(engineFor(server), ask("q"), &error);
    auto generated = failure([&] { engineFor(server).generate(ask("q"), answerSchema()); });
    // Reset before the checks, so that the guard does not stay tripped for the tests that follow.
    MemoryGuard::setTripped(false);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(error, MemoryGuard::message());
    EXPECT_EQ(generated, MemoryGuard::message());
    // Neither stream nor generate may contact the server, on any path.
    EXPECT_TRUE(server.requests().empty());
}

TEST(OllamaTextEngine, ConsumerThatStopsCancelsTheTransfer) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"}, json{{"chat", json::array({{{"content", json::array({"a", "b"})}, {"hold", 1}}})}}));
    // A type unrelated to the engine's errors: the consumer's own exception has to come out of
    // stream unchanged, and the transfer has to end with it.
    struct Stop {};
    EXPECT_THROW(engineFor(server).stream(
                     ask("q"), [](const TextEvent&) { throw Stop(); }, CancelToken::current()),
                 Stop);
    EXPECT_TRUE(server.waitForAbandonedHolds(1));
}

// The callback cancels at the first piece while the server holds back the second, so neither call
// can end by finishing its answer.
TEST(OllamaTextEngine, CancelledTokenStopsStreamAndGeneration) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"}, json{{"chat", json::array({{{"content", json::array({"{", "}"})}, {"hold", 1}}})}}));
    CancelToken token;
    auto engine = engineFor(server);
    EXPECT_THROW(engine.stream(
                     ask("q"), [&](const TextEvent&) { token.cancel(); }, token),
                 CancellationError);
    EXPECT_TRUE(server.waitForAbandonedHolds(1));

    CancelToken second;
    EXPECT_THROW(engine.generate(
                     ask("q"), answerSchema(), [&](const std::string&) { second.cancel(); }, second),
                 CancellationError);
    // The server counts abandoned replies over its lifetime, so the second call brings the number
    // to 2.
    EXPECT_TRUE(server.waitForAbandonedHolds(2));
}

// The answer is fitted to the schema: the string "3" becomes the integer 3, and x, which the
// schema does not know, is dropped. The partial texts are the raw answer so far, each holding the
// one before it, so they still show both.
TEST(OllamaTextEngine, GenerateConformsTheAnswerAndReportsPartials) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"},
        json{{"chat", json::array({chatPlan({"{\"name\":", "\"김\",", "\"count\":\"3\",\"x\":1}"},
                                            {{"eval_count", 42}, {"eval_duration", 1500000000}})})}}));
    std::vector<std::string> partials;
    auto [value, usage] = engineFor(server).generate(
        ask("q", 0.5), answerSchema(), [&](const std::string& soFar) { partials.push_back(soFar); },
        CancelToken::current());
    EXPECT_EQ(value, JSONValue::object({{"name", "김"}, {"count", 3}}));
    EXPECT_EQ(partials, (std::vector<std::string>{"{\"name\":", "{\"name\":\"김\",",
                                                  "{\"name\":\"김\",\"count\":\"3\",\"x\":1}"}));
    EXPECT_EQ(usage.tokensPerSecond, 28.0);
    EXPECT_EQ(usage.outputTokens, 42);

    auto sent = server.requests("/api/chat");
    ASSERT_EQ(sent.size(), 1u);
    // The schema is part of the request, so the server is told the form and the engine checks it
    // again afterwards.
    EXPECT_EQ(sent[0].body, OllamaClient::encode("qwen3:8b", ask("q", 0.5), answerSchema(), true, 8192));
}

// The object is picked out of the sentence around it, so one request is enough even though the
// text as a whole is not JSON.
TEST(OllamaTextEngine, ProseAroundTheObjectNeedsNoRetry) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"},
        json{{"chat", json::array({chatPlan({"답은 이렇습니다: {\"name\":\"a\"} 이상입니다."})})}}));
    auto [value, usage] = engineFor(server).generate(ask("q"), answerSchema());
    EXPECT_EQ(value, JSONValue::object({{"name", "a"}, {"count", nullptr}}));
    EXPECT_EQ(server.requests("/api/chat").size(), 1u);
}

TEST(OllamaTextEngine, AnswerThatIsNotJSONIsAskedForOnceMoreAtTemperatureZero) {
    ModelInfo info =
        ModelInfo::ollama("qwen3:8b", "Qwen3 8B", "qwen3", 5, "apache", std::nullopt, true, false, false);
    {
        // The two plans are used in order, one for each request.
        FakeOllama server(FakeOllama::withModels(
            {"qwen3:8b"},
            json{{"chat", json::array({chatPlan({"모르겠어요"}), chatPlan({"{\"name\":\"b\"}"})})}}));
        std::vector<std::string> partials;
        auto [value, usage] =
            engineFor(server, info)
                .generate(
                    ask("q", 0.7), answerSchema(),
                    [&](const std::string& soFar) { partials.push_back(soFar); }, CancelToken::current());
        EXPECT_EQ(value, JSONValue::object({{"name", "b"}, {"count", nullptr}}));
        // The empty text between the runs tells a reader that the answer starts over.
        EXPECT_EQ(partials, (std::vector<std::string>{"모르겠어요", "", "{\"name\":\"b\"}"}));
        auto sent = server.requests("/api/chat");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sentTemperature(sent[0]), 0.7);
        EXPECT_EQ(sentTemperature(sent[1]), 0.0);
        // The second request differs from the first in its temperature alone; the failed answer is
        // not sent back to the model.
        EXPECT_EQ(sent[1].body, OllamaClient::encode("qwen3:8b", ask("q", 0), answerSchema(), true, 8192));
    }
    {
        // A lone plan answers every request here, so both runs fail. Two requests show that there
        // is one more try and no third.
        FakeOllama server(
            FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({chatPlan({"아니요"})})}}));
        EXPECT_EQ(failure([&] { engineFor(server, info).generate(ask("q", 0.7), answerSchema()); }),
                  "Qwen3 8B의 답이 양식과 달라요 — 다시 해 보세요");
        EXPECT_EQ(server.requests("/api/chat").size(), 2u);
        // The same kind of failure read as its detail. It comes after the count above because it
        // sends requests of its own.
        EXPECT_EQ(notJSONDetail([&] { engineFor(server, info).generate(ask("q", 0.7), answerSchema()); }),
                  "Qwen3 8B의 답이 JSON이 아니다");
    }
    {
        FakeOllama server(
            FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({chatPlan({"아니요"})})}}));
        // The request is already at temperature 0, so it is not repeated: one request. Without
        // model info the message names the model by its tag.
        EXPECT_EQ(notJSONDetail([&] { engineFor(server).generate(ask("q", 0), answerSchema()); }),
                  "qwen3:8b의 답이 JSON이 아니다");
        EXPECT_EQ(server.requests("/api/chat").size(), 1u);
    }
    // An answer with nothing a person reads is empty, not of another format: also after its second run.
    for (const std::string blank :
         {" \u3000\n", "\u3164\u3164\u2060", "<think>\n\n</think>\n\n", "\u001b[2J"}) {
        // The blanks are spaces, invisible characters, an empty think block and a terminal escape
        // sequence. Each counts as no answer once these are taken out, which gives a different
        // message from prose that is not JSON.
        FakeOllama server(
            FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({chatPlan({blank})})}}));
        EXPECT_EQ(failure([&] { engineFor(server, info).generate(ask("q", 0.7), answerSchema()); }),
                  "Qwen3 8B의 답이 비어 있어요 — 다시 해 보세요")
            << blank;
        // A blank answer gets its second run too.
        EXPECT_EQ(server.requests("/api/chat").size(), 2u);
    }
    // A think block and escape sequences around the object are no part of it.
    {
        FakeOllama server(FakeOllama::withModels(
            {"qwen3:8b"},
            json{{"chat", json::array({chatPlan(
                              {"<think>{\"name\":\"초안\"}</think>\u001b[0m{\"name\":\"답\"}"})})}}));
        // The think block holds a well-formed object as well, so it has to be removed before the
        // search for the object; otherwise the draft's name would be returned. At temperature 0
        // there is no second run to hide a wrong pick.
        auto [value, usage] = engineFor(server, info).generate(ask("q", 0), answerSchema());
        EXPECT_EQ(value.get("name")->text(), "답");
    }
}

// The reason is passed on as the server gave it, and "length" is the one of these that marks the
// answer as cut. Streaming still ends with a done event then, while respond and generate refuse
// the answer.
TEST(OllamaTextEngine, UsageCarriesWhyTheAnswerEnded) {
    const std::pair<json, std::optional<std::string>> cases[] = {
        {chatPlan({"a"}, {{"done_reason", "length"}}), "length"},
        {chatPlan({"a"}, {{"done_reason", "stop"}}), "stop"},
        {chatPlan({"a"}, {{"done_reason", nullptr}}), std::nullopt},
    };
    const std::string cut = "qwen3:8b의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요";
    for (const auto& [plan, reason] : cases) {
        FakeOllama server(FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({plan})}}));
        const auto events = streamAll(engineFor(server), ask("q"));
        ASSERT_FALSE(events.empty()) << plan.dump();
        const Usage* usage = events.back().doneUsage();
        ASSERT_NE(usage, nullptr) << plan.dump();
        EXPECT_EQ(usage->doneReason, reason) << plan.dump();
        EXPECT_EQ(usage->wasCut(), reason == "length") << plan.dump();
        // An answer the limit cut is no answer, as text or as JSON, however it reads so far.
        if (reason == "length") {
            EXPECT_EQ(failure([&] { engineFor(server).respond(ask("q")); }), cut);
        } else {
            EXPECT_EQ(engineFor(server).respond(ask("q")).first, "a");
        }

        // The structured reply takes the same done fields, so it ends for the same reason as the
        // plain one.
        FakeOllama structured(FakeOllama::withModels(
            {"qwen3:8b"}, json{{"chat", json::array({chatPlan({"{\"name\":\"a\"}"}, plan["final"])})}}));
        if (reason == "length") {
            // The JSON here is complete and fits the schema, yet it is refused because the server
            // says the limit ended it.
            EXPECT_EQ(failure([&] { engineFor(structured).generate(ask("q", 0), answerSchema()); }), cut);
            continue;
        }
        auto [value, generated] = engineFor(structured).generate(ask("q", 0), answerSchema());
        EXPECT_EQ(generated.doneReason, reason) << plan.dump();
    }
}

// The answer ends where the model's turn ends: at the special tokens of its own chat template, as the
// server reports it on each call, and at those of the model families the catalog ships; what follows
// is no part of it, and a turn that ended is finished whatever the server says of the rest.
TEST(OllamaTextEngine, TheAnswerEndsWhereTheModelsTurnEnds) {
    const std::string llama3 = "<|start_header_id|>user<|end_header_id|>\n\n{{ .Prompt }}<|eot_id|>"
                               "<|start_header_id|>assistant<|end_header_id|>\n\n";
    // What a model writes when it runs past its turn: its end marker, then the next turn's header
    // and a made-up question.
    const std::string runOn = "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n다음 질문";
    struct Case {
        const char* name;
        json model;
        json plan;
        std::string text;
    };
    // In the second case the same markers stay in the text, since no template names them and they
    // are not among the built-in ones. In the first and third the server reports "length", but the
    // turn had ended before that, so the answer counts as whole and no error is raised.
    const Case cases[] = {
        {"the template's own end",
         {{"name", "qwen3:8b"}, {"template", llama3}},
         chatPlan({"답입니다.", runOn}, {{"done_reason", "length"}}),
         "답입니다."},
        {"a template without markers",
         {{"name", "qwen3:8b"}},
         chatPlan({"답입니다.", runOn}),
         "답입니다." + runOn},
        {"the families' end without a template",
         {{"name", "qwen3:8b"}},
         chatPlan({"답입니다.<|im_end|>\n<|im_start|>user\n다음"}, {{"done_reason", "length"}}),
         "답입니다."},
    };
    for (const auto& c : cases) {
        // The model list is written out by hand because each case needs its own template.
        FakeOllama server(json{{"models", json::array({c.model})}, {"chat", json::array({c.plan})}});
        std::vector<std::string> partials;
        auto [text, usage] =
            engineFor(server).respond(ask("q"), [&](const std::string& soFar) { partials.push_back(soFar); });
        EXPECT_EQ(text, c.text) << c.name;
        // Every partial text has to be a beginning of the final one, so a reader is never shown
        // text that is taken back later.
        for (const auto& partial : partials)
            EXPECT_TRUE(c.text.starts_with(partial)) << c.name << ": " << partial;
        // The template is asked for once the answer's text begins.
        const auto sent = server.requests();
        // Two requests for each answer, the chat first; the size is checked before the entries are
        // read.
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_EQ(sent[0].path, "/api/chat") << c.name;
        EXPECT_EQ(sent[1].path, "/api/show") << c.name;
        EXPECT_EQ(sent[1].json()["model"], "qwen3:8b") << c.name;
    }
    // A structured answer's texts end there too.
    FakeOllama server(json{{"models", json::array({{{"name", "qwen3:8b"}, {"template", llama3}}})},
                           {"chat", json::array({chatPlan({"{\"name\":\"답<|eot_id|>다음\"}"})})}});
    // The marker sits inside a JSON string, and the value ends at it while the object around it is
    // still read.
    EXPECT_EQ(engineFor(server).generate(ask("q", 0), answerSchema()).first.get("name")->text(), "답");
    // A server that cannot tell leaves the families' markers; the chat says its own.
    FakeOllama refusing(
        FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({chatPlan({"답<|im_end|>더"})})}}));
    // The lookup of the template fails, but the chat does not fail with it: the built-in markers
    // still end the answer at "답".
    refusing.enqueue("/api/show", {{"status", 500}, {"body", {{"error", "boom"}}}});
    EXPECT_EQ(engineFor(refusing).respond(ask("q")).first, "답");
}

// The half-written object is not JSON, but the cause is the limit, so the user is told about the
// length rather than a wrong format. The detail names both: cut at the token limit, and therefore
// not JSON.
TEST(OllamaTextEngine, AStructuredAnswerCutBeforeItsEndSaysSo) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"}, json{{"chat", json::array({chatPlan({"{\"name\":"}, {{"done_reason", "length"}})})}}));
    EXPECT_EQ(failure([&] { engineFor(server).generate(ask("q", 0.7), answerSchema()); }),
              "qwen3:8b의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요");
    EXPECT_EQ(notJSONDetail([&] { engineFor(server).generate(ask("q", 0.7), answerSchema()); }),
              "qwen3:8b의 답이 토큰 한도에서 잘려 JSON이 아니다");
}

// The text is a complete object, but the reply has no done line, so it cannot be taken as
// finished. A broken connection is no format error and is not tried again, even at a temperature
// above 0.
TEST(OllamaTextEngine, GenerateFailsWhenTheAnswerIsCutShort) {
    FakeOllama server(FakeOllama::withModels(
        {"qwen3:8b"},
        json{{"chat", json::array({{{"content", json::array({"{\"name\":\"a\"}"})}, {"done", false}}})}}));
    EXPECT_EQ(failure([&] { engineFor(server).generate(ask("q"), answerSchema()); }),
              "Ollama 답이 끝나기 전에 연결이 끊겼다");
    EXPECT_EQ(server.requests("/api/chat").size(), 1u);
}

} // namespace

namespace {

// An answer far beyond the request's token limit ends the call at the bound instead of being held whole.
TEST(OllamaTextEngine, AnAnswerFarBeyondItsTokenLimitEndsTheCall) {
    // The bound is 32 bytes for each allowed token, but at least 64 KiB: 100 tokens would give
    // 3200 and so get 65,536, while 8192 tokens give 262,144. A request without a limit is
    // measured by the client's default.
    auto request = TextRequest::fromPrompt(std::nullopt, "q", {}, 0, 100);
    EXPECT_EQ(OllamaTextEngine::answerByteLimit(request), 64u * 1024);
    request.maxTokens = 8192;
    EXPECT_EQ(OllamaTextEngine::answerByteLimit(request), 8192u * 32);
    // Back to 100, because the calls below rely on the 64 KiB bound.
    request.maxTokens = 100;
    EXPECT_EQ(OllamaTextEngine::answerByteLimit(ask("q")),
              std::max<size_t>(64u * 1024, OllamaClient::defaultMaxTokens * 32u));

    // 4000 pieces of 100 bytes are 400,000 bytes, about six times the bound.
    const std::vector<std::string> flood(4000, std::string(100, 'a'));
    FakeOllama server(FakeOllama::withModels({"qwen3:8b"}, json{{"chat", json::array({chatPlan(flood)})}}));
    // The text so far grows with each call, so the last size stored is also the largest.
    size_t longest = 0;
    std::string error = failure([&] {
        engineFor(server).respond(request, [&](const std::string& soFar) { longest = soFar.size(); });
    });
    EXPECT_EQ(error, "qwen3:8b의 답이 끝없이 길어져 받기를 멈췄어요 — 다시 해 보세요");
    // The caller is never shown more than the bound, not even in the call before the failure.
    EXPECT_LE(longest, OllamaTextEngine::answerByteLimit(request));

    // The reply repeats the first 100 characters of this text 4000 times, again 400,000 bytes. The
    // call ends with the message about length, not the one about a wrong format, so the bound also
    // applies while a structured answer is being gathered.
    std::string flooded = "{\"name\":\"" + std::string(400'000, 'a') + "\"}";
    FakeOllama structured(FakeOllama::withModels(
        {"qwen3:8b"},
        json{{"chat", json::array({chatPlan(std::vector<std::string>(4000, flooded.substr(0, 100)))})}}));
    EXPECT_EQ(failure([&] { engineFor(structured).generate(request, answerSchema()); }),
              "qwen3:8b의 답이 끝없이 길어져 받기를 멈췄어요 — 다시 해 보세요");
}

} // namespace
