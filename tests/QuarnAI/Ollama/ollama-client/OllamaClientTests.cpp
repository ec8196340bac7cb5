/*
 * Runs an OllamaClient against a FakeOllama server and checks both what the client sends and what
 * it makes of the replies. A reply put in with enqueue answers the next request to its path, ahead
 * of the server's built-in behaviour; requests() afterwards gives what arrived, in order. Calls
 * differ in strictness: some throw a QuarnError on an unreadable reply, others give an empty
 * result. Pull progress, line splitting, timeouts and cancelling are covered here too, and the end
 * runs quarnctl against the same fake.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "common/RunProgram.h"

using namespace quarn;
using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

struct Progress {
    int64_t completed;
    int64_t total;
    std::string status;
    // Member-wise equality lets a test compare a whole vector of calls in one EXPECT_EQ, so order
    // and count are checked along with the values.
    bool operator==(const Progress&) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed comparison as, say, "40/100 pulling
// a" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Progress& p) {
    return out << p.completed << "/" << p.total << " " << p.status;
}

// The QuarnError message of `action`, or "(no error)".
template <typename Action> std::string failure(Action action) {
    // Only QuarnError is turned into text. An exception of an unrelated type leaves this function
    // and fails the test that called it.
    try {
        action();
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(no error)";
}

// The server starter is static, shared by every client in the process, so it is emptied before and
// after each test. A starter left behind could also hold references to locals of a finished test.
class OllamaClientTest : public ::testing::Test {
  protected:
    void SetUp() override { OllamaClient::setServerStarter({}); }
    void TearDown() override { OllamaClient::setServerStarter({}); }

    OllamaClient clientFor(const FakeOllama& server) const { return OllamaClient(server.baseURL()); }

    // Records each progress call in the order it came. When the pull throws, the vector is lost
    // with it, so tests of failing pulls keep their own list outside the call.
    std::vector<Progress> pull(const OllamaClient& client, const std::string& model) {
        std::vector<Progress> seen;
        client.pull(model, [&](int64_t completed, int64_t total, const std::string& status) {
            seen.push_back({completed, total, status});
        });
        return seen;
    }
};

TEST_F(OllamaClientTest, VersionAndModelLists) {
    // Three entries go in and two models come out: the one with "model" but no "name" is not
    // listed.
    FakeOllama server(json{
        {"models", json::parse(R"([
        {"name":"qwen3:8b","size":5200000000,"details":{"format":"gguf","quantization_level":"Q4_K_M"},"capabilities":["completion","tools"]},
        {"model":"nameless"},
        {"name":"bare","size":12}])")},
        {"loaded",
         json::parse(
             R"([{"name":"qwen3:8b","size_vram":6000000000,"context_length":32768,"runner":"llama"}])")}});
    auto client = clientFor(server);
    EXPECT_EQ(client.version(), "0.40.6");

    auto models = client.models();
    // An assertion that stops the test, because the lines below index into the vector.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(
        models[0],
        (OllamaModel{"qwen3:8b", 5'200'000'000, "gguf", "Q4_K_M", std::nullopt, {"completion", "tools"}}));
    // The server lists every model with its details.
    EXPECT_EQ(models[1], (OllamaModel{"bare", 12, "gguf", "Q4_K_M", std::nullopt, {}}));

    EXPECT_EQ(client.loaded(), (std::vector<OllamaLoaded>{{"qwen3:8b", 6'000'000'000, 32768, "llama"}}));
    EXPECT_EQ(client.show("qwen3:8b"), (std::vector<std::string>{"completion", "tools"}));

    auto requests = server.requests();
    // Four client calls made four requests, in call order, so index 0 is the version request and
    // index 3 the show request.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(std::tie(requests[0].method, requests[0].path),
              std::make_tuple(std::string("GET"), std::string("/api/version")));
    EXPECT_EQ(requests[3].path, "/api/show");
    // Compares the whole body, so an extra member would fail as well as a missing one.
    EXPECT_EQ(requests[3].json(), (json{{"model", "qwen3:8b"}}));
    EXPECT_EQ(requests[3].header("content-type"), "application/json");
}

// Entries with only the members the client needs are read all the same.
TEST_F(OllamaClientTest, OptionalMembersMayBeAbsent) {
    FakeOllama server;
    auto client = clientFor(server);
    // The queued body takes the place of the built-in list, which would have filled in the
    // details. The missing size of "n" is read as 0, while the other missing members stay empty
    // optionals.
    server.enqueue("/api/tags",
                   {{"body", json::parse(R"({"models":[{"name":"bare","size":12},{"name":"n"}]})")}});
    EXPECT_EQ(client.models(),
              (std::vector<OllamaModel>{{"bare", 12, std::nullopt, std::nullopt, std::nullopt, {}},
                                        {"n", 0, std::nullopt, std::nullopt, std::nullopt, {}}}));
    server.enqueue("/api/ps", {{"body", json::parse(R"({"models":[{"name":"bare"}]})")}});
    EXPECT_EQ(client.listLoaded(), (std::vector<OllamaLoaded>{{"bare", 0, std::nullopt, std::nullopt}}));
    server.enqueue("/api/show", {{"body", json::object({{"details", json::object()}})}});
    // A show reply without capabilities gives an empty list, not an error.
    EXPECT_TRUE(client.show("bare").empty());
    // "lines" makes the fake answer with a stream of JSON lines. The last one has only "done", so
    // the reason and the count must stay unset and not turn into "" or 0.
    server.enqueue("/api/chat",
                   {{"lines", json::array({R"({"message":{"content":"a"}})", R"({"done":true})"})}});
    std::vector<OllamaChatChunk> chunks;
    auto stream = client.chat(R"({"model":"bare","messages":[]})");
    // next() gives an empty optional once the stream is over, which ends the loop.
    while (auto chunk = stream.next())
        chunks.push_back(std::move(*chunk));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].content, "a");
    EXPECT_TRUE(chunks[1].done);
    EXPECT_EQ(chunks[1].doneReason, std::nullopt);
    EXPECT_EQ(chunks[1].evalCount, std::nullopt);
}

// A model the server does not have: each request says so and what to do; the server's own words, which name
// the model, go to the log.
TEST_F(OllamaClientTest, UnknownModelsAreTheServersNotFound) {
    FakeOllama server(FakeOllama::withModels({"qwen3:8b"}));
    auto client = clientFor(server);
    const std::string expected = "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요 | Ollama: model "
                                 "\"absent:1b\" not found, try pulling it first";
    // Joins the text for the user with the detail kept for the log, so one comparison covers both.
    // The last return builds a std::string because a lambda needs one return type; a bare literal
    // would not compile beside the other return.
    auto said = [](auto action) {
        try {
            action();
        } catch (const QuarnError& error) {
            return error.message + " | " + error.detail;
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(said([&] { client.show("absent:1b"); }), expected);
    EXPECT_EQ(said([&] { client.unload("absent:1b"); }), expected);
    EXPECT_EQ(said([&] { client.embed("absent:1b", {"a"}); }), expected);
    // Opening the stream and reading it are both inside the action, so the test holds whichever of
    // the two reports the missing model.
    EXPECT_EQ(said([&] {
                  auto stream = client.chat(R"({"model":"absent:1b","messages":[],"stream":true})");
                  while (stream.next()) {
                  }
              }),
              expected);
    // A name without a tag is not matched to the installed "qwen3:8b", and the error repeats the
    // name just as it was asked for.
    EXPECT_EQ(said([&] { client.show("qwen3"); }),
              "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요 | Ollama: model \"qwen3\" not found, try "
              "pulling it first")
        << "qwen3 means qwen3:latest";
    // The counterpart: the full name with its tag is found, so the failures above come from the
    // names and not from the setup.
    EXPECT_EQ(failure([&] { client.show("qwen3:8b"); }), "(no error)");
}

// The chat template a model was made with, as the server reports it: the entry's own, or the plain one of a
// model without a template; none when the reply holds no text for it.
TEST_F(OllamaClientTest, ChatTemplateIsTheOneTheServerReports) {
    FakeOllama server(
        json{{"models", json::array({{{"name", "qwen3:8b"}, {"template", "<|im_start|>{{ .Prompt }}"}},
                                     {{"name", "bare"}}})}});
    auto client = clientFor(server);
    EXPECT_EQ(client.chatTemplate("qwen3:8b"), "<|im_start|>{{ .Prompt }}");
    EXPECT_EQ(client.chatTemplate("bare"), "{{ .Prompt }}");
    // A number, a missing member and text that is not JSON all give an empty optional. None of
    // them throws.
    for (const char* body : {R"({"template":7})", "{}", "not json"}) {
        server.enqueue("/api/show", {{"body", body}});
        EXPECT_EQ(client.chatTemplate("bare"), std::nullopt) << body;
    }
    // A model the server lacks still throws, so an empty optional means that the server answered
    // without a usable template.
    EXPECT_EQ(failure([&] { client.chatTemplate("absent:1b"); }), "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요");
}

TEST_F(OllamaClientTest, UnreadableModelLists) {
    FakeOllama server;
    auto client = clientFor(server);
    // The third body has one good entry and a bare 1. An element that is not an object spoils the
    // whole list, whereas an object without a name is merely left out.
    const char* unreadable[] = {"{}", R"({"models":3})", R"({"models":[{"name":"a"},1]})", "[]", "not json"};
    for (const char* body : unreadable) {
        // A queued reply serves one request, so each of the three calls gets its own copy of the
        // body.
        server.enqueue("/api/tags", {{"body", body}});
        // Of the three readers only models() throws here. loaded() and show() turn the same bodies
        // into empty results, so a caller of those cannot tell "nothing" from "unreadable".
        EXPECT_EQ(failure([&] { client.models(); }), "Ollama 모델 목록을 읽지 못했다") << body;
        server.enqueue("/api/ps", {{"body", body}});
        EXPECT_TRUE(client.loaded().empty()) << body;
        server.enqueue("/api/show", {{"body", body}});
        EXPECT_TRUE(client.show("m").empty()) << body;
    }
    // An empty array is a valid list of no models and must not be taken for an unreadable one.
    server.enqueue("/api/tags", {{"body", json{{"models", json::array()}}}});
    EXPECT_TRUE(client.models().empty());
    // A version that is a number is not converted to text; the result is empty.
    server.enqueue("/api/version", {{"body", json{{"version", 7}}}});
    EXPECT_EQ(client.version(), std::nullopt);
}

// Another program on the port (a web page, some other JSON API) is not a server that did what was asked.
TEST_F(OllamaClientTest, RepliesOfAnotherProgramAreErrors) {
    FakeOllama server;
    auto client = clientFor(server);
    // The string goes out as plain text and the others as JSON. The last has "done" as the string
    // "true", which must not pass for the boolean that unload looks for.
    const json foreign[] = {"<html><body>It works!</body></html>", json{{"status", "ok"}}, json::array({1}),
                            json{{"models", "none"}}, json{{"done", "true"}}};
    for (const auto& body : foreign) {
        server.enqueue("/api/ps", {{"body", body}});
        // listLoaded() is the strict reading of /api/ps: without an array under "models" it
        // throws, where loaded() reports an empty list for the same body.
        EXPECT_EQ(failure([&] { client.listLoaded(); }), "Ollama 불러온 모델 목록을 읽지 못했다") << body;
        server.enqueue("/api/ps", {{"body", body}});
        EXPECT_TRUE(client.loaded().empty()) << body << ": the lenient reading stays for monitors";
        server.enqueue("/api/generate", {{"body", body}});
        // The message carries the model name in brackets, here "m", so the expected text changes
        // with the argument.
        EXPECT_EQ(failure([&] { client.unload("m"); }), "모델 내리기 응답을 읽지 못했다 (m)") << body;
    }
    server.enqueue("/api/ps", {{"body", json{{"models", json::array()}}}});
    EXPECT_TRUE(client.listLoaded().empty());
    // A reply with "done" as a real true is what unload accepts as proof that the server did the
    // work.
    server.enqueue("/api/generate",
                   {{"body", json{{"model", "m"}, {"done", true}, {"done_reason", "unload"}}}});
    EXPECT_EQ(failure([&] { client.unload("m"); }), "(no error)");
}

// Bytes after the JSON value, a NUL included, make a reply unreadable.
TEST_F(OllamaClientTest, TrailingBytesMakeAReplyUnreadable) {
    FakeOllama server;
    auto client = clientFor(server);
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal. As plain C strings the first two would
    // end at the NUL, leaving a valid version reply, and the test would no longer check anything.
    for (const auto& body : {"{\"version\":\"0.40.6\"}\0{\"x\""s, "{\"version\":\"0.40.6\"}\0"s,
                             "{\"version\":\"0.40.6\"} {}"s}) {
        server.enqueue("/api/version", {{"body", body}});
        // PrintToString escapes the NUL, so a failure message shows the entire body.
        EXPECT_EQ(client.version(), std::nullopt) << testing::PrintToString(body);
    }
    // The line parser follows the same rule: one NUL after an otherwise good chat line makes it
    // unreadable.
    EXPECT_EQ(OllamaClient::parseChatLine("{\"message\":{\"content\":\"a\"}}\0"s), std::nullopt);
}

TEST_F(OllamaClientTest, ServerErrorsBecomeWhatHappenedAndWhatToDo) {
    FakeOllama server;
    auto client = clientFor(server);
    const std::string missing = "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요";
    // A 404 gets the missing-model words whatever the request was, even a plain listing. The
    // server's "not here" does not appear in the message.
    server.enqueue("/api/tags", {{"status", 404}, {"body", {{"error", "not here"}}}});
    EXPECT_EQ(failure([&] { client.models(); }), missing);
    // loaded() forgives an unreadable body but not an error status, so a 500 throws here although
    // "not json" with a good status gives an empty list.
    server.enqueue("/api/ps", {{"status", 500}, {"body", ""}});
    EXPECT_EQ(failure([&] { client.loaded(); }),
              "로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요");
    // A 204 has no body to read, and unload takes it as done. The check for "done" must therefore
    // not be applied to an empty 204 reply.
    server.enqueue("/api/generate", {{"status", 204}, {"body", ""}});
    EXPECT_EQ(failure([&] { client.unload("m"); }), "(no error)");
    EXPECT_EQ(failure([&] { client.deleteModel("absent"); }), missing);
    // The version request swallows even an error status and gives an empty optional, so it can
    // serve as a probe.
    server.enqueue("/api/version", {{"status", 500}, {"body", {{"error", "x"}}}});
    EXPECT_EQ(client.version(), std::nullopt);
}

TEST_F(OllamaClientTest, DeleteAndUnloadSendTheirBodies) {
    // Two models are installed and one is loaded, so deleting "b" and unloading "a" each leave a
    // different list to check.
    FakeOllama server(json{{"models", json::parse(R"([{"name":"a"},{"name":"b"}])")},
                           {"loaded", json::parse(R"([{"name":"a"}])")}});
    auto client = clientFor(server);
    client.deleteModel("b");
    client.unload("a");
    // One model remains: the delete removed "b", and unloading "a" took it out of memory but not
    // out of the installed list.
    EXPECT_EQ(client.models().size(), 1u);
    EXPECT_TRUE(client.loaded().empty());

    auto deletes = server.requests("/api/delete");
    ASSERT_EQ(deletes.size(), 1u);
    // The model name travels in a JSON body on a DELETE request, not in the path, hence the check
    // of the content type below.
    EXPECT_EQ(deletes[0].method, "DELETE");
    EXPECT_EQ(deletes[0].json(), (json{{"model", "b"}}));
    EXPECT_EQ(deletes[0].header("Content-Type"), "application/json");
    auto unloads = server.requests("/api/generate");
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0].method, "POST");
    // Unloading is a generate request without a prompt. A keep_alive of 0 tells Ollama to drop the
    // model at once.
    EXPECT_EQ(unloads[0].json(), (json{{"model", "a"}, {"keep_alive", 0}}));
    EXPECT_TRUE(unloads[0].json()["keep_alive"].is_number());
}

TEST_F(OllamaClientTest, BodyThatCannotBeWrittenSendsNothing) {
    FakeOllama server;
    auto client = clientFor(server);
    // The byte 0xff is never valid UTF-8, so nlohmann::json throws when the body is written out.
    // That happens before anything is sent, which the empty request list confirms.
    EXPECT_ANY_THROW(client.unload("bad\xff"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OllamaClientTest, Embed) {
    // The fake makes vectors of 4 numbers, so the size checked below comes from this setting.
    FakeOllama server(FakeOllama::withModels({"nomic-embed-text"}, json{{"embeddingSize", 4}}));
    auto client = clientFor(server);
    auto vectors = client.embed("nomic-embed-text", {"하나", "둘", "하나"});
    ASSERT_EQ(vectors.size(), 3u);
    EXPECT_EQ(vectors[0].size(), 4u);
    // Equal texts get equal vectors from the fake and different texts different ones. Together the
    // two checks show that the results keep the order of the inputs and that duplicates are not
    // merged.
    EXPECT_EQ(vectors[0], vectors[2]);
    EXPECT_NE(vectors[0], vectors[1]);

    auto sent = server.requests("/api/embed").at(0).json();
    // The context size is sent explicitly as 8192, the value of OllamaClient::embedContext, so
    // changing that constant must change this body too.
    EXPECT_EQ(sent, (json{{"model", "nomic-embed-text"},
                          {"input", {"하나", "둘", "하나"}},
                          {"keep_alive", "30m"},
                          {"options", {{"num_ctx", 8192}}}}));

    // Two inputs and two vectors match, so the reply is accepted even though the second vector is
    // empty. Lengths need not agree between vectors.
    server.enqueue("/api/embed", {{"body", R"({"embeddings":[[1,2.5],[]]})"}});
    auto two = client.embed("m", {"a", "b"});
    EXPECT_EQ(two, (std::vector<std::vector<float>>{{1.0f, 2.5f}, {}}));

    // Three texts are sent. The first body has only two vectors, the second a string among the
    // numbers, and the third bare numbers where lists belong. Each makes the entire reply
    // unreadable, so no partial result is returned.
    const char* unreadable[] = {R"({"embeddings":[[1],[2]]})", R"({"embeddings":[[1],["x"],[3]]})",
                                R"({"embeddings":[1,2,3]})", "{}", "not json"};
    for (const char* body : unreadable) {
        server.enqueue("/api/embed", {{"body", body}});
        EXPECT_EQ(failure([&] { client.embed("m", {"a", "b", "c"}); }), "임베딩 응답을 읽지 못했다") << body;
    }
}

// Sums run over the latest value of each digest; a new value replaces the old one. When b appears
// the sum is 40+10 of 100+50, giving 50/150. Then a reaches 100, giving 110/150, and b reaches 50,
// giving 150/150. Adding every line up would count a's total three times.
TEST_F(OllamaClientTest, PullSumsTheLatestValuesOfEachLayer) {
    FakeOllama server;
    auto client = clientFor(server);
    server.enqueue("/api/pull", {{"lines", json::parse(R"([
        {"status":"pulling manifest"},
        {"status":"pulling a","digest":"sha256:a","total":100},
        {"status":"pulling a","digest":"sha256:a","total":100,"completed":40},
        {"status":"pulling b","digest":"sha256:b","total":50,"completed":10},
        {"status":"pulling a","digest":"sha256:a","total":100,"completed":100},
        {"status":"pulling b","digest":"sha256:b","total":50,"completed":50},
        {"status":"verifying sha256 digest"},
        {"status":"success"},
        {"status":"after success"}])")}});
    auto seen = pull(client, "qwen3:8b");
    // Nine lines are sent and eight calls expected: the pull ends at "success", so "after success"
    // is never reported. Lines without a digest repeat the current sums.
    EXPECT_EQ(seen, (std::vector<Progress>{{0, 0, "pulling manifest"},
                                           {0, 100, "pulling a"},
                                           {40, 100, "pulling a"},
                                           {50, 150, "pulling b"},
                                           {110, 150, "pulling a"},
                                           {150, 150, "pulling b"},
                                           {150, 150, "verifying sha256 digest"},
                                           {150, 150, "success"}}));
    auto sent = server.requests("/api/pull").at(0);
    EXPECT_EQ(sent.json(), (json{{"model", "qwen3:8b"}, {"stream", true}}));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST_F(OllamaClientTest, PullWithTheBuiltInServerInstallsTheModel) {
    // Two layers of 300 and 700 bytes must end as 1000/1000. No reply is queued, so the fake plays
    // the whole pull itself and then lists the model.
    FakeOllama server(json::parse(
        R"({"pull": {"m": {"layers": [{"digest": "sha256:1", "size": 300}, {"digest": "sha256:2", "size": 700}]}}})"));
    auto client = clientFor(server);
    auto seen = pull(client, "m");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (Progress{1000, 1000, "success"}));
    EXPECT_EQ(client.models().at(0).name, "m");
}

TEST_F(OllamaClientTest, PullFailures) {
    // "early" closes the stream in good order but without a success line, while "broken" reports
    // an error inside the stream. The two have different messages, and the server's own words are
    // not in the second.
    FakeOllama server(
        json::parse(R"({"pull": {"early": {"end": "early"}, "broken": {"error": "디스크가 가득 찼다"}}})"));
    auto client = clientFor(server);
    auto quiet = [](int64_t, int64_t, const std::string&) {};
    EXPECT_EQ(failure([&] { client.pull("early", quiet); }),
              "모델 받기가 끝나기 전에 끊겼다 — 다시 누르면 이어서 받는다");
    EXPECT_EQ(failure([&] { client.pull("broken", quiet); }),
              "모델 받기가 서버 오류로 멈췄어요 — 다시 누르면 이어서 받습니다");
    // The body says success each time, so the status alone decides. Even 201 is refused here,
    // although checkResponse accepts it for ordinary requests.
    for (int status : {500, 201, 404}) {
        server.enqueue("/api/pull",
                       {{"status", status}, {"lines", json::array({R"({"status":"success"})"})}});
        EXPECT_EQ(failure([&] { client.pull("qwen3:8b", quiet); }), "모델 받기를 시작하지 못했다 (qwen3:8b)")
            << status;
    }
    // A stream with no lines at all counts as cut short, just like one that stops before success.
    server.enqueue("/api/pull", {{"lines", json::array()}});
    EXPECT_EQ(failure([&] { client.pull("m", quiet); }),
              "모델 받기가 끝나기 전에 끊겼다 — 다시 누르면 이어서 받는다");
}

TEST_F(OllamaClientTest, PullSkipsBadLines) {
    FakeOllama server;
    OllamaClient client = clientFor(server);
    // The long line is 5013 bytes: 5000 of x and 13 of JSON around them. It is over the limit of
    // 1024 and is skipped, and the lines after it are still read.
    client.maxLineBytes = 1024;
    std::string longLine = R"({"status":")" + std::string(5000, 'x') + R"("})";
    // With an empty lineEnd each entry brings its own ending. A lone CR, an LF and a CRLF all end
    // a line, blank lines are ignored, and the last line counts without any ending. One entry is
    // given as hex because a JSON string cannot carry a byte that is not UTF-8.
    server.enqueue(
        "/api/pull",
        {{"lineEnd", ""},
         {"lines", json::array({"not json\n", "[1,2]\n", "\n\n", longLine + "\n",
                                json{{"hex", "7b22737461747573223a2262ff6164227d0a"}}, // {"status":"b\xffad"}
                                R"({"status":"cr"})"
                                "\r"
                                R"({"status":"crlf"})"
                                "\r\n",
                                R"({"status":"success"})"})}});
    auto seen = pull(client, "m");
    // The bad byte arrives as U+FFFD and the rest of the line survives. The literal is split
    // because a hex escape would take the following "ad" as more hex digits.
    EXPECT_EQ(seen, (std::vector<Progress>{{0, 0,
                                            "b\xEF\xBF\xBD"
                                            "ad"},
                                           {0, 0, "cr"},
                                           {0, 0, "crlf"},
                                           {0, 0, "success"}}));
}

TEST_F(OllamaClientTest, PullCutMidStreamPassesTheTransportErrorOn) {
    FakeOllama server(json::parse(R"({"pull": {"m": {"end": "cut"}}})"));
    int starts = 0;
    // This starter claims success, so a retry would go ahead if the client asked for one. The zero
    // count and the single request below show that it does not ask once lines have been handed on.
    OllamaClient::setServerStarter([&](const std::string&) {
        ++starts;
        return true;
    });
    auto client = clientFor(server);
    std::vector<std::string> statuses;
    try {
        client.pull("m", [&](int64_t, int64_t, const std::string& status) { statuses.push_back(status); });
        FAIL() << "no error";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code, NetworkError::Code::networkConnectionLost) << error.detail;
    }
    // Every status up to the break reached the handler before the error was thrown.
    EXPECT_EQ(statuses.back(), "writing manifest");
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(server.requests("/api/pull").size(), 1u);
}

TEST_F(OllamaClientTest, StallingServerHitsTheIdleTimeout) {
    // The server falls silent after two lines, which is why two statuses are expected below before
    // the timeout.
    FakeOllama server(json::parse(R"({"pull": {"m": {"stall": 2}}})"));
    OllamaClient client = clientFor(server);
    // The limit is on silence between bytes, not on the length of the whole pull, so a slow but
    // steady download is not cut off by it.
    client.timeouts.pull = 0.5;
    std::vector<std::string> statuses;
    try {
        client.pull("m", [&](int64_t, int64_t, const std::string& status) { statuses.push_back(status); });
        FAIL() << "no error";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code, NetworkError::Code::timedOut) << error.detail;
    }
    EXPECT_EQ(statuses.size(), 2u);

    client.timeouts.version = 0.5;
    // Here not even the response head arrives. The version request has its own timeout and turns
    // it into an empty optional instead of throwing.
    server.enqueue("/api/version", {{"stall", "head"}});
    EXPECT_EQ(client.version(), std::nullopt);
}

TEST_F(OllamaClientTest, CancellingStopsAPull) {
    FakeOllama server(json::parse(R"({"pull": {"m": {"stall": 3}}})"));
    auto client = clientFor(server);
    CancelToken token;
    int calls = 0;
    try {
        // The handler cancels on its first call, while the transfer is still open and about to
        // stall. Without the token the pull would wait for the idle timeout. Either exception type
        // is accepted as the sign of cancelling.
        client.pull(
            "m",
            [&](int64_t, int64_t, const std::string&) {
                ++calls;
                token.cancel();
            },
            token);
        FAIL() << "no error";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code, NetworkError::Code::cancelled);
    } catch (const CancellationError&) {
    }
    // Lines already received may still be handed out, but the stalled transfer does not hold the pull.
    EXPECT_GE(calls, 1);
    // The server sends three lines before it stalls, so three is the most that can have been
    // received.
    EXPECT_LE(calls, 3);
}

TEST_F(OllamaClientTest, ProgressHandlerErrorsPassThrough) {
    FakeOllama server;
    auto client = clientFor(server);
    // An exception thrown by the caller's handler ends the pull and comes out with its type kept,
    // so a handler can use it to stop.
    EXPECT_THROW(client.pull("m", [](int64_t, int64_t, const std::string&) { throw QuarnError("멈춤"); }),
                 QuarnError);
}

TEST_F(OllamaClientTest, StreamedLinesArriveThroughTheStarterRule) {
    // Two pieces of content and one closing line make the three lines counted below, and "final"
    // adds its members to the closing line.
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json::parse(R"({"chat": [{"content": ["안", "녕"], "final": {"eval_count": 42}}]})")));
    auto client = clientFor(server);
    json body{{"model", "m"}, {"messages", json::array()}, {"stream", true}};
    // prepare takes the body by pointer and writes it into the request, so the same request can be
    // sent again if a start is needed.
    auto request = client.prepare("POST", "api/chat", client.timeouts.chatChunk, &body);
    long status = 0;
    std::vector<json> lines;
    // The head handler sees the status before any line arrives. Both handlers return true to go
    // on, and a line is parsed inside the call, so no string_view is kept after it.
    client.streamLinesRetryingStart(
        request,
        [&](const HttpResponse& head) {
            status = head.status;
            return true;
        },
        [&](std::string_view line) {
            lines.push_back(json::parse(line));
            return true;
        });
    EXPECT_EQ(status, 200);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["message"]["content"], "안");
    EXPECT_EQ(lines[2]["done"], true);
    EXPECT_EQ(lines[2]["eval_count"], 42);
}

// quarnctl's model-server commands say so when the port answers like something else.
TEST(QuarnctlOllama, PsAndUnloadAgainstAnotherProgramFail) {
    FakeOllama server;
    // One reply per path is enough, as each command below makes a single request.
    for (const char* path : {"/api/ps", "/api/generate"})
        server.enqueue(path, {{"body", "<html>It works!</html>"}});
    auto ps = quarntest::runQuarnctl({"ollama", "--base", server.baseURL(), "ps"});
    EXPECT_EQ(ps.exitCode, 1);
    // Standard error must match exactly: the program name, the same message the client throws, and
    // one newline.
    EXPECT_EQ(ps.standardError, "quarnctl: Ollama 불러온 모델 목록을 읽지 못했다\n");
    auto unload = quarntest::runQuarnctl({"ollama", "--base", server.baseURL(), "unload", "m"});
    EXPECT_EQ(unload.exitCode, 1);
    EXPECT_EQ(unload.standardError, "quarnctl: 모델 내리기 응답을 읽지 못했다 (m)\n");
}

} // namespace
