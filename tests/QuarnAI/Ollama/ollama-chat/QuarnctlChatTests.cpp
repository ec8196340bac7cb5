/*
 * Runs quarnctl's chat command as a separate process against a scripted FakeOllama, then checks
 * the exit code, the printed text and the requests the server recorded. A test scripts its replies
 * with plan(), hands the server's baseURL() to quarnctl() as --base, and splits plain output with
 * lines(). The server has to exist before the command runs, because its address is one of the
 * arguments, and has to stay alive afterwards where requests() is read.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "FakeOllama.h"
#include "QuarnSupport/JSONValue.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

const std::filesystem::path resources = std::filesystem::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources";

quarntest::ProgramResult quarnctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(quarntest::quarnctlPath(), arguments,
                                 {{"QUARN_RESOURCE_DIR", resources.string()}});
}

// getline drops the newline and adds no entry for one that ends the text, while empty lines in
// between do count: "a\n\nb\n" gives three entries. The size checks below depend on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

json plan(std::vector<std::string> pieces) {
    // The duration is in nanoseconds, so 42 tokens in 1.5 s make 42 / 1.5 = 28 tokens per second,
    // the rate the tests look for in the output. No done_reason is set here; a test that needs a
    // cut answer adds it to "final".
    return {{"content", pieces}, {"final", {{"eval_count", 42}, {"eval_duration", 1500000000}}}};
}

TEST(QuarnctlChat, StreamsTheAnswerThenTheMeasurements) {
    FakeOllama server(
        FakeOllama::withModels({"m", "qwen3.5:9b"}, json{{"chat", json::array({plan({"안녕", "하세요"})})}}));
    auto result =
        quarnctl({"chat", "--base", server.baseURL(), "--model", "qwen3.5:9b", "--system", "짧게", "인사"});
    ASSERT_EQ(result.exitCode, 0);
    auto output = lines(result.standardOutput);
    // Both pieces have to land on one line: a newline printed after each piece would make this
    // three.
    ASSERT_EQ(output.size(), 2u) << result.standardOutput;
    EXPECT_EQ(output[0], "안녕하세요");
    EXPECT_NE(output[1].find("28 토큰/초"), std::string::npos) << output[1];

    auto sent = server.requests("/api/chat");
    ASSERT_EQ(sent.size(), 1u);
    auto body = sent[0].json();
    EXPECT_EQ(body["model"], "qwen3.5:9b");
    EXPECT_EQ(body["messages"],
              json::parse(R"([{"role":"system","content":"짧게"},{"role":"user","content":"인사"}])"));
    // "format" belongs to structured answers, so a chat without --fields must not send it.
    EXPECT_FALSE(body.contains("format"));
}

TEST(QuarnctlChat, FieldsGiveAStructuredAnswer) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "fields.json", R"([{"name":"visit","title":"방문 목적","type":"text"}])");
    FakeOllama server(FakeOllama::withModels(
        {"m", "qwen3.5:9b"}, json{{"chat", json::array({plan({"{\"visit\":", "\"검진\"}"})})}}));
    auto result = quarnctl({"chat", "--base", server.baseURL(), "--model", "m", "--fields",
                            (folder / "fields.json").string(), "기록해"});
    ASSERT_EQ(result.exitCode, 0);
    auto conformed = quarn::JSONValue::object({{"visit", "검진"}}).prettyText();
    // rfind with position 0 can match only at the very start, which makes this a prefix check. The
    // pieces come first, just as they streamed, then an empty line, then the same answer as
    // pretty-printed JSON; the measurements follow, so the whole output is not compared.
    EXPECT_EQ(result.standardOutput.rfind("{\"visit\":\"검진\"}\n\n" + conformed + "\n", 0), 0u)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("28 토큰/초"), std::string::npos);

    auto body = server.requests("/api/chat").at(0).json();
    // Compared as parsed JSON, so the order of object members does not matter, but the order
    // inside "required" would.
    EXPECT_EQ(body["format"], json::parse(R"({"type":"object","properties":{"visit":{"type":"string",
        "description":"방문 목적"}},"required":["visit"]})"));
    // With no --system the user message is at index 0. The prompt is followed by an empty line and
    // one "- name (title)" entry for the field.
    EXPECT_EQ(body["messages"][0]["content"], "기록해\n\n- visit (방문 목적)");
}

TEST(QuarnctlChat, AnAnswerCutAtTheTokenLimitGetsANote) {
    json cut = plan({"안녕", "하세"});
    // "length" is the done_reason of an answer stopped by the token limit. The command still
    // succeeds with plain text and adds the note as a third line, after the measurements.
    cut["final"]["done_reason"] = "length";
    FakeOllama server(FakeOllama::withModels({"m", "qwen3.5:9b"}, json{{"chat", json::array({cut})}}));
    auto result = quarnctl({"chat", "--base", server.baseURL(), "--model", "m", "인사"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto output = lines(result.standardOutput);
    ASSERT_EQ(output.size(), 3u) << result.standardOutput;
    EXPECT_EQ(output[0], "안녕하세");
    EXPECT_EQ(output[2], "(답이 토큰 한도에서 잘렸다)");

    FakeOllama whole(
        FakeOllama::withModels({"m", "qwen3.5:9b"}, json{{"chat", json::array({plan({"안녕"})})}}));
    auto complete = quarnctl({"chat", "--base", whole.baseURL(), "--model", "m", "인사"});
    // The control case: the same kind of reply without done_reason gives the answer and the
    // measurements, and no note.
    EXPECT_EQ(lines(complete.standardOutput).size(), 2u) << complete.standardOutput;
}

TEST(QuarnctlChat, AStructuredAnswerCutAtTheTokenLimitIsAnError) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "fields.json", R"([{"name":"visit","title":"방문 목적","type":"text"}])");
    // The pieces join to complete, valid JSON, so the failure below can come only from
    // done_reason: a structured answer that hit the limit is refused even when it parses.
    json cut = plan({"{\"visit\":", "\"검진\"}"});
    cut["final"]["done_reason"] = "length";
    FakeOllama server(FakeOllama::withModels({"m", "qwen3.5:9b"}, json{{"chat", json::array({cut})}}));
    auto result = quarnctl({"chat", "--base", server.baseURL(), "--model", "m", "--fields",
                            (folder / "fields.json").string(), "기록해"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "quarnctl: m의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요\n");

    // Cut before the JSON could close: the engine's own error says why.
    json unfinished = plan({"{\"visit\":", "\"검"});
    unfinished["final"]["done_reason"] = "length";
    FakeOllama short_(FakeOllama::withModels({"m", "qwen3.5:9b"}, json{{"chat", json::array({unfinished})}}));
    auto failed = quarnctl({"chat", "--base", short_.baseURL(), "--model", "m", "--fields",
                            (folder / "fields.json").string(), "기록해"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.standardError, "quarnctl: m의 답이 토큰 한도에서 잘려 JSON이 아니다\n");
}

// After an answer that was not JSON the engine asks again; what is shown starts on a new line.
TEST(QuarnctlChat, FieldsShowASecondRunOnItsOwnLine) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "fields.json", R"([{"name":"visit","title":"방문 목적","type":"text"}])");
    // Two replies are scripted because the first is not JSON and makes the command ask again; the
    // second request gets the second entry.
    FakeOllama server(FakeOllama::withModels(
        {"m", "qwen3.5:9b"},
        json{{"chat", json::array({plan({"not ", "json"}), plan({"{\"visit\":", "\"검진\"}"})})}}));
    auto result = quarnctl({"chat", "--base", server.baseURL(), "--model", "m", "--fields",
                            (folder / "fields.json").string(), "기록해"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The single newline after "not json" separates the two runs. The rejected text stays visible,
    // since it was already streamed when it proved unusable.
    EXPECT_EQ(result.standardOutput.rfind("not json\n{\"visit\":\"검진\"}\n\n", 0), 0u)
        << result.standardOutput;
}

TEST(QuarnctlChat, UsageAndServerErrors) {
    // Leaving out --model is a usage error, exit code 2, whereas an error reported by the server
    // gives 1. No fake server is started for this call.
    EXPECT_EQ(quarnctl({"chat", "--base", "http://127.0.0.1:1", "prompt"}).exitCode, 2);
    // This entry scripts an HTTP status and body in place of content, so the 404 comes from the
    // script even though "m" is among the models.
    FakeOllama server(FakeOllama::withModels(
        {"m", "qwen3.5:9b"},
        json{{"chat", json::array({{{"status", 404}, {"body", {{"error", "model 'm' not found"}}}}})}}));
    EXPECT_EQ(quarnctl({"chat", "--base", server.baseURL(), "--model", "m", "q"}).exitCode, 1);
}

} // namespace
