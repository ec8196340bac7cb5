/*
 * Runs quarnctl's ollama commands against a fake server or a closed port and checks what the user
 * and the server get to see. Each test points --base at its own local port, then looks at the exit
 * code, the error text or the request bodies that the server recorded.
 */
#include <gtest/gtest.h>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "common/ClosedPort.h"
#include "common/RunProgram.h"

using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

TEST(QuarnctlOllama, EmbedUsesTheCatalogsEmbeddingModelUnlessOneIsNamed) {
    FakeOllama server(
        FakeOllama::withModels({quarn::ModelCatalog::bundled().embed, "other"}, json{{"embeddingSize", 4}}));
    auto result = quarntest::runQuarnctl({"ollama", "--base", server.baseURL(), "embed", "안녕"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto sent = server.requests("/api/embed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["model"], quarn::ModelCatalog::bundled().embed);

    ASSERT_EQ(quarntest::runQuarnctl({"ollama", "--base", server.baseURL(), "--model", "other", "embed", "x"})
                  .exitCode,
              0);
    // The server has recorded both embed runs by now, so back() picks the request that was sent
    // with --model.
    EXPECT_EQ(server.requests("/api/embed").back().json()["model"], "other");
}

TEST(QuarnctlOllama, VersionFailsInTheSameLanguageAsItsSiblings) {
    quarntest::ClosedPort closed;
    std::string base = "http://127.0.0.1:" + std::to_string(closed.port());
    auto version = quarntest::runQuarnctl({"ollama", "--base", base, "version"});
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(version.standardError, "quarnctl: Ollama 버전을 받지 못했다 — " + base + "\n");
    auto tags = quarntest::runQuarnctl({"ollama", "--base", base, "tags"});
    EXPECT_EQ(tags.exitCode, 1);
    EXPECT_EQ(tags.standardError,
              "quarnctl: 로컬 모델(Ollama)이 응답하지 않아요 — 명령을 다시 실행하면 다시 띄웁니다\n");
}

} // namespace
