/*
 * Pins the observable behaviour of the small value types that text engines exchange: requests,
 * chat messages, tool calls, usage figures and engine labels. Each test builds values directly and
 * compares them with literal results, so no engine or backend runs. Token estimates and usage
 * summaries are checked through tables of cases. The types with a JSON form are written out and
 * read back to equal values, and malformed input must throw. Equality and hashing matter
 * throughout, since most checks compare whole objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/ChatMessage.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/ToolCall.h"
#include "QuarnAI/Engines/Usage.h"

using namespace quarn;

namespace {

// Appends piece count times; a count of zero or less gives an empty string. The length in
// characters is count times that of piece, which the size limits below depend on.
std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index)
        text += piece;
    return text;
}

// Builds a request with one user message per entry of contents. Images go on the first message;
// when contents is empty an empty user message is added to hold them, so an image-only request has
// one message, not none.
TextRequest request(std::optional<std::string> system, std::vector<std::string> contents,
                    int imagesInFirst = 0) {
    TextRequest request;
    request.system = std::move(system);
    for (auto& content : contents)
        request.messages.push_back(ChatMessage::user(std::move(content)));
    if (imagesInFirst > 0) {
        if (request.messages.empty()) request.messages.push_back(ChatMessage::user(""));
        // The explicit length 4 makes each image exactly four bytes. The estimate cases depend on
        // how many images there are.
        request.messages[0].images.assign(imagesInFirst, std::string("\x89PNG", 4));
    }
    return request;
}

// The estimate counts characters as a reader sees them, not bytes, over the system text and the
// messages together.
TEST(TextRequest, EstimatedTokens) {
    struct Case {
        const char* what;
        TextRequest request;
        int64_t expected;
    };
    // The text figures fit characters times 5/8, rounded down after adding the parts: 17 gives
    // 10.625, so 10; 8961 gives 5600.6, so 5600; 8962 gives 5601.25, so 5601. Each image adds 800.
    // An e with a combining accent counts once, so 16 of them give 10, and absent and empty system
    // texts both add nothing.
    const Case cases[] = {
        {"empty", request(std::nullopt, {}), 0},
        {"two images, no text", request(std::nullopt, {}, 2), 1600},
        {"8 + 8 characters", request("abcdefgh", {"ijklmnop"}), 10},
        {"17 characters", request("abcdefgh", {"ijklmnopq"}), 10},
        {"Korean counts per syllable", request("안녕하세요", {"abcdefghijk"}), 10},
        {"8961 characters", request(std::nullopt, {repeated("가", 8961)}), 5600},
        {"8962 characters", request(std::nullopt, {repeated("가", 8962)}), 5601},
        {"combining marks are one character", request(std::nullopt, {repeated("e\xCC\x81", 16)}), 10},
        {"empty system text", request("", {}), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.request.estimatedTokens(), c.expected) << c.what;
}

// Sixteen letters alone estimate to 10 tokens. The tool spec, tool name and call arguments add
// hundreds of characters, so counting any of these long texts would make the two totals differ.
TEST(TextRequest, ToolsAndToolNamesAreNotCounted) {
    TextRequest plain = request(std::nullopt, {repeated("a", 16)});
    TextRequest withTools = plain;
    withTools.tools.push_back(ToolSpec{"lookup", repeated("설명", 100), OutputSchema::object("Args", {})});
    withTools.messages[0].toolName = repeated("x", 100);
    withTools.messages[0].toolCalls.push_back(ToolCall{repeated("y", 100), JSONValue(repeated("z", 100))});
    EXPECT_EQ(withTools.estimatedTokens(), plain.estimatedTokens());
}

TEST(TextRequest, FromPromptMakesOneUserMessage) {
    auto built = TextRequest::fromPrompt("sys", "질문", {"img1", "img2"}, 0.3, 200);
    ASSERT_EQ(built.messages.size(), 1u);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(built.messages[0],
              (ChatMessage{ChatMessage::Role::user, "질문", {"img1", "img2"}, {}, std::nullopt}));
    EXPECT_EQ(built.system, "sys");
    EXPECT_EQ(built.temperature, 0.3);
    EXPECT_EQ(built.maxTokens, 200);
    EXPECT_TRUE(built.tools.empty());
    EXPECT_TRUE(built.hasImages());
    EXPECT_FALSE(TextRequest::fromPrompt(std::nullopt, "q", {}, 0.7, std::nullopt).hasImages());
}

TEST(ChatMessage, RolesAndBuilders) {
    using Role = ChatMessage::Role;
    // Each role must survive the trip to its name and back. The lookup is case-sensitive and
    // returns nullopt for an unknown name instead of throwing.
    for (auto role : {Role::system, Role::user, Role::assistant, Role::tool}) {
        EXPECT_EQ(ChatMessage::roleNamed(ChatMessage::roleName(role)), role);
    }
    EXPECT_EQ(ChatMessage::roleName(Role::assistant), "assistant");
    EXPECT_EQ(ChatMessage::roleNamed("User"), std::nullopt);
    EXPECT_EQ(ChatMessage::roleNamed("function"), std::nullopt);

    auto answer = ChatMessage::assistant("네");
    EXPECT_EQ(answer.role, Role::assistant);
    EXPECT_TRUE(answer.images.empty() && answer.toolCalls.empty() && !answer.toolName);
    // The two equal assistant messages collapse into one entry, while the user message with the
    // same text stays because its role differs. This needs std::hash and equality on ChatMessage
    // to agree.
    std::unordered_set<ChatMessage> set{answer, ChatMessage::assistant("네"), ChatMessage::user("네")};
    EXPECT_EQ(set.size(), 2u);
}

// Parts appear in a fixed order: first response, speed, total time.
TEST(Usage, Summary) {
    struct Case {
        Usage usage;
        std::string expected;
    };
    // Absent parts are skipped. Speed prefers tokens and falls back to characters, rounded to a
    // whole number, so 35.4 gives 35 and 35.6 gives 36. Seconds keep one decimal when needed, so
    // 1.26 gives 1.3 and 12 stays 12; 125 seconds become 2 minutes 5 seconds.
    const Case cases[] = {
        {Usage{.totalSeconds = 3.2}, "3.2초"},
        {Usage{.firstTokenSeconds = 0.42, .totalSeconds = 3.2, .tokensPerSecond = 35.4},
         "첫 응답 0.4초 · 35 토큰/초 · 3.2초"},
        {Usage{.totalSeconds = 3.2, .tokensPerSecond = 35.6, .charsPerSecond = 80}, "36 토큰/초 · 3.2초"},
        {Usage{.totalSeconds = 12, .charsPerSecond = 80.4}, "80 글자/초 · 12초"},
        {Usage{.firstTokenSeconds = 1.26, .totalSeconds = 125}, "첫 응답 1.3초 · 2분 5초"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.usage.summary(), c.expected);
}

TEST(Usage, JSONLeavesOutAbsentFields) {
    EXPECT_EQ(nlohmann::json(Usage{.totalSeconds = 3.2}).dump(), R"({"totalSeconds":3.2})");
    // Initialised by position, so reordering the fields of Usage changes what these numbers mean,
    // here and in the hash check below.
    Usage full{0.5, 3.0, 1.5, 120, 42, 35.5, 900.25, 80.0, "length"};
    EXPECT_EQ(nlohmann::json(full).get<Usage>(), full);
    EXPECT_EQ(nlohmann::json(full)["doneReason"], "length");
    EXPECT_TRUE(full.wasCut());
    EXPECT_FALSE((Usage{.doneReason = "stop"}).wasCut());
    EXPECT_FALSE(Usage{}.wasCut());
    // The two values differ only in doneReason, so the hash must take that field in.
    EXPECT_NE(std::hash<Usage>{}(full),
              std::hash<Usage>{}(Usage{0.5, 3.0, 1.5, 120, 42, 35.5, 900.25, 80.0}));
    // A whole number is accepted for a floating-point field, and fields missing from the JSON stay
    // absent.
    EXPECT_EQ(nlohmann::json::parse(R"({"totalSeconds":2,"outputTokens":7})").get<Usage>(),
              (Usage{.totalSeconds = 2, .outputTokens = 7}));
    // totalSeconds is the required field, and a number written as a string is not converted.
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"firstTokenSeconds":1})").get<Usage>());
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"totalSeconds":"3"})").get<Usage>());
    EXPECT_NE(std::hash<Usage>{}(full), std::hash<Usage>{}(Usage{.totalSeconds = 3.0}));
}

TEST(EngineLabel, FixedLabels) {
    using Kind = EngineLabel::Kind;
    EXPECT_EQ(EngineLabel::apple(),
              (EngineLabel{"apple.fm", "Apple Intelligence", "온디바이스 기본 모델", Kind::apple}));
    EXPECT_EQ(EngineLabel::speech(),
              (EngineLabel{"apple.speech", "Apple 음성 인식", "SpeechAnalyzer · 온디바이스", Kind::speech}));
    EXPECT_EQ(EngineLabel::voice(),
              (EngineLabel{"apple.voice", "espeak-ng 음성 합성", "espeak-ng", Kind::voice}));
    EXPECT_EQ(EngineLabel::vision(),
              (EngineLabel{"apple.vision", "Tesseract 문서 인식", "Tesseract · 온디바이스", Kind::vision}));
    EXPECT_EQ(EngineLabel::translation(),
              (EngineLabel{"apple.translation", "Apple 번역", "Translation · 기기 번역", Kind::translation}));
    // Comparing addresses shows that apple() hands out a reference to one shared object, not a
    // fresh copy per call.
    EXPECT_EQ(&EngineLabel::apple(), &EngineLabel::apple());
}

TEST(EngineLabel, JSON) {
    auto json = nlohmann::json(EngineLabel::translation());
    EXPECT_EQ(
        json,
        nlohmann::json::parse(
            R"({"id":"apple.translation","title":"Apple 번역","detail":"Translation · 기기 번역","kind":"translation"})"));
    EXPECT_EQ(json.get<EngineLabel>(), EngineLabel::translation());

    // Every kind name listed here must parse and print back as the same text, so renaming one
    // breaks JSON already written with it.
    for (const char* kind :
         {"apple", "ollama", "vision", "speech", "voice", "translation", "image", "embedding"}) {
        auto label =
            nlohmann::json{{"id", "x"}, {"title", "t"}, {"detail", "d"}, {"kind", kind}}.get<EngineLabel>();
        EXPECT_EQ(EngineLabel::kindName(label.kind), kind);
    }
    // An unknown kind is an error, not a default, and so is a missing detail.
    EXPECT_ANY_THROW((
        nlohmann::json{{"id", "x"}, {"title", "t"}, {"detail", "d"}, {"kind", "camera"}}.get<EngineLabel>()));
    EXPECT_ANY_THROW((nlohmann::json{{"id", "x"}, {"title", "t"}, {"kind", "apple"}}.get<EngineLabel>()));
}

TEST(ToolCall, JSON) {
    ToolCall call{"search", JSONValue::object({{"q", "치과"}, {"n", 3}})};
    auto json = nlohmann::json(call);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"name":"search","arguments":{"q":"치과","n":3}})"));
    EXPECT_EQ(json.get<ToolCall>(), call);
    // A null arguments value is valid and becomes the default JSONValue, but leaving the key out
    // throws, as does a missing name.
    EXPECT_EQ(nlohmann::json::parse(R"({"name":"f","arguments":null})").get<ToolCall>(),
              (ToolCall{"f", JSONValue()}));
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"name":"f"})").get<ToolCall>());
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"arguments":{}})").get<ToolCall>());
}

} // namespace
