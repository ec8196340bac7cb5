#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Engines/AnswerText.h"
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

// An empty result would otherwise be saved or spoken as a finished one: an answer is refused unless it holds
// content (AnswerText), and a placeholder is no answer either.
TEST(TextEngine, RespondRefusesAnAnswerWithNothingInIt) {
    const std::vector<std::vector<std::string>> blank{{},
                                                      {""},
                                                      {" ", "\n\t "},
                                                      {"\u3000", "\u00A0\r\n"},
                                                      {"\u200B\uFEFF"},
                                                      {"\u3164\u3164", "\u2060\u00AD"},
                                                      {"<think>", "생각</think>", "\n"},
                                                      {"\x1b[2J", "\x1b[H"},
                                                      {"...", "•"},
                                                      {"nu", "ll"},
                                                      {"해당 ", "없음"},
                                                      {"\uFFFD\uFFFD", "\uFFFD\uFFFD"},
                                                      {"^", "^"},
                                                      {"<br>", "<br>"},
                                                      {"<|im_", "end|>"},
                                                      {"생각한다\n</", "think>"},
                                                      {"Translation", ":"}};
    for (const auto& pieces : blank) {
        FakeEngine engine({FakeEngine::answer(pieces, Usage{.totalSeconds = 1})});
        try {
            engine.respond(prompt("q"));
            ADD_FAILURE() << "no error for " << testing::PrintToString(pieces);
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, "Fake engine의 답이 비어 있어요 — 다시 해 보세요");
        }
    }
    // Only tool calls and no text is no answer either.
    FakeEngine::Turn turn;
    turn.events = {TextEvent::toolCalls({ToolCall{"f", JSONValue::object({})}}), TextEvent::done(Usage{})};
    FakeEngine tools({turn});
    EXPECT_THROW(tools.respond(prompt("q")), QuarnError);

    for (const std::string text : {" 가 ", "네.", "👍", "| 월 | 9시 |"}) {
        FakeEngine engine({FakeEngine::answer({text}, Usage{.totalSeconds = 1})});
        EXPECT_EQ(engine.respond(prompt("q")).first, text);
    }
}

// An answer is judged as what the request asks for: where a question is put, numbers, times, dates, amounts
// and codes alone answer it; where a sentence is promised, they fail as a missing sentence, and only an
// answer that holds nothing is said to be empty.
TEST(TextEngine, RespondJudgesAnAnswerAsWhatWasAsked) {
    const std::string empty = "Fake engine의 답이 비어 있어요 — 다시 해 보세요";
    const std::string noSentence = "Fake engine의 답에 문장이 없어요 — 다시 해 보세요";
    using Asked = AnswerText::Asked;
    struct Case {
        std::vector<std::string> pieces;
        Asked asked;
        std::string failure; // empty: accepted as it came
    };
    const Case cases[] = {
        {{"2847", "2000"}, Asked::answer, ""},
        {{"0"}, Asked::answer, ""},
        {{"08:00", "~22:00"}, Asked::answer, ""},
        {{"2026-10-19"}, Asked::answer, ""},
        {{"생각한다.\n</think>\n", "28,472,000"}, Asked::answer, ""},
        {{"합계는 28,472,000원입니다."}, Asked::answer, ""},
        {{"2847", "2000"}, Asked::sentence, noSentence},
        {{"0"}, Asked::sentence, noSentence},
        {{"08:00~22:00"}, Asked::sentence, noSentence},
        // Nothing is nothing, whatever was asked.
        {{" \u3000\n"}, Asked::answer, empty},
        {{"\uFFFD\uFFFD"}, Asked::answer, empty},
        {{"없음"}, Asked::answer, empty},
        {{"합계:"}, Asked::answer, empty},
        {{"<think>", "28472000</think>"}, Asked::answer, empty},
        {{" \u3000\n"}, Asked::sentence, empty},
    };
    for (const auto& c : cases) {
        const std::string name =
            testing::PrintToString(c.pieces) + (c.asked == Asked::answer ? " answer" : "");
        auto request = prompt("q");
        request.asked = c.asked;
        FakeEngine engine({FakeEngine::answer(c.pieces, Usage{.totalSeconds = 1})});
        try {
            const std::string text = engine.respond(request).first;
            EXPECT_EQ(c.failure, "") << name;
            EXPECT_TRUE(AnswerText::isWhole(text, c.asked)) << name;
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, c.failure) << name;
        }
    }
    // A model offered tools answers the question the same way.
    auto request = prompt("9월 매출 합계는?");
    request.asked = Asked::answer;
    FakeEngine engine({FakeEngine::answer({"1250000"})});
    EXPECT_EQ(engine.respondOrCall(request, {}).text, "1250000");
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
        {{controls + "가", "\t나\r\n다"}, "가\t나\r\n다"},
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
            EXPECT_EQ(error.message, "Fake engine의 답이 비어 있어요 — 다시 해 보세요");
        }
        for (const auto& partial : partials) {
            for (unsigned char byte : partial)
                EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r')
                    << testing::PrintToString(partial);
            EXPECT_EQ(partial.find("\xC2\x85"), std::string::npos);
        }
    }
}

// A structured answer is held to the same rule: its texts are cleaned, and a member or element that
// promises content and comes back without it, or with a placeholder, fails the call, naming where. A text
// whose form allows nothing keeps a placeholder and loses a text without content.
TEST(TextEngine, GenerateRefusesATextMemberWithoutContentAndNamesIt) {
    const auto item = OutputSchema::object(
        "Item", {{"reply", OutputSchema::text()},
                 {"note", OutputSchema::text(OutputSchema::Empty::allowed)},
                 {"tags", OutputSchema::array(OutputSchema::text())},
                 OutputSchema::Property("extra", OutputSchema::text(), std::nullopt, true)});
    const auto schema = OutputSchema::object("Batch", {{"items", OutputSchema::array(item)}});
    struct Case {
        const char* answer;
        const char* blank; // nullptr: accepted
        // Numbers alone where a sentence is promised: no sentence, not empty.
        bool wordless = false;
    };
    const Case cases[] = {
        {R"({"items":[{"reply":"좋아요","note":"","tags":["a"]}]})", nullptr},
        {R"({"items":[{"reply":"좋아요","note":" ","tags":[]}]})", nullptr},
        {R"({"items":[{"reply":"  　 ","note":"x","tags":[]}]})", "items[0].reply"},
        {R"({"items":[{"reply":"\u0000\u001b\u0007","tags":[]}]})", "items[0].reply"},
        {R"({"items":[{"reply":"a"},{"note":"b"}]})", "items[1].reply"},
        {R"({"items":[{"reply":"a","tags":["x"," "]}]})", "items[0].tags[1]"},
        {R"({"items":[{"reply":"\u3164\u3164\u2060"}]})", "items[0].reply"},
        {R"({"items":[{"reply":"null"}]})", "items[0].reply"},
        {R"({"items":[{"reply":"<think>x</think>"}]})", "items[0].reply"},
        {R"({"items":[{"reply":"a","tags":["N/A"]}]})", "items[0].tags[0]"},
        {R"({"items":[{"reply":"👍","note":"없음","tags":["2건"]}]})", nullptr},
        {R"({"items":[{"reply":"네","tags":["0"]}]})", "items[0].tags[0]", true},
        {R"({"items":[{"reply":"28,472,000","tags":[]}]})", "items[0].reply", true},
        {R"({"items":[{"reply":"\ufffd\ufffd\ufffd"}]})", "items[0].reply"},
        {R"({"items":[{"reply":"<|im_end|>"}]})", "items[0].reply"},
        {R"({"items":[{"reply":"complaint:"}]})", "items[0].reply"},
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
            EXPECT_FALSE(c.wordless) << c.answer;
            // The presenter reads what happened; the field's path is the log's.
            EXPECT_EQ(error.message, "Fake engine의 답이 비어 있어요 — 다시 해 보세요");
            EXPECT_EQ(error.detail, std::string("비어 있는 항목: ") + c.blank);
        } catch (const QuarnError& error) {
            ASSERT_NE(c.blank, nullptr) << c.answer << ": " << error.message;
            EXPECT_TRUE(c.wordless) << c.answer << ": " << error.message;
            EXPECT_EQ(error.message, "Fake engine의 답에 문장이 없어요 — 다시 해 보세요");
            EXPECT_EQ(error.detail, std::string("문장이 없는 항목: ") + c.blank);
        }
    }
    FakeEngine engine({FakeEngine::answer(
        {R"({"items":[{"reply":"\ufeff\u001b[1m좋\u0000아요\u0085","note":"\u3164\u3164"},{"reply":"네","note":"없음"}]})"})});
    auto [value, usage] = engine.generate(prompt("q"), schema);
    const JSONValue* first = value.get("items")->at(0);
    EXPECT_EQ(first->get("reply")->text(), "좋아요");
    EXPECT_EQ(first->get("note")->text(), "");
    EXPECT_EQ(value.get("items")->at(1)->get("note")->text(), "없음");
}

// A form that flags its empty fields takes an answer with some of them empty, but an answer in which
// nothing says anything is an empty answer, whatever the form allows.
TEST(TextEngine, GenerateRefusesAnAnswerInWhichNothingSaysAnything) {
    const auto blanked = OutputSchema::Empty::blanked;
    const auto note = OutputSchema::object(
        "Note", {{"name", OutputSchema::text(blanked)},
                 {"purpose", OutputSchema::choice({"예약", "기타"}, blanked)},
                 {"urgent", OutputSchema::boolean()},
                 OutputSchema::Property("cost", OutputSchema::integer(), std::nullopt, true),
                 {"tags", OutputSchema::array(OutputSchema::text(OutputSchema::Empty::allowed))}});
    struct Case {
        const char* answer;
        bool empty;
    };
    const Case cases[] = {
        {R"({"name":"\u3164\u3164","purpose":"","urgent":true,"tags":["없음"]})", true},
        {R"({"name":"N/A","purpose":"null","urgent":false})", true},
        {R"({"name":"","purpose":"기타","urgent":false})", false},
        {R"({"name":"","purpose":"","cost":0})", false},
        {R"({"name":"정수빈","purpose":"","tags":[]})", false},
    };
    for (const auto& c : cases) {
        FakeEngine engine({FakeEngine::answer({c.answer})});
        try {
            engine.generate(prompt("q"), note);
            EXPECT_FALSE(c.empty) << c.answer;
        } catch (const EmptyAnswerError& error) {
            EXPECT_TRUE(c.empty) << c.answer << ": " << error.message;
            EXPECT_EQ(error.message, "Fake engine의 답이 비어 있어요 — 다시 해 보세요");
        }
    }
    // A list with nothing in it holds no text to judge.
    FakeEngine engine({FakeEngine::answer({R"({"items":[]})"})});
    EXPECT_NO_THROW(engine.generate(
        prompt("q"), OutputSchema::object("L", {{"items", OutputSchema::array(OutputSchema::text())}})));
}

// A text member given another type is refused naming it; no value is made text. Numbers, truth values and
// lists keep their lenient readings.
TEST(TextEngine, GenerateRefusesATextMemberOfAnotherType) {
    const auto schema = OutputSchema::object(
        "Reply", {{"reply", OutputSchema::text()},
                  {"purpose", OutputSchema::choice({"예약", "기타"}, OutputSchema::Empty::allowed)},
                  {"items", OutputSchema::array(OutputSchema::text(OutputSchema::Empty::allowed))},
                  OutputSchema::Property("count", OutputSchema::integer(), std::nullopt, true),
                  OutputSchema::Property("urgent", OutputSchema::boolean(), std::nullopt, true)});
    struct Case {
        const char* answer;
        const char* problem; // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"reply":123})", "reply: 글이어야 한다 (숫자다)"},
        {R"({"reply":{"text":"감사합니다"}})", "reply: 글이어야 한다 (객체다)"},
        {R"({"reply":["감사합니다"]})", "reply: 글이어야 한다 (배열이다)"},
        {R"({"reply":true})", "reply: 글이어야 한다 (참/거짓이다)"},
        {R"({"reply":"네","purpose":7})", "purpose: 글이어야 한다 (숫자다)"},
        {R"({"reply":"네","items":[0,1]})", "items[0]: 글이어야 한다 (숫자다)"},
        {R"({"reply":"네","items":"하나","count":"3,000","urgent":"예"})", nullptr},
    };
    for (const auto& c : cases) {
        FakeEngine engine({FakeEngine::answer({c.answer})});
        try {
            auto [value, usage] = engine.generate(prompt("q"), schema);
            EXPECT_EQ(c.problem, nullptr) << c.answer;
            EXPECT_EQ(value.get("count")->intValue(), 3000);
            EXPECT_EQ(value.get("items")->at(0)->text(), "하나");
        } catch (const QuarnError& error) {
            ASSERT_NE(c.problem, nullptr) << c.answer << ": " << error.message;
            EXPECT_EQ(error.message, "Fake engine의 답이 양식과 달라요 — 다시 해 보세요");
            EXPECT_EQ(error.detail, std::string("양식과 다른 항목: ") + c.problem);
        }
    }
}

// An answer counts once it is finished: one cut at the token limit, or a stream that ends without its done
// event, fails however it reads so far, unless the model's turn ended before (what came after its end
// marker is no part of the answer anyway).
TEST(TextEngine, RespondRefusesAnAnswerThatNeverEnded) {
    const std::string cut = "Fake engine의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요";
    const Usage length{.totalSeconds = 1, .doneReason = "length"};
    struct Case {
        const char* name;
        std::vector<TextEvent> events;
        std::string text; // empty: refused as cut
    };
    const Case cases[] = {
        {"cut at the token limit",
         {TextEvent::delta("화요일부터는 평소처럼 문을"), TextEvent::done(length)},
         ""},
        {"no done event", {TextEvent::delta("화요일부터는 평소처럼 문을")}, ""},
        {"stopped",
         {TextEvent::delta("문을 엽니다."), TextEvent::done(Usage{.doneReason = "stop"})},
         "문을 엽니다."},
        {"a run-on turn to the limit",
         {TextEvent::delta("문을 엽니다.<|im_end|>\n<|im_start|>user\n"), TextEvent::delta("다음"),
          TextEvent::done(length)},
         "문을 엽니다."},
        {"a turn that ended and a stream that did not",
         {TextEvent::delta("문을 엽니다.<end_of_turn>")},
         "문을 엽니다."},
    };
    for (const auto& c : cases) {
        FakeEngine::Turn turn;
        turn.events = c.events;
        FakeEngine engine({turn});
        try {
            EXPECT_EQ(engine.respond(prompt("q")).first, c.text) << c.name;
        } catch (const QuarnError& error) {
            EXPECT_EQ(c.text, "") << c.name << ": " << error.message;
            EXPECT_EQ(error.message, cut) << c.name;
        }
    }
}

TEST(TextEngine, RespondRefusesAnAnswerThatRepeatsItself) {
    std::vector<std::string> pieces;
    for (int index = 0; index < 40; ++index)
        pieces.push_back("네. ");
    FakeEngine engine({FakeEngine::answer(pieces, Usage{.totalSeconds = 1})});
    try {
        engine.respond(prompt("q"));
        FAIL() << "no error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "Fake engine의 답이 같은 말을 되풀이해요 — 다시 해 보세요");
    }
}

// A model offered tools answers with calls or with text: the text beside calls is only cleaned, a text
// answer is held to the rule of a whole answer, and either must end.
TEST(TextEngine, RespondOrCallJudgesOnlyATextAnswer) {
    const ToolCall call{"ledger", JSONValue::object({{"month", "2026-09"}})};
    FakeEngine::Turn calls;
    calls.events = {TextEvent::delta("<|im_end|>"), TextEvent::toolCalls({call}), TextEvent::done(Usage{})};
    FakeEngine::Turn blank;
    blank.events = {TextEvent::delta("\uFFFD"), TextEvent::done(Usage{})};
    FakeEngine::Turn cut;
    cut.events = {TextEvent::toolCalls({call}), TextEvent::done(Usage{.doneReason = "length"})};
    FakeEngine engine({calls, FakeEngine::answer({"9월 합계는 3건입니다."}), blank, cut});
    std::vector<std::string> partials;
    const auto first =
        engine.respondOrCall(prompt("q"), [&](const std::string& soFar) { partials.push_back(soFar); });
    EXPECT_EQ(first.text, "");
    EXPECT_EQ(first.calls, std::vector<ToolCall>{call});
    EXPECT_EQ(engine.respondOrCall(prompt("q"), {}).text, "9월 합계는 3건입니다.");
    EXPECT_THROW(engine.respondOrCall(prompt("q"), {}), EmptyAnswerError);
    EXPECT_THROW(engine.respondOrCall(prompt("q"), {}), QuarnError);
    EXPECT_EQ(partials, std::vector<std::string>{""});
}

// The structured answer is held to the same rule: one cut at the token limit fails, a text that repeats
// itself fails naming it, a choice is its list's value in whatever normal form it came and nothing else, and
// an integer is whole and not below its minimum.
TEST(TextEngine, GenerateRefusesACutLoopingOrOutOfRangeAnswer) {
    const auto schema = OutputSchema::object(
        "Review", {{"reply", OutputSchema::text()},
                   {"sentiment", OutputSchema::choice({"긍정", "중립", "부정"})},
                   OutputSchema::Property("people", OutputSchema::integer(0), std::nullopt, true),
                   OutputSchema::Property("note", OutputSchema::text(OutputSchema::Empty::blanked),
                                          std::nullopt, true)});
    std::string loop;
    for (int index = 0; index < 30; ++index)
        loop += "감사합니다. ";
    struct Case {
        const char* name;
        std::string answer;
        Usage usage;
        const char* error;  // nullptr: accepted
        const char* detail; // for the log and the tools, never the presenter
    };
    const Case cases[] = {
        {"whole", R"({"reply":"고맙습니다","sentiment":"긍정","people":2})", {}, nullptr, nullptr},
        {"a choice in NFD",
         "{\"reply\":\"네\",\"sentiment\":\"\u1100\u1173\u11BC\u110C\u1165\u11BC\"}",
         {},
         nullptr,
         nullptr},
        {"a choice with space around it", R"({"reply":"네","sentiment":" 부정 "})", {}, nullptr, nullptr},
        {"cut", R"({"reply":"고맙습니다","sentiment":"긍정"})", Usage{.doneReason = "length"},
         "Fake engine의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요", ""},
        {"a looping reply",
         R"({"reply":")" + loop + R"(","sentiment":"긍정"})",
         {},
         "Fake engine의 답이 같은 말을 되풀이해요 — 다시 해 보세요",
         "되풀이한 항목: reply"},
        {"a looping note the form flags",
         R"({"reply":"네","sentiment":"긍정","note":")" + loop + R"("})",
         {},
         "Fake engine의 답이 같은 말을 되풀이해요 — 다시 해 보세요",
         "되풀이한 항목: note"},
        {"a choice outside its list",
         R"({"reply":"네","sentiment":"negative"})",
         {},
         "Fake engine의 답이 양식과 달라요 — 다시 해 보세요",
         "양식과 다른 항목: sentiment: 긍정, 중립, 부정 중 하나여야 한다 (negative)"},
        {"a count below zero",
         R"({"reply":"네","sentiment":"긍정","people":-1})",
         {},
         "Fake engine의 답이 양식과 달라요 — 다시 해 보세요",
         "양식과 다른 항목: people: 0 이상이어야 한다 (-1)"},
        {"a count not whole",
         R"({"reply":"네","sentiment":"긍정","people":2.5})",
         {},
         "Fake engine의 답이 양식과 달라요 — 다시 해 보세요",
         "양식과 다른 항목: people: 정수여야 한다 (2.5)"},
        {"a count as text",
         R"({"reply":"네","sentiment":"긍정","people":"2.5"})",
         {},
         "Fake engine의 답이 양식과 달라요 — 다시 해 보세요",
         "양식과 다른 항목: people: 정수여야 한다 (2.5)"},
    };
    for (const auto& c : cases) {
        FakeEngine engine({FakeEngine::answer({c.answer}, c.usage)});
        try {
            auto [value, usage] = engine.generate(prompt("q"), schema);
            EXPECT_EQ(c.error, nullptr) << c.name;
            const std::string sentiment = value.get("sentiment")->text();
            EXPECT_TRUE(sentiment == "긍정" || sentiment == "부정") << c.name << ": " << sentiment;
        } catch (const QuarnError& error) {
            ASSERT_NE(c.error, nullptr) << c.name << ": " << error.message;
            EXPECT_EQ(error.message, c.error) << c.name;
            EXPECT_EQ(error.detail, c.detail) << c.name;
        }
    }
    FakeEngine engine(
        {FakeEngine::answer({"{\"reply\":\"네\",\"sentiment\":\"\u1107\u116E\u110C\u1165\u11BC\"}"})});
    EXPECT_EQ(engine.generate(prompt("q"), schema).first.get("sentiment")->text(), "부정");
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
    FakeEngine engine(
        {FakeEngine::answer({R"({"a": "첫째", )", R"("x": true})"}, Usage{.totalSeconds = 0.5})});
    auto schema = OutputSchema::object("Item", {{"a", OutputSchema::text()}, {"b", OutputSchema::integer()}});
    const TextEngine& base = engine;
    auto [value, usage] = base.generate(prompt("q"), schema);
    EXPECT_EQ(value, JSONValue::object({{"a", "첫째"}, {"b", nullptr}}));
    EXPECT_EQ(usage.totalSeconds, 0.5);

    std::vector<std::string> partials;
    engine.generate(
        prompt("q"), schema, [&](const std::string& text) { partials.push_back(text); }, CancelToken());
    EXPECT_EQ(partials, (std::vector<std::string>{R"({"a": "첫째", )", R"({"a": "첫째", "x": true})"}));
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
