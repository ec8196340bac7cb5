#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"

using namespace quarn;
using nlohmann::json;

namespace {

TextRequest requestWith(std::optional<std::string> system, std::vector<ChatMessage> messages) {
    TextRequest request;
    request.system = std::move(system);
    request.messages = std::move(messages);
    // The options check below expects this same 0.3.
    request.temperature = 0.3;
    return request;
}

OutputSchema noteSchema() {
    // The properties are declared as title, grade, tags. nlohmann::json sorts object keys, so this
    // order would be lost in a schema that passed through such a value.
    return OutputSchema::object(
        "Note", {OutputSchema::Property("title", OutputSchema::text(), "제목"),
                 OutputSchema::Property("grade", OutputSchema::choice({"A", "B"}), std::nullopt, true),
                 OutputSchema::Property("tags", OutputSchema::array(OutputSchema::text()))});
}

ToolSpec toolNumbered(int index) {
    std::vector<OutputSchema::Property> properties;
    // Tool n gets the n + 1 properties p0 to pn: tool0 has one, tool10 has eleven. No two tools
    // share a schema, so a mix-up shows.
    for (int count = 0; count <= index; ++count)
        properties.emplace_back("p" + std::to_string(count), OutputSchema::integer());
    return ToolSpec{"tool" + std::to_string(index), "도구 " + std::to_string(index),
                    OutputSchema::object("Args", properties)};
}

TEST(OllamaChatBody, SystemMessageAndOptions) {
    struct Case {
        std::optional<std::string> system;
        std::optional<int> maxTokens;
        json expectedFirst;
        size_t messageCount;
        int numPredict;
    };
    const std::vector<ChatMessage> two{ChatMessage::user("질문"), ChatMessage::assistant("답")};
    // An empty system text still becomes a message of its own, making three; only an absent one is
    // left out, making two. Without maxTokens num_predict is 2048, while 300 is passed on as
    // given.
    const Case cases[] = {
        {"지시", std::nullopt, {{"role", "system"}, {"content", "지시"}}, 3, 2048},
        {"", 300, {{"role", "system"}, {"content", ""}}, 3, 300},
        {std::nullopt, std::nullopt, {{"role", "user"}, {"content", "질문"}}, 2, 2048},
    };
    for (const auto& c : cases) {
        auto request = requestWith(c.system, two);
        request.maxTokens = c.maxTokens;
        json body = OllamaClient::chatBody("qwen3:8b", request, std::nullopt, true, 16384);
        SCOPED_TRACE(body.dump());
        ASSERT_EQ(body["messages"].size(), c.messageCount);
        EXPECT_EQ(body["messages"][0], c.expectedFirst);
        EXPECT_EQ(body["messages"].back(), (json{{"role", "assistant"}, {"content", "답"}}));
        EXPECT_EQ(body["model"], "qwen3:8b");
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["think"], false);
        EXPECT_EQ(body["keep_alive"], "30m");
        // The options are compared as a whole, so an extra or missing one fails the test.
        EXPECT_EQ(body["options"], (json{{"temperature", 0.3},
                                         {"num_ctx", 16384},
                                         {"num_predict", c.numPredict},
                                         {"repeat_penalty", 1.05}}));
        // Members without content are left out, not sent as null.
        EXPECT_FALSE(body.contains("format"));
        EXPECT_FALSE(body.contains("tools"));
    }
}

TEST(OllamaChatBody, MessageMembers) {
    ChatMessage plain = ChatMessage::user("사진 없음");
    // The second picture contains a zero byte, so its length is given; the plain literal would end
    // after the first byte.
    ChatMessage pictures = ChatMessage::user("사진 둘", {"Man", std::string("\xff\x00\x10\x01", 4)});
    ChatMessage calling{ChatMessage::Role::assistant,
                        "",
                        {},
                        {ToolCall{"search", JSONValue::object({{"q", 1}})}},
                        std::nullopt};
    ChatMessage result{ChatMessage::Role::tool, "3건", {}, {}, "search"};
    ChatMessage anonymous{ChatMessage::Role::tool, "결과", {}, {}, std::nullopt};

    json body =
        OllamaClient::chatBody("m", requestWith(std::nullopt, {plain, pictures, calling, result, anonymous}),
                               std::nullopt, true, 8192);
    const json& messages = body["messages"];
    ASSERT_EQ(messages.size(), 5u);
    // The whole message is compared, so a message without pictures must not carry an empty images
    // list.
    EXPECT_EQ(messages[0], (json{{"role", "user"}, {"content", "사진 없음"}}));
    // Pictures go out as Base64. The four bytes of the second leave a remainder of one, hence the
    // two "=", and its leading "/" belongs to the standard alphabet, not the URL one.
    EXPECT_EQ(messages[1]["images"], (json{"TWFu", "/wAQAQ=="}));
    // The empty content is still sent beside the calls, and the arguments are a JSON object, not a
    // string holding JSON.
    EXPECT_EQ(messages[2], json::parse(R"({"role":"assistant","content":"",
        "tool_calls":[{"function":{"name":"search","arguments":{"q":1}}}]})"));
    EXPECT_EQ(messages[3], (json{{"role", "tool"}, {"content", "3건"}, {"tool_name", "search"}}));
    // A tool result without a name has no tool_name member at all.
    EXPECT_FALSE(messages[4].contains("tool_name"));
}

TEST(OllamaChatBody, Base64OfEveryRemainder) {
    // Three bytes make four characters. M leaves one byte over and gets "==", Ma leaves two and
    // gets "=", and Man comes out even. "Many hands" has 10 bytes, three full groups and one left
    // over, so padding after several groups is covered too.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"Many hands", "TWFueSBoYW5kcw=="}};
    for (const auto& [bytes, text] : cases) {
        json body = OllamaClient::chatBody("m", requestWith(std::nullopt, {ChatMessage::user("", {bytes})}),
                                           std::nullopt, true, 8192);
        EXPECT_EQ(body["messages"][0]["images"][0], text) << bytes;
    }
}

TEST(OllamaChatBody, FormatAndToolParametersAsValues) {
    auto request = requestWith(std::nullopt, {ChatMessage::user("q")});
    request.tools = {toolNumbered(0)};
    json body = OllamaClient::chatBody("m", request, noteSchema().jsonObject(), true, 8192);
    // Comparing JSON values ignores spacing and key order; the exact schema text is the concern of
    // the encode tests.
    EXPECT_EQ(body["format"], noteSchema().jsonObject().toJSON());
    EXPECT_EQ(body["tools"][0], (json{{"type", "function"},
                                      {"function",
                                       {{"name", "tool0"},
                                        {"description", "도구 0"},
                                        {"parameters", toolNumbered(0).parameters.jsonObject().toJSON()}}}}));
}

TEST(OllamaChatEncode, SchemaTextFollowsFormatVerbatim) {
    auto request = requestWith("지시", {ChatMessage::user("q")});
    auto schema = noteSchema();
    std::string bytes = OllamaClient::encode("m", request, schema, true, 8192);
    // The schema's own text must follow the colon directly, so it was put in as it stands and not
    // written anew from a parsed value.
    EXPECT_NE(bytes.find("\"format\":" + schema.jsonSchemaText()), std::string::npos) << bytes;
    // No placeholder may be left in the text once the schemas are in place.
    EXPECT_EQ(bytes.find("__SCHEMA"), std::string::npos);
    // Ties the two forms together: apart from how the schemas are written, encode must not add,
    // drop or change a member.
    EXPECT_EQ(json::parse(bytes), OllamaClient::chatBody("m", request, schema.jsonObject(), true, 8192));
}

TEST(OllamaChatEncode, WithoutSchemaOrToolsNeitherMember) {
    auto request = requestWith(std::nullopt, {ChatMessage::user("q")});
    std::string bytes = OllamaClient::encode("m", request, std::nullopt, true, 8192);
    json body = json::parse(bytes);
    EXPECT_FALSE(body.contains("format"));
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body, OllamaClient::chatBody("m", request, std::nullopt, true, 8192));
}

TEST(OllamaChatEncode, ElevenToolsEachWithItsOwnSchema) {
    auto request = requestWith(std::nullopt, {ChatMessage::user("q")});
    // Eleven tools bring the index up to 10, which begins with the digit of tool 1. A replacement
    // that confused the two would give a tool the wrong schema.
    for (int index = 0; index < 11; ++index)
        request.tools.push_back(toolNumbered(index));
    std::string bytes = OllamaClient::encode("m", request, std::nullopt, true, 8192);
    json body = json::parse(bytes);
    ASSERT_EQ(body["tools"].size(), 11u);
    for (int index = 0; index < 11; ++index) {
        const auto& parameters = request.tools[index].parameters;
        // This finds the text somewhere in the body; the check on the parsed value after it proves
        // that it stands with the right tool.
        EXPECT_NE(bytes.find("\"parameters\":" + parameters.jsonSchemaText()), std::string::npos) << index;
        EXPECT_EQ(body["tools"][index]["function"]["parameters"], parameters.jsonObject().toJSON()) << index;
        EXPECT_EQ(body["tools"][index]["function"]["name"], "tool" + std::to_string(index));
    }
    EXPECT_EQ(body, OllamaClient::chatBody("m", request, std::nullopt, true, 8192));
}

// Text that happens to equal a schema placeholder is the user's text and goes out as it is.
TEST(OllamaChatEncode, PlaceholderTextInMessagesIsSentUnchanged) {
    // Tried bare and inside quotes, since a quoted placeholder looks just like a JSON string that
    // holds one.
    const std::vector<std::string> texts{"__SCHEMA_FORMAT__", "\"__SCHEMA_FORMAT__\"", "__SCHEMA_TOOL_0__",
                                         "\"__SCHEMA_TOOL_0__\""};
    for (const auto& text : texts) {
        auto request = requestWith(
            text, {ChatMessage::user(text), ChatMessage{ChatMessage::Role::tool, text, {}, {}, text}});
        // The same text also serves as the tool's name and description, so it stands right beside
        // the place where a real schema goes in.
        request.tools = {ToolSpec{text, text, OutputSchema::object("A", {})}};
        json body = json::parse(OllamaClient::encode("m", request, noteSchema(), true, 8192));
        EXPECT_EQ(body["messages"][0]["content"], text);
        EXPECT_EQ(body["messages"][1]["content"], text);
        EXPECT_EQ(body["messages"][2]["content"], text);
        EXPECT_EQ(body["messages"][2]["tool_name"], text);
        EXPECT_EQ(body["tools"][0]["function"]["name"], text);
        EXPECT_EQ(body["tools"][0]["function"]["description"], text);
        // The real format schema is in place as well, so the replacement did not stop at an
        // earlier lookalike in a message.
        EXPECT_EQ(body["format"], noteSchema().jsonObject().toJSON());
    }
}

// The bytes the stand-in receives are the encoded body, byte for byte.
TEST(OllamaChatEncode, EngineSendsTheEncodedBody) {
    // One canned chat reply lets generate run to its end; what matters here is the request it
    // sends.
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({{{"content", json::array({R"({"title":"t"})"})}}})}}));
    OllamaTextEngine engine("m", std::nullopt, OllamaClient(server.baseURL()), 8192);
    // Lookalike texts again, so the path through the engine is held to the same rule as encode
    // itself.
    auto request = requestWith("__SCHEMA_FORMAT__", {ChatMessage::user("\"__SCHEMA_FORMAT__\"")});
    request.tools = {toolNumbered(1)};
    engine.generate(request, noteSchema());
    auto sent = server.requests("/api/chat");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as bytes, not as parsed JSON, so a second serialisation on the way out would be
    // noticed.
    EXPECT_EQ(sent[0].body, OllamaClient::encode("m", request, noteSchema(), true, 8192));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST(OllamaChatEncode, TextThatIsNotUTF8FailsBeforeAnyRequest) {
    fakeollama::FakeOllama server;
    auto request = requestWith(std::nullopt, {ChatMessage::user("bad \xff byte")});
    // nlohmann::json refuses to write a string that is not valid UTF-8 and throws, so the text is
    // neither repaired nor cut.
    EXPECT_THROW(OllamaClient::encode("m", request, std::nullopt, true, 8192), json::exception);
    OllamaTextEngine engine("m", std::nullopt, OllamaClient(server.baseURL()), 8192);
    // Both ways into the engine let the same exception through to the caller.
    EXPECT_THROW(engine.respond(request), json::exception);
    EXPECT_THROW(engine.generate(request, noteSchema()), json::exception);
    // Asked without a path, so no other request to the server came before the failure either.
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
