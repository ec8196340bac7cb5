// The stand-in answers as the model server's documented behaviour says, so that tests against it mean
// something against the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeOllama.h"
#include "QuarnSupport/HttpClient.h"

using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

// An HTTP error status comes back as an ordinary response, which lets the tests read the status
// and body of a 400 or 404.
quarn::HttpResponse post(const FakeOllama& server, const std::string& path, const json& body) {
    quarn::HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + path;
    request.body = body.dump();
    request.headers.emplace_back("Content-Type", "application/json");
    return quarn::HttpClient::shared().send(request);
}

// Looks at the body alone, not the status; a body that is not JSON makes parse throw, which fails
// the calling test.
json getJSON(const FakeOllama& server, const std::string& path) {
    quarn::HttpRequest request;
    request.url = server.baseURL() + path;
    return json::parse(quarn::HttpClient::shared().send(request).body);
}

json chatRequest(const std::string& model, bool stream) {
    // The extra level of braces around the message makes "messages" an array holding one object,
    // rather than the object itself.
    return {{"model", model}, {"messages", {{{"role", "user"}, {"content", "안녕"}}}}, {"stream", stream}};
}

// One request to repeat under different model names. The "MODEL" in the body is a placeholder that
// the loop overwrites before sending; it still shows up in failure messages, which print the
// original body.
struct EndpointCase {
    const char* path;
    json body;
};

TEST(FakeOllamaBehaviour, AModelItDoesNotHaveIsNotFoundOnEveryEndpoint) {
    FakeOllama server(FakeOllama::withModels({"qwen3:8b"}));
    const EndpointCase cases[] = {
        {"/api/chat", chatRequest("MODEL", true)},
        {"/api/chat", chatRequest("MODEL", false)},
        {"/api/generate", {{"model", "MODEL"}, {"keep_alive", 0}}},
        {"/api/generate", {{"model", "MODEL"}}},
        {"/api/embed", {{"model", "MODEL"}, {"input", {"a"}}}},
        {"/api/show", {{"model", "MODEL"}}},
    };
    for (const auto& c : cases) {
        // A copy, because the case is const and its unchanged body is printed on failure.
        auto request = c.body;
        request["model"] = "absent:1b";
        auto reply = post(server, c.path, request);
        EXPECT_EQ(reply.status, 404) << c.path << " " << c.body.dump();
        // Compared as text, not as parsed JSON, so spacing and the escaped quotes around the name
        // count too.
        EXPECT_EQ(reply.body, R"({"error":"model \"absent:1b\" not found, try pulling it first"})") << c.path;

        // The same body with a model the server has must succeed. This shows that the 404 above
        // was due to the name and not to a malformed request.
        request["model"] = "qwen3:8b";
        EXPECT_EQ(post(server, c.path, request).status, 200) << c.path << " " << c.body.dump();
    }
    // An empty name is a bad request, 400, and is kept apart from an unknown name, 404.
    auto unnamed = post(server, "/api/chat", chatRequest("", true));
    EXPECT_EQ(unnamed.status, 400);
    EXPECT_EQ(unnamed.body, R"({"error":"model is required"})");
    // A name without a tag is its "latest" tag.
    FakeOllama latest(FakeOllama::withModels({"llama3.2:latest"}));
    EXPECT_EQ(post(latest, "/api/show", {{"model", "llama3.2"}}).status, 200);
}

TEST(FakeOllamaBehaviour, StreamFalseGivesOneObject) {
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({{{"content", {"안", "녕"}}, {"final", {{"eval_count", 2}}}}})}}));
    auto whole = post(server, "/api/chat", chatRequest("m", false));
    ASSERT_EQ(whole.status, 200);
    auto object = json::parse(whole.body);
    ASSERT_TRUE(object.is_object()) << whole.body;
    // The parentheses are needed: the preprocessor splits macro arguments at commas inside braces,
    // but not inside parentheses.
    EXPECT_EQ(object["message"], (json{{"role", "assistant"}, {"content", "안녕"}}));
    EXPECT_EQ(object["done"], true);
    // The script gives no done_reason, so "stop" is what the server fills in; eval_count below
    // comes from the script's "final".
    EXPECT_EQ(object["done_reason"], "stop");
    EXPECT_EQ(object["eval_count"], 2);
    EXPECT_EQ(object["model"], "m");

    // The script holds one chat reply, and this second request is answered from it again, now in
    // pieces.
    auto streamed = post(server, "/api/chat", chatRequest("m", true));
    std::vector<json> lines;
    size_t start = 0;
    // The stream is one JSON object per line. Each pass parses the text up to the next newline and
    // moves start past it, so text after the last newline would be left out.
    for (size_t end; (end = streamed.body.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(json::parse(streamed.body.substr(start, end - start)));
    // Two content pieces and the closing object with "done" make three lines.
    ASSERT_EQ(lines.size(), 3u) << streamed.body;
    EXPECT_EQ(lines[0]["message"]["content"], "안");
    EXPECT_EQ(lines[2]["done"], true);
}

TEST(FakeOllamaBehaviour, ToolCallsOnlyWhenTheRequestOfferedTools) {
    json plan{{"content", {"a"}}, {"toolCalls", {{{"name", "lookup"}, {"arguments", {{"q", 1}}}}}}};
    FakeOllama server(FakeOllama::withModels({"m"}, json{{"chat", json::array({plan})}}));
    // The script has a tool call, but this request offers no tools, so the reply must leave the
    // member out altogether.
    auto without = json::parse(post(server, "/api/chat", chatRequest("m", false)).body);
    EXPECT_FALSE(without["message"].contains("tool_calls")) << without.dump();

    auto request = chatRequest("m", false);
    request["tools"] = {{{"type", "function"}, {"function", {{"name", "lookup"}}}}};
    auto with = json::parse(post(server, "/api/chat", request).body);
    // The script writes name and arguments flat; the reply nests them under "function".
    EXPECT_EQ(with["message"]["tool_calls"],
              json::parse(R"([{"function":{"name":"lookup","arguments":{"q":1}}}])"));
}

TEST(FakeOllamaBehaviour, TagsAndPsEntriesCarryTheServersMembers) {
    // Only name, size and one detail are scripted. The other members checked below have to be
    // supplied by the server, without replacing the scripted ones.
    FakeOllama server(
        json{{"models", {{{"name", "qwen3:8b"}, {"size", 5}, {"details", {{"family", "qwen3"}}}}}}});
    auto tags = getJSON(server, "/api/tags")["models"];
    ASSERT_EQ(tags.size(), 1u);
    for (const char* member : {"name", "model", "modified_at", "size", "digest", "details"})
        EXPECT_TRUE(tags[0].contains(member)) << member;
    EXPECT_EQ(tags[0]["size"], 5);
    EXPECT_EQ(tags[0]["details"]["family"], "qwen3") << "the script's details are kept";
    for (const char* member : {"format", "families", "parameter_size", "quantization_level"})
        EXPECT_TRUE(tags[0]["details"].contains(member)) << member;

    // A generate request without a prompt loads the model. It has to come before the /api/ps
    // request, which lists loaded models.
    ASSERT_EQ(post(server, "/api/generate", {{"model", "qwen3:8b"}}).status, 200);
    auto loaded = getJSON(server, "/api/ps")["models"];
    ASSERT_EQ(loaded.size(), 1u);
    for (const char* member : {"name", "model", "size", "digest", "details", "expires_at", "size_vram"})
        EXPECT_TRUE(loaded[0].contains(member)) << member;
    // Both lists describe the same model, so a digest made up separately for each reply would fail
    // here.
    EXPECT_EQ(loaded[0]["digest"], tags[0]["digest"]);
    EXPECT_TRUE(loaded[0]["details"].contains("parameter_size"));
}

} // namespace
