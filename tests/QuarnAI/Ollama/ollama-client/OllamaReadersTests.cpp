/*
 * Checks the parts of the client that need no server: judging a status, reading JSON lines and
 * entries, building a request, and the fixed constants. Most cases feed in JSON with missing or
 * wrongly typed members, because the readers keep what they can use and fail only when the text as
 * a whole, or a required name, is unusable. Two readers of pull lines exist side by side and
 * differ in how they show a missing status.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Ollama/OllamaAPI.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

namespace {

// Gives message and detail in one string, or "(passed)" when nothing was thrown, so a table can
// hold both outcomes. The check inside is an EXPECT because an ASSERT needs a function that
// returns void.
std::string checkFailure(long status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    try {
        OllamaClient::checkResponse(response);
    } catch (const QuarnError& error) {
        EXPECT_FALSE(error.isRefusal);
        // The user's words, then what the log keeps of the server's own.
        return error.message + " | " + error.detail;
    }
    return "(passed)";
}

TEST(OllamaClient, CheckResponse) {
    const std::string refused = "로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요";
    struct Case {
        long status;
        std::string body;
        std::string expected;
    };
    // The detail quotes the server only when the body is an object whose "error" is a string;
    // otherwise it falls back to the status, as in "HTTP 400" for an error of 3. Only 404 has
    // words of its own. The pair 299 and 300 marks the upper end of success, and 0 counts as
    // failure.
    const Case cases[] = {
        {404, R"({"error":"model \"x\" not found"})",
         "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요 | Ollama: model \"x\" not found"},
        {500, "", refused + " | Ollama: HTTP 500"},
        {400, R"({"error":3})", refused + " | Ollama: HTTP 400"},
        {502, R"(["error"])", refused + " | Ollama: HTTP 502"},
        {503, "<html>busy</html>", refused + " | Ollama: HTTP 503"},
        {0, "", refused + " | Ollama: HTTP 0"},
        {300, "", refused + " | Ollama: HTTP 300"},
        {200, "body", "(passed)"},
        {204, "", "(passed)"},
        {299, "", "(passed)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkFailure(c.status, c.body), c.expected) << c.status;
    // On success the body comes back unchanged, so callers can read the return value directly.
    HttpResponse ok;
    ok.status = 201;
    ok.body = "체";
    EXPECT_EQ(OllamaClient::checkResponse(ok), "체");
}

TEST(OllamaClient, ParsePullLine) {
    EXPECT_EQ(OllamaClient::parsePullLine(
                  R"({"status":"pulling abc","digest":"sha256:abc","total":100,"completed":40})"),
              (OllamaPullEvent{"pulling abc", "sha256:abc", 100, 40, std::nullopt}));
    // A member of the wrong type is dropped on its own and the line survives: 1.9e3 becomes 1900,
    // the string "40" gives no completed value, and the status 7 becomes an empty string.
    EXPECT_EQ(OllamaClient::parsePullLine(R"({"total":1.9e3,"completed":"40","status":7})"),
              (OllamaPullEvent{"", std::nullopt, 1900, std::nullopt, std::nullopt}));
    EXPECT_EQ(OllamaClient::parsePullLine(R"({"error":"no space"})"),
              (OllamaPullEvent{"", std::nullopt, std::nullopt, std::nullopt, "no space"}));
    // An empty object is a valid event with nothing in it, unlike the bad lines below, which give
    // no event.
    EXPECT_EQ(OllamaClient::parsePullLine("{}"), OllamaPullEvent{});
    // Five billion does not fit in 32 bits, so byte counts must stay 64-bit all the way through.
    EXPECT_EQ(OllamaClient::parsePullLine(R"({"total":5000000000})")->total, 5'000'000'000);
    // Valid JSON that is not an object is refused just like broken text.
    for (const char* bad : {"", "[1]", "\"success\"", "{\"status\":", "not json"}) {
        EXPECT_FALSE(OllamaClient::parsePullLine(bad)) << bad;
    }
    EXPECT_TRUE(OllamaClient::parsePullLine(R"({"status":"success"})")->isSuccess());
    // The comparison is case-sensitive, so only the exact lower-case word ends a pull.
    EXPECT_FALSE(OllamaClient::parsePullLine(R"({"status":"Success"})")->isSuccess());
}

TEST(OllamaModel, RunnerTitle) {
    struct Case {
        std::optional<std::string> runner;
        std::string expected;
    };
    // Case is ignored, and "ggml" and "llama" share one title. An unknown runner is shown in lower
    // case, so "Vulkan" becomes "vulkan". Empty or blank text is treated like no runner, which
    // avoids a title ending in a bare dot.
    const Case cases[] = {
        {std::nullopt, "Ollama"},
        {"mlx", "Ollama · MLX"},
        {"MLX", "Ollama · MLX"},
        {"ggml", "Ollama · llama.cpp"},
        {"Llama", "Ollama · llama.cpp"},
        {"Vulkan", "Ollama · vulkan"},
        {"", "Ollama"},
        {" ", "Ollama"},
    };
    for (const auto& c : cases) {
        OllamaModel model{"m", 0, std::nullopt, std::nullopt, c.runner, {}};
        EXPECT_EQ(model.runnerTitle(), c.expected);
    }
}

TEST(OllamaModel, ReadsTagsEntriesAndCodesAsJSON) {
    auto entry = nlohmann::json::parse(R"({"name":"qwen3:8b","size":5200000000,
        "details":{"format":"gguf","quantization_level":"Q4_K_M","runner":"llama"},"capabilities":["completion","tools"]})");
    OllamaModel expected{"qwen3:8b", 5'200'000'000, "gguf", "Q4_K_M", "llama", {"completion", "tools"}};
    // The server nests format, quantization level and runner under "details"; the model holds them
    // as flat fields.
    EXPECT_EQ(OllamaModel::fromTagsEntry(entry), expected);
    // A size that is not a number becomes 0. One element that is not a string empties the whole
    // capabilities list, so "a" is not kept by itself.
    EXPECT_EQ(OllamaModel::fromTagsEntry(
                  nlohmann::json::parse(R"({"name":"m","size":"big","capabilities":["a",1]})")),
              (OllamaModel{"m", 0, std::nullopt, std::nullopt, std::nullopt, {}}));
    // The name is the one required member. "model" does not stand in for it.
    EXPECT_FALSE(OllamaModel::fromTagsEntry(nlohmann::json::parse(R"({"model":"m"})")));

    // The model's own JSON form is separate from the server's: the field is "quantization" here,
    // not "quantization_level" under "details". Text written in this form is read back with get,
    // not with fromTagsEntry.
    auto json = nlohmann::json(expected);
    EXPECT_EQ(json.at("quantization"), "Q4_K_M");
    EXPECT_EQ(json.get<OllamaModel>(), expected);
    auto bare = OllamaModel{"m", 1, std::nullopt, std::nullopt, std::nullopt, {}};
    // Unset optionals are left out instead of written as null, while an empty capabilities list is
    // still written. The keys are in alphabetical order because nlohmann::json sorts them.
    EXPECT_EQ(nlohmann::json(bare).dump(), R"({"capabilities":[],"name":"m","size":1})");
    EXPECT_EQ(nlohmann::json(bare).get<OllamaModel>(), bare);
}

TEST(OllamaLoaded, ReadsPsEntries) {
    // A whole number written as 32768.0 is accepted as an integer.
    EXPECT_EQ(OllamaLoaded::fromPsEntry(nlohmann::json::parse(
                  R"({"name":"qwen3:8b","size_vram":6000000000,"context_length":32768.0,"runner":"llama"})")),
              (OllamaLoaded{"qwen3:8b", 6'000'000'000, 32768, "llama"}));
    // A null size becomes 0, but a context length of "8k" becomes unset, so an unknown length is
    // not confused with a length of zero.
    EXPECT_EQ(OllamaLoaded::fromPsEntry(
                  nlohmann::json::parse(R"({"name":"m","size_vram":null,"context_length":"8k"})")),
              (OllamaLoaded{"m", 0, std::nullopt, std::nullopt}));
    EXPECT_FALSE(OllamaLoaded::fromPsEntry(nlohmann::json::parse(R"({"name":5})")));
}

TEST(OllamaAPI, ModelInfo) {
    // The context length sits under a key that begins with the architecture, so it is found by its
    // ending and not by a fixed name.
    auto info = OllamaAPI::modelInfo(
        R"({"model_info":{"general.architecture":"llama","llama.context_length":131072},"capabilities":["completion","tools"]})");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (OllamaAPI::ModelInfo{{"completion", "tools"}, 131072}));
    EXPECT_TRUE(info->supportsToolsAt64K());

    EXPECT_EQ(OllamaAPI::modelInfo(R"({"model_info":{"general.architecture":"llama"}})"),
              OllamaAPI::ModelInfo{});
    // A context length in words is ignored, and capabilities given as one string are not read as a
    // list of one. The reply still counts as readable.
    EXPECT_EQ(OllamaAPI::modelInfo(R"({"model_info":{"x.context_length":"long"},"capabilities":"tools"})"),
              OllamaAPI::ModelInfo{});
    // The first matching key in document order wins.
    EXPECT_EQ(OllamaAPI::modelInfo(R"({"model_info":{"z.context_length":4096,"a.context_length":8192}})")
                  ->contextLength,
              4096);
    EXPECT_FALSE(OllamaAPI::modelInfo("not json"));
    EXPECT_FALSE(OllamaAPI::modelInfo("[]"));

    // Both conditions are needed: the "tools" capability and at least 65536 tokens, which is 64
    // times 1024. An unset length counts as too small.
    EXPECT_FALSE((OllamaAPI::ModelInfo{{"tools"}, 65535}).supportsToolsAt64K());
    EXPECT_TRUE((OllamaAPI::ModelInfo{{"tools"}, 65536}).supportsToolsAt64K());
    EXPECT_FALSE((OllamaAPI::ModelInfo{{"completion"}, 131072}).supportsToolsAt64K());
    EXPECT_FALSE((OllamaAPI::ModelInfo{{"tools"}, std::nullopt}).supportsToolsAt64K());
}

TEST(OllamaAPI, PullEventAndTeam) {
    // Here a missing or wrongly typed status is an empty optional, where parsePullLine gives an
    // empty string.
    EXPECT_EQ(OllamaAPI::pullEvent(R"({"status":"success"})"), (OllamaAPI::PullEvent{"success", {}, {}, {}}));
    EXPECT_TRUE(OllamaAPI::pullEvent(R"({"status":"success"})")->isSuccess());
    EXPECT_FALSE(OllamaAPI::pullEvent(R"({"total":10})")->isSuccess());
    // The fraction is cut off, so 2.5 completed bytes become 2.
    EXPECT_EQ(OllamaAPI::pullEvent(R"({"total":10,"completed":2.5,"error":"x","status":1})"),
              (OllamaAPI::PullEvent{std::nullopt, 10, 2, "x"}));
    EXPECT_FALSE(OllamaAPI::pullEvent("nope"));

    // Copied into a std::string so that it can be joined to the texts below.
    std::string team(OllamaPin::expectedTeamIdentifier);
    EXPECT_EQ(team.size(), 10u);
    EXPECT_TRUE(OllamaAPI::namesExpectedTeam(
        "anchor apple generic and certificate leaf[subject.OU] and TeamIdentifier=" + team));
    // The match needs "TeamIdentifier=" directly before the value; spaces around the sign make it
    // fail, as does another value of ten letters.
    EXPECT_FALSE(OllamaAPI::namesExpectedTeam("TeamIdentifier = " + team));
    EXPECT_FALSE(OllamaAPI::namesExpectedTeam("TeamIdentifier=ABCDEFGHIJ"));
}

TEST(OllamaClient, Constants) {
    OllamaClient client;
    // Ollama itself listens on 11434 by default, so this port is a different one. The constants
    // below repeat the number and must change together.
    EXPECT_EQ(client.base, "http://127.0.0.1:11534");
    EXPECT_EQ(OllamaClient::port, 11534);
    EXPECT_EQ(OllamaClient::hostPort, "127.0.0.1:11534");
    EXPECT_EQ(OllamaClient::openAIBase, "http://127.0.0.1:11534/v1");
    EXPECT_EQ(OllamaClient::embedContext, 8192);
    EXPECT_EQ(OllamaPin::version, "0.40.6");
}

TEST(OllamaClient, PrepareBuildsTheRequest) {
    // The base ends in a slash and the path has none in front, and the two are joined with exactly
    // one.
    OllamaClient client("http://127.0.0.1:9/");
    auto plain = client.prepare("GET", "api/tags", 15);
    EXPECT_EQ(plain.url, "http://127.0.0.1:9/api/tags");
    EXPECT_EQ(plain.idleTimeout, 15);
    // Without a body there is no content type either; the header is added only along with one.
    EXPECT_TRUE(plain.headers.empty());
    EXPECT_TRUE(plain.body.empty());

    nlohmann::json body{{"model", "m/x"}, {"keep_alive", 0}};
    auto posted = client.prepare("POST", "api/generate", 15, &body);
    // Keys come out sorted and the slash in "m/x" is not escaped, so the text can be compared
    // exactly.
    EXPECT_EQ(posted.body, R"({"keep_alive":0,"model":"m/x"})");
    EXPECT_EQ(posted.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));

    // Text that is not valid UTF-8 fails while the request is being built, before there is
    // anything to send.
    nlohmann::json bad{{"model", "\xff"}};
    EXPECT_ANY_THROW(client.prepare("POST", "api/show", 15, &bad));
}

} // namespace
