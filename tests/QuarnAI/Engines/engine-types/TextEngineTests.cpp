#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Engines/EmptyAnswerError.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "common/FakeEngine.h"

using namespace quarn;
using quarntest::FakeEngine;

namespace {

TextRequest prompt(const std::string& text) {
    return TextRequest::fromPrompt(std::nullopt, text, {}, 0.2, std::nullopt);
}

TEST(TextEngine, RespondGathersDeltasAndCallsBackWithTheWholeText) {
    Usage usage{.firstTokenSeconds = 0.1, .totalSeconds = 1.5, .outputTokens = 2};
    FakeEngine engine({FakeEngine::answer({"안", "녕"}, usage)});
    std::vector<std::string> partials;
    auto [text, got] =
        engine.respond(prompt("인사"), [&](const std::string& soFar) { partials.push_back(soFar); });
    EXPECT_EQ(text, "안녕");
    EXPECT_EQ(got, usage);
    EXPECT_EQ(partials, (std::vector<std::string>{"안", "안녕"}));
    ASSERT_EQ(engine.requests().size(), 1u);
    EXPECT_EQ(engine.requests()[0].messages[0].content, "인사");
}

TEST(TextEngine, RespondTakesAReplacementAsTheWholeText) {
    FakeEngine::Turn turn;
    turn.events = {TextEvent::delta("오늘은 맑"), TextEvent::replace("오늘은 흐림"), TextEvent::delta("이다"),
                   TextEvent::done(Usage{.totalSeconds = 1})};
    FakeEngine engine({turn});
    std::vector<std::string> partials;
    auto [text, usage] =
        engine.respond(prompt("q"), [&](const std::string& soFar) { partials.push_back(soFar); });
    EXPECT_EQ(text, "오늘은 흐림이다");
    EXPECT_EQ(partials, (std::vector<std::string>{"오늘은 맑", "오늘은 흐림", "오늘은 흐림이다"}));
}

TEST(TextEngine, RespondIgnoresToolCallsAndKeepsTheLastDone) {
    FakeEngine::Turn turn;
    turn.events = {TextEvent::toolCalls({ToolCall{"f", JSONValue::object({{"a", 1}})}}),
                   TextEvent::delta("답"), TextEvent::done(Usage{.totalSeconds = 1}),
                   TextEvent::done(Usage{.totalSeconds = 2})};
    FakeEngine engine({turn});
    auto [text, usage] = engine.respond(prompt("q"));
    EXPECT_EQ(text, "답");
    EXPECT_EQ(usage, Usage{.totalSeconds = 2});
}

// An empty result would otherwise be saved or spoken as a finished one.
TEST(TextEngine, RespondRefusesAnAnswerOfNothingButWhiteSpace) {
    const std::vector<std::vector<std::string>> blank{
        {}, {""}, {" ", "\n\t "}, {"\u3000", "\u00A0\r\n"}, {"\u200B\uFEFF"}};
    for (const auto& pieces : blank) {
        FakeEngine engine({FakeEngine::answer(pieces, Usage{.totalSeconds = 1})});
        try {
            engine.respond(prompt("q"));
            ADD_FAILURE() << "no error for " << testing::PrintToString(pieces);
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, "Fake engine의 답이 비어 있다");
        }
    }
    // Only tool calls and no text is no answer either.
    FakeEngine::Turn turn;
    turn.events = {TextEvent::toolCalls({ToolCall{"f", JSONValue::object({})}}), TextEvent::done(Usage{})};
    FakeEngine tools({turn});
    EXPECT_THROW(tools.respond(prompt("q")), QuarnError);

    for (const std::string text : {" 가 ", "\u3000.", "x"})
        EXPECT_FALSE(TextEngine::isBlank(text)) << text;
}

// Control characters are no answer, and never reach what a flow saves, shows or speaks: the whole
// answer and every partial lose them (but tab and line breaks), also when a stream splits a two-byte
// control between pieces.
TEST(TextEngine, RespondDropsControlCharactersAndRefusesAnAnswerOfNothingElse) {
    struct Case {
        std::vector<std::string> pieces;
        std::string text; // empty: refused as blank
    };
    const std::string controls = std::string("\0\x01\x07\x1b", 4) + "[2J";
    const Case cases[] = {
        {{std::string("\0\x01\x07\x1b\x7f", 5), "\u3000 \n"}, ""},
        {{std::string("\0", 1), "\xC2", "\x85\xC2\x9F", "\x0b\x0c"}, ""},
        {{controls + "가", "\t나\r\n다"}, "[2J가\t나\r\n다"},
        {{"가\xC2", "\x80나"}, "가나"},
        {{"\xC2", "\xA0가"}, "\u00A0가"},
    };
    for (const auto& c : cases) {
        FakeEngine engine({FakeEngine::answer(c.pieces, Usage{.totalSeconds = 1})});
        std::vector<std::string> partials;
        try {
            auto [text, usage] =
                engine.respond(prompt("q"), [&](const std::string& soFar) { partials.push_back(soFar); });
            EXPECT_EQ(text, c.text) << testing::PrintToString(c.pieces);
        } catch (const QuarnError& error) {
            EXPECT_EQ(c.text, "") << testing::PrintToString(c.pieces) << ": " << error.message;
            EXPECT_EQ(error.message, "Fake engine의 답이 비어 있다");
        }
        for (const auto& partial : partials) {
            for (unsigned char byte : partial)
                EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r')
                    << testing::PrintToString(partial);
            EXPECT_EQ(partial.find("\xC2\x85"), std::string::npos);
        }
    }
}

// A structured answer is held to the same rule: its texts lose their control characters, and a member
// or element declared as text() that comes back blank fails the call, naming where.
TEST(TextEngine, GenerateRefusesABlankTextMemberAndNamesIt) {
    const auto item = OutputSchema::object(
        "Item", {{"reply", OutputSchema::text()},
                 {"note", OutputSchema::string()},
                 {"tags", OutputSchema::array(OutputSchema::text())},
                 OutputSchema::Property("extra", OutputSchema::text(), std::nullopt, true)});
    const auto schema = OutputSchema::object("Batch", {{"items", OutputSchema::array(item)}});
    struct Case {
        const char* answer;
        const char* blank; // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"items":[{"reply":"좋아요","note":"","tags":["a"]}]})", nullptr},
        {R"({"items":[{"reply":"좋아요","note":" ","tags":[]}]})", nullptr},
        {R"({"items":[{"reply":"  　 ","note":"x","tags":[]}]})", "items[0].reply"},
        {R"({"items":[{"reply":"\u0000\u001b\u0007","tags":[]}]})", "items[0].reply"},
        {R"({"items":[{"reply":"a"},{"note":"b"}]})", "items[1].reply"},
        {R"({"items":[{"reply":"a","tags":["x"," "]}]})", "items[0].tags[1]"},
        // An optional text may be left blank.
        {R"({"items":[{"reply":"a","extra":"\t"}]})", nullptr},
    };
    for (const auto& c : cases) {
        FakeEngine engine({FakeEngine::answer({c.answer})});
        try {
            auto [value, usage] = engine.generate(prompt("q"), schema);
            EXPECT_EQ(c.blank, nullptr) << c.answer;
        } catch (const EmptyAnswerError& error) {
            ASSERT_NE(c.blank, nullptr) << c.answer << ": " << error.message;
            EXPECT_EQ(error.message, std::string("Fake engine의 답이 비어 있다 (") + c.blank + ")");
        }
    }
    FakeEngine engine(
        {FakeEngine::answer({R"({"items":[{"reply":"\u001b[1m좋\u0000아요\u0085","note":"\u0007"}]})"})});
    auto [value, usage] = engine.generate(prompt("q"), schema);
    const JSONValue* first = value.get("items")->at(0);
    EXPECT_EQ(first->get("reply")->text(), "[1m좋아요");
    EXPECT_EQ(first->get("note")->text(), "");
}

TEST(TextEngine, RespondWithoutDoneGivesAnEmptyUsage) {
    FakeEngine::Turn turn;
    turn.events = {TextEvent::delta("부분")};
    FakeEngine engine({turn});
    auto [text, usage] = engine.respond(prompt("q"));
    EXPECT_EQ(text, "부분");
    EXPECT_EQ(usage, Usage{});
    EXPECT_EQ(usage.totalSeconds, 0);
}

TEST(TextEngine, RespondPassesTheStreamErrorOn) {
    FakeEngine::Turn turn;
    turn.events = {TextEvent::delta("앞")};
    turn.error = std::make_exception_ptr(QuarnError("Ollama 오류: boom"));
    FakeEngine engine({turn});
    try {
        engine.respond(prompt("q"));
        FAIL() << "no error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "Ollama 오류: boom");
    }
}

TEST(TextEngine, RespondFailsWhenCancelledEvenIfTheStreamEndedNormally) {
    // The fake checks the token only between events; a stream with no events ends normally.
    FakeEngine::Turn turn;
    FakeEngine engine({turn});
    CancelToken token;
    token.cancel();
    EXPECT_THROW(engine.respond(prompt("q"), {}, token), CancellationError);
}

TEST(TextEngine, GenerateShortFormConformsTheAnswer) {
    FakeEngine engine({FakeEngine::answer({R"({"a": 1, )", R"("x": true})"}, Usage{.totalSeconds = 0.5})});
    auto schema =
        OutputSchema::object("Item", {{"a", OutputSchema::string()}, {"b", OutputSchema::integer()}});
    const TextEngine& base = engine;
    auto [value, usage] = base.generate(prompt("q"), schema);
    EXPECT_EQ(value, JSONValue::object({{"a", "1"}, {"b", nullptr}}));
    EXPECT_EQ(usage.totalSeconds, 0.5);

    std::vector<std::string> partials;
    engine.generate(
        prompt("q"), schema, [&](const std::string& text) { partials.push_back(text); }, CancelToken());
    EXPECT_EQ(partials, (std::vector<std::string>{R"({"a": 1, )", R"({"a": 1, "x": true})"}));
}

TEST(TextEngine, ScriptedEngineReportsItsCapabilities) {
    FakeEngine engine;
    engine.vision = true;
    engine.budget = 5600;
    const TextEngine& base = engine;
    EXPECT_TRUE(base.supportsVision());
    EXPECT_FALSE(base.supportsTools());
    EXPECT_EQ(base.inputBudget(), 5600);
    EXPECT_EQ(base.label().id, "fake");
}

} // namespace
