/*
 * Runs translation over HTTP against a fake Ollama server, first through Translator with an
 * OllamaTextEngine, then through the quarnctl program. The server plays back scripted chat turns
 * and records its requests, so the tests can check both the resulting texts and the body sent to
 * /api/chat.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/QuarnError.h"
#include "common/RunProgram.h"

using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

json translationTurn(std::vector<std::string> pieces) {
    return {{"content", pieces}, {"final", {{"eval_count", 12}, {"eval_duration", 500000000}}}};
}

TEST(TranslateOverHttp, ALocalModelTranslates) {
    // The answer is cut inside the items array, so neither piece is valid JSON alone; the engine
    // has to join them before the answer is read.
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({translationTurn({R"({"items":["Hello",)", R"("Goodbye"]})"})})}}));
    quarn::OllamaTextEngine engine("m", std::nullopt, quarn::OllamaClient(server.baseURL()), 8192);
    auto result = quarn::Translator::translate({"안녕", "잘 가"}, "en", &engine);
    EXPECT_EQ(result.route, quarn::TranslationRoute::ai);
    EXPECT_EQ(result.texts, (std::vector<std::string>{"Hello", "Goodbye"}));

    auto body = server.requests("/api/chat").at(0).json();
    EXPECT_EQ(
        body["messages"][0],
        json({{"role", "system"},
              {"content", "너는 전문 번역가다. 뜻을 바꾸지 말고 자연스럽게 번역한다. 번역문만 쓴다."}}));
    EXPECT_EQ(body["messages"][1]["content"],
              "다음 한국어 문장들을 영어(en)로 번역하라. 번호 순서대로 items에 넣어라.\n\n1. 안녕\n2. 잘 가");
    // Both sides are parsed, so spacing and key order do not matter.
    EXPECT_EQ(body["format"], json::parse(quarn::Translator::modelSchema().jsonSchemaText()));
    EXPECT_EQ(body["options"]["temperature"], 0.1);
}

TEST(TranslateOverHttp, AnAnswerWithoutItemsIsAnError) {
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({translationTurn({R"({"text":"Hello"})"})})}}));
    quarn::OllamaTextEngine engine("m", std::nullopt, quarn::OllamaClient(server.baseURL()), 8192);
    try {
        quarn::Translator::translate({"안녕"}, "en", &engine);
        // FAIL records the failure and returns from the test, so a missing exception cannot pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "번역 답에 번역문이 없어요 — 다시 해 보세요");
        EXPECT_EQ(error.detail, "번역 답에 items 목록이 없다");
    }
}

TEST(QuarnctlTranslate, PrintsTheTextsAndTheRoute) {
    FakeOllama server(FakeOllama::withModels(
        {"m"}, json{{"chat", json::array({translationTurn({R"({"items":["Apple"]})"})})}}));
    auto result = quarntest::runQuarnctl(
        {"translate", "--to", "en", "--base", server.baseURL(), "--model", "m", "사과"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    std::istringstream lines(result.standardOutput);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "Apple");
    // rfind with position 0 can match only at the start, which makes this a prefix check. The rest
    // of the line after the last separator is left open.
    EXPECT_EQ(second.rfind("(영어 · AI 번역 · 검수 필요 · ", 0), 0U) << second;

    // This run names neither a server nor a model, and the failure must show in the exit code as
    // well as on standard error.
    auto offline = quarntest::runQuarnctl({"translate", "--to", "th", "사과"});
    EXPECT_EQ(offline.exitCode, 1);
    EXPECT_NE(offline.standardError.find("태국어 번역을 이 컴퓨터에서 할 수 없다"), std::string::npos)
        << offline.standardError;
}

} // namespace
