/*
 * Exercises the on-device text engine against a scripted backend that plays back model snapshots
 * and records each call. A request first passes the engine's guards, then becomes instructions, a
 * prompt and options for a session. The snapshots that come back hold the whole text so far, and
 * the engine turns them into delta or replace events, or into a structured value, plus usage
 * figures. Failures from the model are mapped to QuarnError, while cancellation, schema errors and
 * exceptions from the consumer keep their own type. The last tests check the character counting
 * helpers by themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Core/Characters.h"
#include "QuarnAI/Engines/AppleTextEngine.h"
#include "QuarnAI/Engines/LanguageModelError.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "common/ScriptedBackend.h"

using namespace quarn;
using quarntest::ScriptedBackend;
using GenerationError = LanguageModelSession::GenerationError;

namespace {

// A plain question with no system text, images or token limit. The temperature 0.4 is checked
// again where the recorded options are compared.
TextRequest ask(const std::string& prompt) {
    return TextRequest::fromPrompt(std::nullopt, prompt, {}, 0.4, std::nullopt);
}

// Holds the backend next to the engine that shares it, so a test can look at the recorded sessions
// and calls after the engine has run.
struct Run {
    std::shared_ptr<ScriptedBackend> backend;
    AppleTextEngine engine;
};

Run scripted(std::vector<ScriptedBackend::Turn> turns) {
    auto backend = std::make_shared<ScriptedBackend>(std::move(turns));
    return Run{backend, AppleTextEngine(backend)};
}

// The events of a stream and the message of the QuarnError that ended it ("" when it ended normally).
struct Streamed {
    std::vector<TextEvent> events;
    std::string error;
    bool refusal = false;
};

// Events are stored as they arrive, so those delivered before a failure are kept beside its
// message. Only QuarnError is caught; any other exception type leaves the helper and fails the
// test.
Streamed streamAll(const TextEngine& engine, const TextRequest& request) {
    Streamed streamed;
    try {
        engine.stream(
            request, [&](const TextEvent& event) { streamed.events.push_back(event); },
            CancelToken::current());
    } catch (const QuarnError& error) {
        streamed.error = error.message;
        streamed.refusal = error.isRefusal;
    }
    return streamed;
}

// Drops a closing done event, whose timings differ from run to run, so the text events can be
// compared exactly. A stream that ended in an error has no such event and comes back unchanged.
std::vector<TextEvent> withoutDone(std::vector<TextEvent> events) {
    if (!events.empty() && events.back().doneUsage()) events.pop_back();
    return events;
}

// Runs the action and returns a copy of the QuarnError it threw. If nothing was thrown, the
// placeholder message makes a later comparison with an expected error fail instead of passing
// unnoticed. Other exception types propagate.
template <typename Action> QuarnError failure(Action action) {
    try {
        action();
    } catch (const QuarnError& error) {
        return error;
    }
    return QuarnError("(no error)");
}

OutputSchema noteSchema() {
    return OutputSchema::object("Note", {OutputSchema::Property("title", OutputSchema::text()),
                                         OutputSchema::Property("count", OutputSchema::integer())});
}

TEST(AppleTextEngine, FixedAnswers) {
    AppleTextEngine engine;
    EXPECT_EQ(engine.label(), EngineLabel::apple());
    EXPECT_EQ(engine.label().id, "apple.fm");
    EXPECT_FALSE(engine.supportsVision());
    EXPECT_FALSE(engine.supportsTools());
    // The budget is in estimated tokens; 5600 corresponds to at most 8961 characters of text, the
    // limit used in the guard test.
    EXPECT_EQ(engine.inputBudget(), 5600);
}

// The default engine uses the system backend, which has no model here. Streaming must fail before
// any event, and generate must give the same message. The device profile reports its own,
// different wording.
TEST(AppleTextEngine, ThisDeviceHasNoModel) {
    auto system = LanguageModelBackend::system();
    EXPECT_EQ(MacProfile::AppleIntelligence::current("ko_KR", *system),
              MacProfile::AppleIntelligence::unsupported("이 컴퓨터는 Apple Intelligence를 쓸 수 없음"));
    AppleTextEngine engine;
    EXPECT_FALSE(engine.isKoreanSupported());
    auto streamed = streamAll(engine, ask("안녕"));
    EXPECT_TRUE(streamed.events.empty());
    EXPECT_EQ(streamed.error, "Apple Intelligence 모델을 아직 쓸 수 없다");
    EXPECT_EQ(failure([&] { engine.generate(ask("안녕"), noteSchema()); }).message,
              "Apple Intelligence 모델을 아직 쓸 수 없다");
}

TEST(AppleTextEngine, KoreanSupportNeedsTheModelAndTheLocale) {
    using Availability = OnDeviceModelProbe::Availability;
    struct Case {
        Availability availability;
        std::set<std::string, std::less<>> locales;
        bool supported;
    };
    // Support needs both conditions: the second case fails on the locale alone, the last two on
    // availability alone.
    const Case cases[] = {
        {Availability::available, {"ko_KR"}, true},
        {Availability::available, {"en_US"}, false},
        {Availability::notEnabled, {"ko_KR"}, false},
        {Availability::modelNotReady, {"ko_KR"}, false},
    };
    for (const auto& c : cases) {
        auto backend = std::make_shared<ScriptedBackend>();
        backend->scriptedAvailability = c.availability;
        backend->locales = c.locales;
        EXPECT_EQ(AppleTextEngine(backend).isKoreanSupported(), c.supported);
    }
}

TEST(AppleTextEngine, GuardsRefuseBeforeAnySession) {
    // 8961 characters estimate to 5600 tokens, exactly the budget, so this prompt passes and one
    // more letter gives 5601 and is refused.
    const std::string longest(8961, 'a');
    struct Case {
        TextRequest request;
        std::string error;
    };
    // The second case breaks both rules and must report the image, so the image check comes before
    // the length check. The fourth splits the text into 4000 system and 4962 prompt characters:
    // neither part is too long alone, but together they make 8962.
    const Case cases[] = {
        {TextRequest::fromPrompt(std::nullopt, "짧다", {"png"}, 0, std::nullopt),
         "Apple Intelligence는 이 앱에서 사진을 볼 수 없다"},
        {TextRequest::fromPrompt(std::nullopt, longest + "a", {"png"}, 0, std::nullopt),
         "Apple Intelligence는 이 앱에서 사진을 볼 수 없다"},
        {ask(longest + "a"), "입력이 Apple Intelligence의 문맥(8천 토큰)보다 길다"},
        {TextRequest::fromPrompt(std::string(4000, 's'), std::string(4962, 'a'), {}, 0, std::nullopt),
         "입력이 Apple Intelligence의 문맥(8천 토큰)보다 길다"},
        {ask(longest), ""},
    };
    for (const auto& c : cases) {
        auto run = scripted({ScriptedBackend::growing({"네"})});
        auto streamed = streamAll(run.engine, c.request);
        EXPECT_EQ(streamed.error, c.error) << c.request.estimatedTokens();
        EXPECT_FALSE(streamed.refusal);
        auto generated = failure([&] { run.engine.generate(c.request, noteSchema()); });
        // An accepted request opens one session for stream and one for generate, hence two. The
        // outcome of generate is not compared in that case, because the scripted answer is not
        // meant to fit the note schema. A refused request must not open any session.
        if (c.error.empty()) {
            EXPECT_EQ(run.backend->sessionCount(), 2u);
        } else {
            EXPECT_EQ(generated.message, c.error);
            EXPECT_EQ(run.backend->sessionCount(), 0u);
        }
    }
}

TEST(AppleTextEngine, Instructions) {
    ChatMessage system{ChatMessage::Role::system, "규칙", {}, {}, std::nullopt};
    ChatMessage empty{ChatMessage::Role::system, "", {}, {}, std::nullopt};
    struct Case {
        std::optional<std::string> system;
        std::vector<ChatMessage> messages;
        std::string instructions;
    };
    // The system text and then the system messages, wherever they stand in the conversation, are
    // joined with a line break. An absent system text adds nothing, but an empty one still takes a
    // place: two empty parts followed by the rule give two leading line breaks.
    const Case cases[] = {
        {"지시", {system, ChatMessage::user("q")}, "지시\n규칙"},
        {std::nullopt, {ChatMessage::user("q")}, ""},
        {"", {empty, system}, "\n\n규칙"},
        {std::nullopt, {system, ChatMessage::user("q"), system}, "규칙\n규칙"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppleTextEngine::instructions(c.system, c.messages), c.instructions);
}

TEST(AppleTextEngine, Prompt) {
    ChatMessage system{ChatMessage::Role::system, "규칙", {}, {}, std::nullopt};
    ChatMessage tool{ChatMessage::Role::tool, "3건", {}, {}, "search"};
    // Carries an image and a tool call besides its text; neither may leave a trace in the prompt.
    ChatMessage calling{
        ChatMessage::Role::assistant, "찾아볼게요", {"img"}, {ToolCall{"search", JSONValue()}}, std::nullopt};
    struct Case {
        std::vector<ChatMessage> messages;
        std::string prompt;
    };
    // System messages are left out, as they belong to the instructions. If one message remains,
    // its text is the whole prompt, with no speaker name even for an assistant or tool message.
    // With two or more, each gets a speaker name and a blank line separates them.
    const Case cases[] = {
        {{}, ""},
        {{system}, ""},
        {{ChatMessage::user("질문")}, "질문"},
        {{system, ChatMessage::assistant("답만")}, "답만"},
        {{tool}, "3건"},
        {{ChatMessage::user("첫"), ChatMessage::assistant("둘")}, "사용자: 첫\n\n도우미: 둘"},
        {{ChatMessage::user("찾아"), system, calling, tool},
         "사용자: 찾아\n\n도우미: 찾아볼게요\n\n도구 결과: 3건"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppleTextEngine::prompt(c.messages), c.prompt);
}

TEST(AppleTextEngine, SessionGetsInstructionsPromptAndOptions) {
    auto run = scripted({ScriptedBackend::growing({"네"})});
    TextRequest request;
    request.system = "지시";
    request.messages = {{ChatMessage::Role::system, "규칙", {}, {}, std::nullopt}, ChatMessage::user("질문")};
    request.temperature = 0.3;
    request.maxTokens = 200;
    // The engine does not support tools, yet a request that carries some must still run.
    request.tools = {ToolSpec{"ignored", "", OutputSchema::object("A", {})}};
    streamAll(run.engine, request);
    // Only the recorded call matters here, so failure() absorbs the QuarnError that an answer not
    // matching the schema may raise.
    failure([&] { run.engine.generate(ask("구조"), noteSchema()); });

    auto calls = run.backend->calls();
    // Calls are recorded in the order they were made: index 0 is the stream, index 1 the generate.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].instructions, "지시\n규칙");
    EXPECT_EQ(calls[0].prompt, "질문");
    EXPECT_EQ(calls[0].options, (GenerationOptions{0.3, 200}));
    // A stream asks for free text and passes no schema; only generate sets one.
    EXPECT_FALSE(calls[0].schema);
    EXPECT_EQ(calls[1].instructions, "");
    EXPECT_EQ(calls[1].prompt, "구조");
    EXPECT_EQ(calls[1].options, (GenerationOptions{0.4, std::nullopt}));
    ASSERT_TRUE(calls[1].schema);
    // The root must be built under the name Result, because the comparison covers the schema made
    // with that name.
    EXPECT_EQ(calls[1].schema->root, noteSchema().dynamicSchema("Result"));
    EXPECT_TRUE(calls[1].schema->dependencies.empty());
    EXPECT_TRUE(calls[1].includeSchemaInPrompt);
}

TEST(AppleTextEngine, GrowingSnapshotsGiveDeltas) {
    // Each snapshot contains the full text so far. The repeated second one adds nothing and must
    // not produce an event, so five snapshots give four deltas. The other two fields are the error
    // thrown after the snapshots, null for none, and a flag set only in the cancellation test.
    ScriptedBackend::Turn turn{{"가", "가나", "가나", "가나다", "가나다 라마"}, nullptr, false};
    auto run = scripted({turn});
    auto streamed = streamAll(run.engine, ask("q"));
    EXPECT_EQ(streamed.error, "");
    EXPECT_EQ(withoutDone(streamed.events),
              (std::vector<TextEvent>{TextEvent::delta("가"), TextEvent::delta("나"), TextEvent::delta("다"),
                                      TextEvent::delta(" 라마")}));
    ASSERT_FALSE(streamed.events.empty());
    const Usage* usage = streamed.events.back().doneUsage();
    ASSERT_TRUE(usage);
    ASSERT_TRUE(usage->firstTokenSeconds);
    EXPECT_LE(*usage->firstTokenSeconds, usage->totalSeconds);
    ASSERT_GT(usage->totalSeconds, 0);
    // The final text has six characters, counting the space, so rate times total time must give 6
    // back. This holds only if the rate uses the final text and not the sum over all snapshots.
    EXPECT_NEAR(*usage->charsPerSecond * usage->totalSeconds, 6.0, 1e-6);
    // Token figures stay absent instead of being estimated.
    EXPECT_FALSE(usage->outputTokens);
    EXPECT_FALSE(usage->tokensPerSecond);
    EXPECT_FALSE(usage->inputTokens);
    EXPECT_FALSE(usage->loadSeconds);
}

// A rewrite of earlier text goes out as the whole new text, so the kept text is the last snapshot.
TEST(AppleTextEngine, RewrittenSnapshotReplacesTheText) {
    const std::string combining = "e\xCC\x81"; // e and a combining acute: one character
    struct Case {
        std::vector<std::string> snapshots;
        std::vector<TextEvent> events;
    };
    // A snapshot that keeps the sent text as its start gives a delta; a changed or shorter one
    // gives a replace. The comparison is by character: adding an accent to e extends the bytes but
    // changes the character, so it is a replace. The two spellings of é are canonically equal, so
    // the last case sends nothing more.
    const Case cases[] = {
        {{"오늘은 맑", "오늘은 흐림", "오늘은 흐림이다"},
         {TextEvent::delta("오늘은 맑"), TextEvent::replace("오늘은 흐림"), TextEvent::delta("이다")}},
        {{"abc", "ab"}, {TextEvent::delta("abc"), TextEvent::replace("ab")}},
        {{"e", combining, combining + "!"},
         {TextEvent::delta("e"), TextEvent::replace(combining), TextEvent::delta("!")}},
        {{"caf\xC3\xA9", "cafe\xCC\x81"}, {TextEvent::delta("caf\xC3\xA9")}},
    };
    for (const auto& c : cases) {
        auto run = scripted({ScriptedBackend::Turn{c.snapshots, nullptr, false}});
        auto streamed = streamAll(run.engine, ask("q"));
        EXPECT_EQ(withoutDone(streamed.events), c.events) << c.snapshots.back();
        // respond must end with the same text that a consumer of the events would hold. The one
        // scripted turn serves this second call too.
        auto [text, usage] = run.engine.respond(ask("q"));
        // Byte equality would be too strict: in the last case the kept text may still have the
        // first spelling of é while the last snapshot has the other.
        EXPECT_TRUE(Unicode::canonicallyEqual(text, c.snapshots.back())) << text;
    }
}

// Empty snapshots are not a first token, so the stream consists of the done event alone and the
// first token time stays absent.
TEST(AppleTextEngine, AnswerWithoutTextHasNoFirstToken) {
    auto run = scripted({ScriptedBackend::Turn{{"", ""}, nullptr, false}});
    auto streamed = streamAll(run.engine, ask("q"));
    ASSERT_EQ(streamed.events.size(), 1u);
    const Usage* usage = streamed.events[0].doneUsage();
    ASSERT_TRUE(usage);
    EXPECT_FALSE(usage->firstTokenSeconds);
}

// The result is in characters, not bytes: the first pair shares two syllables, which are six
// bytes. A base letter does not match its accented form, an emoji with a skin tone counts as one,
// and the composed and decomposed é match, giving 4. Using the result as a byte offset would cut
// the text in the wrong place.
TEST(AppleTextEngine, CommonPrefixCountsCharacters) {
    EXPECT_EQ(AppleTextEngine::commonPrefixLength("안녕하세요", "안녕히"), 2u);
    EXPECT_EQ(AppleTextEngine::commonPrefixLength("", "abc"), 0u);
    EXPECT_EQ(AppleTextEngine::commonPrefixLength("abc", "abc"), 3u);
    EXPECT_EQ(AppleTextEngine::commonPrefixLength("e", "e\xCC\x81"), 0u);
    EXPECT_EQ(AppleTextEngine::commonPrefixLength("👍🏽a", "👍🏽b"), 1u);
    EXPECT_EQ(AppleTextEngine::commonPrefixLength("caf\xC3\xA9!", "cafe\xCC\x81?"), 4u);
}

TEST(AppleTextEngine, ErrorTable) {
    using LM = LanguageModelError::Case;
    using GE = GenerationError::Case;
    struct Case {
        std::exception_ptr error;
        std::string message;
        bool refusal;
    };
    auto lm = [](LM errorCase) { return std::make_exception_ptr(LanguageModelError(errorCase)); };
    // The description passed here must not show up in the mapped message; the table expects fixed
    // texts only.
    auto ge = [](GE errorCase) { return std::make_exception_ptr(GenerationError(errorCase, "설명")); };
    // Both error families share one set of messages, and only guardrail violations and refusals
    // count as refusals. Errors without a message of their own get the general one. Similar names
    // need care: unsupportedGenerationGuide reports an unsupported request format, while
    // unsupportedGuide falls to the general text.
    const Case cases[] = {
        {lm(LM::contextSizeExceeded), "입력이 Apple Intelligence의 문맥보다 길다", false},
        {lm(LM::rateLimited), "Apple Intelligence 요청이 너무 잦다 — 잠시 뒤 다시", false},
        {lm(LM::guardrailViolation), "Apple Intelligence가 안전 기준 때문에 답하지 않았다", true},
        {lm(LM::refusal), "Apple Intelligence가 답을 거절했다", true},
        {lm(LM::unsupportedCapability), "Apple Intelligence가 이 요청 형식을 처리하지 못했다", false},
        {lm(LM::unsupportedTranscriptContent), "Apple Intelligence가 이 요청 형식을 처리하지 못했다", false},
        {lm(LM::unsupportedGenerationGuide), "Apple Intelligence가 이 요청 형식을 처리하지 못했다", false},
        {lm(LM::unsupportedLanguageOrLocale), "Apple Intelligence가 이 언어를 지원하지 않는다", false},
        {lm(LM::timeout), "Apple Intelligence가 제때 답하지 않았다", false},
        {lm(LM::other), "Apple Intelligence가 답하지 못했다", false},
        {ge(GE::exceededContextWindowSize), "입력이 Apple Intelligence의 문맥보다 길다", false},
        {ge(GE::assetsUnavailable), "Apple Intelligence 모델을 아직 쓸 수 없다", false},
        {ge(GE::guardrailViolation), "Apple Intelligence가 안전 기준 때문에 답하지 않았다", true},
        {ge(GE::unsupportedLanguageOrLocale), "Apple Intelligence가 이 언어를 지원하지 않는다", false},
        {ge(GE::rateLimited), "Apple Intelligence 요청이 너무 잦다 — 잠시 뒤 다시", false},
        {ge(GE::refusal), "Apple Intelligence가 답을 거절했다", true},
        {ge(GE::unsupportedGuide), "Apple Intelligence가 답하지 못했다", false},
        {ge(GE::decodingFailure), "Apple Intelligence가 답하지 못했다", false},
        {ge(GE::concurrentRequests), "Apple Intelligence가 답하지 못했다", false},
    };
    for (const auto& c : cases) {
        // mapError returns an exception pointer, so it is rethrown inside failure() to get at the
        // QuarnError it holds.
        auto mapped = failure([&] { std::rethrow_exception(AppleTextEngine::mapError(c.error)); });
        EXPECT_EQ(mapped.message, c.message);
        EXPECT_EQ(mapped.isRefusal, c.refusal) << c.message;

        // Both operations report the model's failure through the same table.
        auto run = scripted({ScriptedBackend::Turn{{"앞"}, c.error, false}});
        auto streamed = streamAll(run.engine, ask("q"));
        // Text that arrived before the failure has already gone out and is not taken back, and no
        // done event follows it.
        EXPECT_EQ(streamed.events, std::vector<TextEvent>{TextEvent::delta("앞")});
        EXPECT_EQ(streamed.error, c.message);
        EXPECT_EQ(streamed.refusal, c.refusal);
        auto generated = failure([&] { run.engine.generate(ask("q"), noteSchema()); });
        // Compares the whole error, so generate must agree with the mapping on more than the
        // message.
        EXPECT_EQ(generated, mapped);
    }
}

// Comparing exception pointers checks identity: the very same exception object must come back, not
// a copy or a wrapper. This keeps a refusal flag already set on a QuarnError and lets callers
// still recognise a cancellation by its type.
TEST(AppleTextEngine, OtherErrorsPassUnchanged) {
    auto quarn = std::make_exception_ptr(QuarnError("그대로", true));
    EXPECT_EQ(AppleTextEngine::mapError(quarn), quarn);
    auto cancelled = std::make_exception_ptr(CancellationError());
    EXPECT_EQ(AppleTextEngine::mapError(cancelled), cancelled);
    auto other = std::make_exception_ptr(std::runtime_error("x"));
    EXPECT_EQ(AppleTextEngine::mapError(other), other);
}

// Partials receive each raw snapshot, including JSON that is not complete yet, so a consumer must
// tolerate unfinished text. Only the last snapshot is turned into the returned value.
TEST(AppleTextEngine, GenerateConformsTheLastSnapshot) {
    auto run = scripted({ScriptedBackend::Turn{
        {"{\"title\":\"", "{\"title\":\"메모\"", "{\"title\":\"메모\",\"count\":2}"}, nullptr, false}});
    std::vector<std::string> partials;
    auto [value, usage] = run.engine.generate(
        ask("q"), noteSchema(), [&](const std::string& json) { partials.push_back(json); },
        CancelToken::current());
    EXPECT_EQ(value, JSONValue::object({{"title", "메모"}, {"count", 2}}));
    EXPECT_EQ(partials.size(), 3u);
    EXPECT_EQ(partials.back(), "{\"title\":\"메모\",\"count\":2}");
    ASSERT_TRUE(usage.firstTokenSeconds);
    ASSERT_TRUE(usage.charsPerSecond);
    double characters = static_cast<double>(Unicode::graphemeCount(partials.back()));
    // The duration counts as at least 0.01 seconds, so a very fast answer cannot produce an
    // enormous rate: 20 characters in 0.001 seconds would give 2000 per second, not 20000.
    EXPECT_DOUBLE_EQ(*usage.charsPerSecond, characters / std::max(usage.totalSeconds, 0.01));
    EXPECT_LE(*usage.charsPerSecond, characters / 0.01);
    EXPECT_FALSE(usage.tokensPerSecond);
}

TEST(AppleTextEngine, UnreadableStructuredAnswersFailWithoutRetry) {
    // No snapshot at all, JSON that breaks off, and prose in front of valid JSON. The last shows
    // that the engine does not search the answer for an object.
    const std::vector<std::vector<std::string>> answers{{}, {"{\"title\":"}, {"답: {\"title\":\"a\"}"}};
    for (const auto& snapshots : answers) {
        auto run = scripted({ScriptedBackend::Turn{snapshots, nullptr, false}});
        auto error = failure([&] { run.engine.generate(ask("q"), noteSchema()); });
        EXPECT_EQ(error, QuarnError("Apple Intelligence의 답을 읽지 못했다"));
        // One recorded call proves that the engine did not ask the model again after the
        // unreadable answer.
        EXPECT_EQ(run.backend->calls().size(), 1u);
    }
}

TEST(AppleTextEngine, SchemaThatCannotBeOneIsThrownUnchanged) {
    auto run = scripted({});
    // A choice without options cannot become a valid schema. The error keeps its own type instead
    // of turning into a QuarnError, and it arises before a session is opened, so the script needs
    // no turns.
    auto schema = OutputSchema::object("Bad", {OutputSchema::Property("pick", OutputSchema::choice({}))});
    EXPECT_THROW(run.engine.generate(ask("q"), schema), GenerationSchemaError);
    EXPECT_EQ(run.backend->sessionCount(), 0u);
}

TEST(AppleTextEngine, CancellationStopsTheModel) {
    // The last field is set so that the turn ends through cancellation and not by running out of
    // snapshots.
    auto run = scripted({ScriptedBackend::Turn{{"첫"}, nullptr, true}});
    CancelToken token;
    std::vector<TextEvent> events;
    EXPECT_THROW(run.engine.stream(
                     ask("q"),
                     [&](const TextEvent& event) {
                         events.push_back(event);
                         // Cancelling from inside the callback lets the first delta through and
                         // nothing after it, not even a done event.
                         token.cancel();
                     },
                     token),
                 CancellationError);
    EXPECT_EQ(events, std::vector<TextEvent>{TextEvent::delta("첫")});

    // A fresh token is needed because the first one is already cancelled and would stop generate
    // before its callback ran.
    CancelToken second;
    EXPECT_THROW(run.engine.generate(
                     ask("q"), noteSchema(), [&](const std::string&) { second.cancel(); }, second),
                 CancellationError);
    auto calls = run.backend->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The backend must see the cancellation as well; throwing to the caller alone would leave the
    // model working.
    EXPECT_TRUE(calls[0].cancelled);
    EXPECT_TRUE(calls[1].cancelled);
}

TEST(AppleTextEngine, ConsumerErrorsPassThrough) {
    auto run = scripted({ScriptedBackend::growing({"a", "b"})});
    // A local type unrelated to std::exception, so it arrives as Stop only if the engine neither
    // maps nor swallows what the consumer throws.
    struct Stop {};
    EXPECT_THROW(run.engine.stream(
                     ask("q"), [](const TextEvent&) { throw Stop(); }, CancelToken::current()),
                 Stop);
}

} // namespace

namespace {

// Characters must split text exactly as Unicode does, including for empty text, CR LF pairs,
// joined emoji, flags and invalid UTF-8 bytes. If the two disagreed, lengths and cut positions
// would no longer match.
TEST(Characters, CountAndEndsAgreeWithGraphemeCount) {
    const std::string texts[] = {"",
                                 "abc",
                                 "a\r\nb\n\r",
                                 "안녕하세요",
                                 "e\xCC\x81x",
                                 "👍🏽👨‍👩‍👧",
                                 "bad \xff\xfe bytes",
                                 "🇰🇷🇯🇵"};
    for (const auto& text : texts) {
        EXPECT_EQ(Characters::count(text), Unicode::graphemeCount(text)) << text;
        auto ends = Characters::ends(text);
        EXPECT_EQ(ends.size(), Unicode::graphemeCount(text)) << text;
        // Empty text has no ends, and calling back() on an empty vector is undefined.
        if (!ends.empty()) {
            EXPECT_EQ(ends.back(), text.size()) << text;
        }
    }
    // Ends are byte offsets just past each character: a ends at 1, the CR LF pair is one character
    // ending at 3, and the three-byte syllable ends at 6.
    EXPECT_EQ(Characters::ends("a\r\n안"), (std::vector<size_t>{1, 3, 6}));
}

} // namespace
