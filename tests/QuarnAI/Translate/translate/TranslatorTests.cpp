/*
 * Checks how Translator chooses a route, what it sends and how it fits an answer back to the
 * texts. A backend with the language installed translates on the device; another status or a
 * failed session passes the work to the text engine, and without an engine the call throws. On the
 * model path blank texts are held back, modelRequest numbers the rest, and fittedAnswer insists on
 * one item for each text sent. The fake backend and engine record what reached them, so the tests
 * can also show that nothing was sent.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/QuarnError.h"
#include "common/FakeEngine.h"
#include "common/FakeTranslationBackend.h"

using namespace quarn;
using quarntest::FakeEngine;
using quarntest::FakeTranslationBackend;
using Status = TranslationBackend::Status;

namespace {

// Folds the outcome into one string, so that a single comparison covers the message, the detail
// and the case where nothing is thrown. An exception other than QuarnError passes through and
// fails the test.
std::string translateFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const QuarnError& error) {
        // The presenter's words, then what only the log and the tools show.
        return error.detail.empty() ? error.message : error.message + " | " + error.detail;
    }
    return "(nothing thrown)";
}

// Takes raw JSON text rather than a list of items, so a test can also script answers that break
// the schema.
FakeEngine answering(const std::string& json) {
    return FakeEngine({FakeEngine::answer({json})});
}

TEST(Translator, LanguageNames) {
    // The lookup is exact, including case: "zh-Hans" has a name, but "zh-hans" comes back
    // unchanged, as do the unknown "xx" and the empty code.
    const std::pair<const char*, const char*> cases[] = {
        {"zh-Hans", "중국어(간체)"}, {"ko", "한국어"}, {"en", "영어"},         {"th", "태국어"},
        {"uz", "우즈베크어"},        {"zh", "중국어"}, {"zh-hans", "zh-hans"}, {"", ""},
        {"pt", "포르투갈어"},        {"xx", "xx"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(Translator::languageName(code), name) << code;
    // Adding or dropping a language means changing this number too.
    EXPECT_EQ(Translator::names().size(), 20U);
}

TEST(Translator, Routes) {
    const std::pair<Status, TranslationRoute> cases[] = {
        {Status::installed, TranslationRoute::device},
        {Status::supported, TranslationRoute::needsDownload},
        {Status::unsupported, TranslationRoute::ai},
    };
    for (const auto& [status, route] : cases) {
        FakeTranslationBackend backend;
        backend.scriptedStatus = status;
        EXPECT_EQ(Translator::route("en", "ko", backend), route);
    }
    // With no backend passed, the default one decides, and it offers no device translation here.
    EXPECT_EQ(Translator::route("en"), TranslationRoute::ai);
    EXPECT_EQ(TranslationRoute(TranslationRoute::device).label(), "기기 번역");
    EXPECT_EQ(TranslationRoute(TranslationRoute::needsDownload).label(), "언어 받기 필요");
    EXPECT_EQ(TranslationRoute(TranslationRoute::ai).label(), "AI 번역 · 검수 필요");
}

TEST(Translator, OnDeviceKeepsBlankTextsWithoutSendingThem) {
    FakeTranslationBackend backend;
    backend.dictionary["사과"] = "apple";
    // Only the third text reaches the backend. The blank ones return with their exact whitespace
    // at their old positions, so callers can match results to inputs by index.
    auto result = Translator::translate({"", "  ", "사과", "\n\t"}, "en", nullptr, backend);
    EXPECT_EQ(result.route, TranslationRoute::device);
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.texts, (std::vector<std::string>{"", "  ", "apple", "\n\t"}));
    EXPECT_EQ(backend.sentTexts(), (std::vector<std::string>{"사과"}));
    EXPECT_EQ(backend.sessionCount(), 1U);

    // An empty list is a valid request: it needs no engine and gives an empty result instead of an
    // error.
    auto empty = Translator::translate({}, "en", nullptr, backend);
    EXPECT_EQ(empty.route, TranslationRoute::device);
    EXPECT_TRUE(empty.texts.empty());
}

TEST(Translator, OnDeviceFailureFallsBackToTheModel) {
    FakeTranslationBackend backend;
    backend.error = std::make_exception_ptr(std::runtime_error("session failed"));
    // The session is set to fail with two texts to translate. The model then answers with two
    // items, and since the count must match, the whole list went to it; no device output is mixed
    // into the result.
    backend.failAfter = 1;
    auto engine = answering(R"({"items":["one","two"]})");
    auto result = Translator::translate({"하나", "둘"}, "en", &engine, backend);
    EXPECT_EQ(result.route, TranslationRoute::ai);
    EXPECT_EQ(result.texts, (std::vector<std::string>{"one", "two"}));
    // The elapsed time varies from run to run, so only its sign is checked.
    EXPECT_GE(result.seconds, 0);
    EXPECT_EQ(engine.requests().size(), 1U);

    // translateOnDevice alone passes the session's error through.
    EXPECT_THROW(Translator::translateOnDevice({"하나", "둘"}, "en", "ko", backend), std::runtime_error);
    // Without an engine the failure becomes the "cannot" text.
    EXPECT_EQ(translateFailure([&] {
                  Translator::translate({"하나", "둘"}, "ja", nullptr, backend);
              }),
              "일본어 번역을 이 컴퓨터에서 할 수 없다");
}

TEST(Translator, NeedsDownloadGoesToTheModelOrFails) {
    FakeTranslationBackend backend;
    backend.scriptedStatus = Status::supported;
    auto engine = answering(R"({"items":["สวัสดี"]})");
    auto result = Translator::translate({"안녕"}, "th", &engine, backend);
    // route() reports needsDownload for this status, but translate() does not wait for a download:
    // it opens no session and records the route the texts really took.
    EXPECT_EQ(result.route, TranslationRoute::ai);
    EXPECT_EQ(result.texts, (std::vector<std::string>{"สวัสดี"}));
    EXPECT_EQ(backend.sessionCount(), 0U);
    EXPECT_EQ(translateFailure([&] { Translator::translate({"안녕"}, "th", nullptr, backend); }),
              "태국어 번역을 이 컴퓨터에서 할 수 없다");
    // A code without a name appears in the error as the code itself, following the fallback in
    // languageName.
    EXPECT_EQ(translateFailure([&] { Translator::translate({"안녕"}, "xx", nullptr, backend); }),
              "xx 번역을 이 컴퓨터에서 할 수 없다");
}

TEST(Translator, ThisSystemHasNoDeviceTranslator) {
    // These calls pass no backend, so they depend on the default one. Both translate without an
    // engine and translateOnDevice end in the same wording, with the target language named.
    EXPECT_EQ(translateFailure([] { Translator::translate({"안녕"}, "en", nullptr); }),
              "영어 번역을 이 컴퓨터에서 할 수 없다");
    EXPECT_EQ(translateFailure([] { Translator::translateOnDevice({"안녕"}, "vi", "ko"); }),
              "베트남어 번역을 이 컴퓨터에서 할 수 없다");
    auto engine = answering(R"({"items":["hello"]})");
    auto result = Translator::translate({"안녕"}, "en", &engine);
    EXPECT_EQ(result.route, TranslationRoute::ai);
    EXPECT_EQ(result.texts, (std::vector<std::string>{"hello"}));
}

TEST(Translator, ExactRequestAndSchema) {
    // The prompt is compared word for word, and TranslateOverHttp compares the same wording in the
    // HTTP body, so a change to it has to be made in both places.
    auto request = Translator::modelRequest({"사과", "배"}, "en");
    EXPECT_EQ(request.system, "너는 전문 번역가다. 뜻을 바꾸지 말고 자연스럽게 번역한다. 번역문만 쓴다.");
    ASSERT_EQ(request.messages.size(), 1U);
    EXPECT_EQ(
        request.messages[0],
        ChatMessage::user(
            "다음 한국어 문장들을 영어(en)로 번역하라. 번호 순서대로 items에 넣어라.\n\n1. 사과\n2. 배"));
    EXPECT_EQ(request.temperature, 0.1);
    // The request leaves the token limit unset, so a long list is not cut off by a number chosen
    // here.
    EXPECT_EQ(request.maxTokens, std::nullopt);
    EXPECT_TRUE(request.tools.empty());

    // With no texts, the instruction and its blank line remain and no number follows.
    EXPECT_EQ(Translator::modelRequest({}, "zh-Hans").messages[0].content,
              "다음 한국어 문장들을 중국어(간체)(zh-Hans)로 번역하라. 번호 순서대로 items에 넣어라.\n\n");
    // A line break inside a text is sent as it is. The text then covers two lines under number 1,
    // and the numbers, not the lines, mark where each text begins.
    EXPECT_EQ(Translator::modelRequest({"a\nb"}, "xx").messages[0].content,
              "다음 한국어 문장들을 xx(xx)로 번역하라. 번호 순서대로 items에 넣어라.\n\n1. a\nb");

    auto schema = Translator::modelSchema();
    // With false as its last argument, the property ends up in the required list of the schema
    // text below. The description sits beside the array's own type, not inside its items.
    EXPECT_EQ(schema,
              OutputSchema::object("Translation",
                                   {OutputSchema::Property("items", OutputSchema::array(OutputSchema::text()),
                                                           "입력과 같은 순서·같은 개수의 번역문", false)}));
    EXPECT_EQ(schema.jsonSchemaText(),
              R"({"type":"object","properties":{"items":{"type":"array","items":{"type":"string"},)"
              R"("description":"입력과 같은 순서·같은 개수의 번역문"}},"required":["items"]})");
}

TEST(Translator, TheEngineGetsThatRequest) {
    auto engine = answering(R"({"items":["apple","pear"]})");
    auto [texts, usage] = Translator::translateWithModel({"사과", "배"}, "en", engine);
    EXPECT_EQ(texts, (std::vector<std::string>{"apple", "pear"}));
    auto sent = engine.requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].messages, Translator::modelRequest({"사과", "배"}, "en").messages);
    EXPECT_EQ(sent[0].system, Translator::modelRequest({"사과", "배"}, "en").system);

    // Nothing to translate, or only blank texts: they stay as they are and the model is not asked.
    auto none = answering(R"({"items":[]})");
    auto [emptyTexts, emptyUsage] = Translator::translateWithModel({}, "en", none);
    EXPECT_TRUE(emptyTexts.empty());
    auto [blankTexts, blankUsage] = Translator::translateWithModel({" ", ""}, "en", none);
    EXPECT_EQ(blankTexts, (std::vector<std::string>{" ", ""}));
    EXPECT_TRUE(none.requests().empty());

    // Blank texts are not sent; every text sent comes back translated, in its place.
    auto some = answering(R"({"items":["apple","pear"]})");
    // The blank text is left out of the numbering, so the model sees "1. 사과" and "2. 배" and owes
    // two items, not three. They are then put back at indexes 0 and 2.
    auto [mixed, mixedUsage] = Translator::translateWithModel({"사과", "", "배"}, "en", some);
    EXPECT_EQ(mixed, (std::vector<std::string>{"apple", "", "pear"}));
    ASSERT_EQ(some.requests().size(), 1U);
    EXPECT_EQ(some.requests()[0].messages, Translator::modelRequest({"사과", "배"}, "en").messages);
}

TEST(Translator, AnswerFitting) {
    struct Case {
        const char* answer;
        size_t count;
        std::vector<std::string> expected; // empty when it fails
        // This pointer, not an empty expected list, marks a failing case: zero texts with zero
        // items succeeds and also expects an empty list.
        const char* failure = nullptr;
    };
    // A missing key, a string, an object, a bare array and an empty list for three texts all share
    // this failure. An empty list is accepted only in the case that asks for zero texts.
    const char* noList = "번역 답에 번역문이 없어요 — 다시 해 보세요 | 번역 답에 items 목록이 없다";
    const Case cases[] = {
        // A short list would leave texts untranslated as if they were done.
        {R"({"items":["a"]})",
         3,
         {},
         "번역 답에 문장 3개 중 1개만 왔어요 — 다시 해 보세요 | 번역 답의 items가 3개 중 1개뿐이다"},
        // One more means a text was split or added: which translation belongs to which text is unknown.
        {R"({"items":["a","b","c","d"]})",
         3,
         {},
         "번역 답의 문장 수가 맞지 않아요(3개에 4개) — 다시 해 보세요 | 번역 답의 items가 3개여야 하는데 "
         "4개다"},
        {R"({"items":["a","b"],"extra":1})", 2, {"a", "b"}},
        {R"({"items":[]})", 0, {}},
        {R"({"items":[]})", 3, {}, noList},
        {R"({"items":"a"})", 3, {}, noList},
        {R"({"items":{"1":"a"}})", 3, {}, noList},
        {R"({"other":["a"]})", 3, {}, noList},
        {R"(["a","b","c"])", 3, {}, noList},
        {R"("a")", 1, {}, noList},
    };
    for (const auto& c : cases) {
        // The answers are all well-formed JSON, so parse yields a value and the test is about
        // shape and count alone.
        auto answer = *JSONValue::parse(c.answer);
        if (c.failure) {
            EXPECT_EQ(translateFailure([&] { Translator::fittedAnswer(answer, c.count); }), c.failure)
                << c.answer;
        } else {
            EXPECT_EQ(Translator::fittedAnswer(answer, c.count), c.expected) << c.answer;
        }
    }
}

TEST(Translator, AMalformedModelAnswerIsAnError) {
    // These answers go through translate as a whole, which shows that the error about the missing
    // list reaches the caller with both message and detail intact.
    for (const char* answer : {R"({})", R"({"items":7})", R"({"translation":"hello"})"}) {
        auto engine = answering(answer);
        EXPECT_EQ(translateFailure([&] {
                      Translator::translate({"안녕", "잘가"}, "en", &engine);
                  }),
                  "번역 답에 번역문이 없어요 — 다시 해 보세요 | 번역 답에 items 목록이 없다")
            << answer;
    }
    // A short list or a blank item would leave a text untranslated as if it were done.
    auto shorter = answering(R"({"items":["hi"]})");
    EXPECT_EQ(translateFailure([&] {
                  Translator::translate({"안녕", "잘가"}, "en", &shorter);
              }),
              "번역 답에 문장 2개 중 1개만 왔어요 — 다시 해 보세요 | 번역 답의 items가 2개 중 1개뿐이다");
    // Blank means more than whitespace: U+3164, the Hangul filler, draws nothing yet counts as a
    // letter in Unicode, and "N/A" and null are refused as well. The count of two is right each
    // time, so only the content check can catch these. The error names the item by its index from
    // zero.
    for (const char* empty : {R"({"items":["hi"," \u3000"]})", R"({"items":["hi","\u3164\u3164"]})",
                              R"({"items":["hi","N/A"]})", R"({"items":["hi",null]})"}) {
        auto blank = answering(empty);
        EXPECT_EQ(translateFailure([&] {
                      Translator::translate({"안녕", "잘가"}, "en", &blank);
                  }),
                  "Fake engine의 답이 비어 있어요 — 다시 해 보세요 | 비어 있는 항목: items[1]")
            << empty;
    }
    // A number is no translation, nor is it made one.
    auto number = answering(R"({"items":["hi",2]})");
    // A wrong type gets a different message from a blank item, so the two causes can be told
    // apart.
    EXPECT_EQ(translateFailure([&] {
                  Translator::translate({"안녕", "잘가"}, "en", &number);
              }),
              "Fake engine의 답이 양식과 달라요 — 다시 해 보세요 | 양식과 다른 항목: items[1]: 글이어야 한다 "
              "(숫자다)");
}

TEST(TranslationResult, Coding) {
    TranslationResult result{"en", TranslationRoute::ai, {"a", "b"}, 1.5};
    auto json = nlohmann::json(result);
    EXPECT_EQ(json,
              nlohmann::json::parse(R"({"language":"en","route":"ai","texts":["a","b"],"seconds":1.5})"));
    EXPECT_EQ(json.get<TranslationResult>(), result);
    // A whole number is accepted for seconds, and so is an empty list of texts.
    auto device = nlohmann::json::parse(R"({"language":"ja","route":"device","texts":[],"seconds":0})");
    EXPECT_EQ(device.get<TranslationResult>().route, TranslationRoute::device);
    // Route names are matched exactly, so "Device" fails just as the unknown "cloud" does, and a
    // missing route is not filled in with a default.
    for (const char* bad : {R"({"language":"en","route":"Device","texts":[],"seconds":0})",
                            R"({"language":"en","route":"cloud","texts":[],"seconds":0})",
                            R"({"language":"en","texts":[],"seconds":0})"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<TranslationResult>(), std::exception) << bad;
    }
    EXPECT_EQ(nlohmann::json(TranslationRoute(TranslationRoute::needsDownload)), "needsDownload");
}

TEST(TranslationResult, EqualityAndHashing) {
    TranslationResult a{"en", TranslationRoute::ai, {"a"}, 0.0};
    // Only the sign of zero differs from the first result. The two compare equal, so their hashes
    // must match too.
    TranslationResult b{"en", TranslationRoute::ai, {"a"}, -0.0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    std::unordered_set<TranslationResult> results{
        a, b, TranslationResult{"en", TranslationRoute::device, {"a"}, 0}};
    // Three results go in, but the first two are equal and share one place; the third stays
    // because its route differs.
    EXPECT_EQ(results.size(), 2U);
    // An additional blank text still makes a different result.
    EXPECT_NE(a, (TranslationResult{"en", TranslationRoute::ai, {"a", ""}, 0}));
}

} // namespace
