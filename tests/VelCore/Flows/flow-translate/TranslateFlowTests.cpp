/*
 * Runs the translation flow with a fake device translator and a fake model server, and checks its
 * progress texts, results, log, saved files and self-check. Step 1 works through the target
 * languages one by one: the backend's status for a language sets the expected route, and a text
 * the device cannot translate goes to the model. Step 2 writes the results to a PDF board and a
 * Markdown table, so it depends on what step 1 stored. The backend and the server's answers must
 * be scripted before the step that uses them runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/KoreanParticle.h"
#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/TranslateFlow.h"
#include "VelCore/Run/RunState.h"
#include "common/Eventually.h"
#include "common/FakeTranslationBackend.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarn::TranslationResult;
using quarn::TranslationRoute;
using quarntest::FakeTranslationBackend;
using vel::TranslateConfig;
using vel::TranslateRun;
using vel::TranslatingNow;
using Status = quarn::TranslationBackend::Status;

constexpr const char* mainModel = "qwen3.5:9b";
constexpr const char* mainTitle = "Qwen3.5 9B";

vel::Scenario scenarioOf(const TranslateConfig& config) {
    vel::Scenario scenario;
    scenario.id = "t.translate";
    scenario.title = "메뉴 번역";
    scenario.flow = vel::FlowKind::translate;
    scenario.steps = {{"원래 메뉴", ""}, {"번역", ""}, {"메뉴판 저장", ""}};
    scenario.config = config;
    return scenario;
}

// The three items differ on purpose: one has a fixed English name, one has neither name nor price,
// and one has a price too small for a thousands comma. They give six source texts, one of them
// empty, so a model answer for this menu needs five entries.
TranslateConfig menuOf(std::vector<std::string> targets) {
    TranslateConfig config;
    config.layout = TranslateConfig::Layout::menu;
    config.title = "카페 온도 메뉴";
    config.items = {
        {"아메리카노", "진한 커피", 4000, std::map<std::string, std::string>{{"en", "Americano"}}},
        {std::nullopt, "이름 없는 디저트", std::nullopt, std::nullopt},
        {"유자 에이드", "새콤한 음료", 950, std::nullopt}};
    config.targets = std::move(targets);
    return config;
}

// Builds the JSON text the model is expected to answer with: one string for each text that is not
// empty, in source order.
std::string itemsAnswer(const std::vector<std::string>& items) {
    return nlohmann::json{{"items", items}}.dump();
}

class TranslateRunTest : public ::testing::Test {
  protected:
    // The shared main queue is process-wide, so the static initializer installs it once, at the
    // first test. DRAVIK_HOME is set again for each test because each fixture object has its own
    // temporary folder.
    void SetUp() override {
        static bool queueInstalled = [] {
            quarn::MainQueue::setShared(std::make_shared<quarn::ManualMainQueue>());
            return true;
        }();
        (void)queueInstalled;
        ::setenv("DRAVIK_HOME", home.path().c_str(), 1);
    }

    // A hub whose main model is served by `server` (none: a closed address).
    std::shared_ptr<vel::EngineHub> hubOf(const fakeollama::FakeOllama* server) {
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        // The catalog's path does not exist, so its model list is filled by hand. The title given
        // here is what the engine labels and progress texts show.
        catalog->models.models = {quarn::ModelInfo::ollama(mainModel, mainTitle, "qwen", 1'000'000, "license",
                                                           std::nullopt, false, false, false)};
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = mainModel;
        plan.embed = "embed:1";
        plan.context = 8192;
        return std::make_shared<vel::EngineHub>(
            catalog, plan, quarn::OllamaClient(server ? server->baseURL() : "http://127.0.0.1:9"),
            /*appleAvailable=*/true, true);
    }

    // The run shares the backend object with the fixture, so a test scripts it through the backend
    // member. Scenario and run get the same config.
    std::shared_ptr<TranslateRun> runOf(const TranslateConfig& config, const fakeollama::FakeOllama* server) {
        vel::RunContext context;
        context.hub = hubOf(server);
        context.pace = vel::Pace::fast;
        return std::make_shared<TranslateRun>(scenarioOf(config), config, context, backend);
    }

    quarntest::TempDir home;
    std::shared_ptr<FakeTranslationBackend> backend = std::make_shared<FakeTranslationBackend>();
};

TEST_F(TranslateRunTest, WhileALanguageIsInWorkItShowsTheEngineItsExpectedRouteCallsFor) {
    // One status for each route: installed means the device, supported means a download is needed,
    // and unsupported means the model. Until a download is made the model does the work, so ja is
    // expected to show the model's title.
    backend->statusByTarget = {
        {"en", Status::installed}, {"ja", Status::supported}, {"zh", Status::unsupported}};
    // The device translator fails, so every language reaches the model, where it is held for a look.
    backend->error = std::make_exception_ptr(quarn::QuarnError("기기 번역 실패"));
    // The hold keeps the answer back until server.release() is called. This one plan serves all
    // three languages, and its five entries match the menu's five texts that are not empty.
    nlohmann::json plan{{"content", {itemsAnswer({"a", "b", "c", "d", "e"})}}, {"hold", 0}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({mainModel}, {{"chat", {plan}}}));
    auto run = runOf(menuOf({"en", "ja", "zh"}), &server);

    // Step 1 blocks while an answer is held, so it runs on its own thread and leaves this one free
    // to look at the run and release the answer.
    std::thread worker([&] { run->run(1); });
    const std::vector<std::tuple<std::string, TranslationRoute, std::string>> expected{
        {"en", TranslationRoute::device, "Apple 번역"},
        {"ja", TranslationRoute::needsDownload, mainTitle},
        {"zh", TranslationRoute::ai, mainTitle}};
    for (size_t index = 0; index < expected.size(); ++index) {
        const auto& [code, route, engine] = expected[index];
        quarntest::eventually([&] { return server.requests("/api/chat").size() >= index + 1; });
        ASSERT_EQ(server.requests("/api/chat").size(), index + 1);
        const auto now = run->translating().get();
        ASSERT_TRUE(now) << code;
        // The shown route is the one expected at the start. For en it still says device, although
        // the device has already failed and the request is at the model. The position shown counts
        // from 1.
        EXPECT_EQ(*now, (TranslatingNow{code, static_cast<int>(index) + 1, 3, route, engine,
                                        TranslatingNow::Place::right}));
        // While the language at this index is in work, exactly the ones before it have results, so
        // each result is published before the next request.
        EXPECT_EQ(run->results().get().size(), index);
        server.release();
    }
    worker.join();
    EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::done());
    EXPECT_FALSE(run->translating().get());
    ASSERT_EQ(run->results().get().size(), 3u);
    // Done by the model, so logged under the model's label with the route the result reports.
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].label.title, mainTitle);
    EXPECT_EQ(calls[0].what, "영어 AI 번역 · 검수 필요");
    EXPECT_EQ(calls[2].what, "중국어 AI 번역 · 검수 필요");
}

TEST_F(TranslateRunTest, TranslatingNowTexts) {
    const TranslatingNow device{
        "en", 1, 3, TranslationRoute::device, "Apple 번역", TranslatingNow::Place::right};
    EXPECT_EQ(device.title(), "영어로 번역하는 중… (1/3)");
    EXPECT_EQ(device.detail(),
              "Apple 번역이 이 컴퓨터 안에서 한 줄씩 옮기고 있어요. 끝나면 오른쪽에 영어 번역이 생깁니다.");
    // needsDownload is worded like the model route, since the model does the work. Place::below
    // changes both the direction and the noun, from a translation on the right to a card below.
    const TranslatingNow model{
        "vi", 2, 2, TranslationRoute::needsDownload, mainTitle, TranslatingNow::Place::below};
    EXPECT_EQ(model.detail(), "로컬 AI " + quarn::withParticle(mainTitle, quarn::Particle::subject) +
                                  " 이 컴퓨터 안에서 옮기고 있어요. 끝나면 아래에 베트남어 카드가 생깁니다.");
    const std::vector<std::string> targets{"en", "vi"};
    const std::vector<TranslationRoute> routes{TranslationRoute::device, TranslationRoute::ai};
    // The position passed in counts from 0 and the one shown counts from 1, so position 1 of two
    // targets gives vi as 2 of 2.
    EXPECT_EQ(TranslatingNow::at(1, targets, routes, mainTitle, TranslatingNow::Place::below),
              (TranslatingNow{"vi", 2, 2, TranslationRoute::ai, mainTitle, TranslatingNow::Place::below}));
    // Both ends are covered: one before the first target, and 2, which is one past the last.
    for (long position : {-1L, 2L})
        EXPECT_FALSE(TranslatingNow::at(position, targets, routes, mainTitle, TranslatingNow::Place::below));
    // Position 1 has a target but no route, so the result is empty instead of a read past the end
    // of the routes.
    EXPECT_FALSE(
        TranslatingNow::at(1, targets, {TranslationRoute::ai}, mainTitle, TranslatingNow::Place::below))
        << "fewer routes than targets";
}

TEST_F(TranslateRunTest, AMenuOnTheDeviceKeepsFixedNamesAndSavesTheBoardAndTheTable) {
    backend->scriptedStatus = Status::installed;
    auto config = menuOf({"en", "ja"});
    // A title that names a folder stays one file in the run folder.
    config.title = "카페/온도 메뉴";
    // No model server is given, so every translation here must come from the device.
    auto run = runOf(config, nullptr);
    // Each item gives two texts, name then description. A missing name keeps its place as an empty
    // text, so item i is found at 2i and 2i + 1.
    EXPECT_EQ(run->sourceTexts(), (std::vector<std::string>{"아메리카노", "진한 커피", "", "이름 없는 디저트",
                                                            "유자 에이드", "새콤한 음료"}));
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;

    const auto results = run->results().get();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].texts[0], "Americano") << "the fixed English name";
    EXPECT_EQ(results[1].texts[0], "[ja] 아메리카노") << "no fixed Japanese name: the machine's";
    EXPECT_EQ(results[0].texts[2], "") << "a missing name stays empty";
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].label, quarn::EngineLabel::translation());
    EXPECT_EQ(calls[0].what, "영어 기기 번역");
    EXPECT_EQ(calls[1].what, "일본어 기기 번역");
    // The device translator streams no tokens, so there is no first token time to log.
    EXPECT_FALSE(calls[0].usage.firstTokenSeconds);

    const auto document = run->document().get();
    const auto pdf = run->pdf().get();
    ASSERT_TRUE(document && pdf);
    const fs::path folder = *run->state().folder().get();
    // The two paths are compared as real folders, so a link or another spelling in the temporary
    // path does not matter.
    EXPECT_TRUE(fs::equivalent(pdf->parent_path(), folder));
    EXPECT_EQ(pdf->filename(), "카페-온도 메뉴.pdf");
    // The heading keeps the slash that the file name had to replace. The empty name gets no row,
    // so six source texts make five rows.
    EXPECT_EQ(quarntest::readFile(*document),
              "# 카페/온도 메뉴\n\n| 원문 | 영어 (기기 번역) | 일본어 (기기 번역) |\n|---|---|---|\n"
              "| 아메리카노 | Americano | [ja] 아메리카노 |\n"
              "| 진한 커피 | [en] 진한 커피 | [ja] 진한 커피 |\n"
              "| 이름 없는 디저트 | [en] 이름 없는 디저트 | [ja] 이름 없는 디저트 |\n"
              "| 유자 에이드 | [en] 유자 에이드 | [ja] 유자 에이드 |\n"
              "| 새콤한 음료 | [en] 새콤한 음료 | [ja] 새콤한 음료 |\n");
    const auto outputs = run->state().outputs().get();
    EXPECT_EQ(outputs, (std::vector<fs::path>{*pdf, *document})) << "the board first, then the table";

    // The final dash sends the extracted text to standard output. Finding the words there shows
    // that the PDF holds real text and not only drawn shapes.
    const auto text = quarntest::runProgram("/usr/bin/pdftotext", {"-layout", pdf->string(), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.standardError;
    for (const char* shown : {"메뉴", "가격", "4,000원", "950원", "Americano",
                              "영어: 기기 번역 · 일본어: 기기 번역", "이 컴퓨터에서 번역 (기기 번역 표시)"})
        EXPECT_NE(text.standardOutput.find(shown), std::string::npos) << shown << "\n" << text.standardOutput;
    const auto info = quarntest::runProgram("/usr/bin/pdfinfo", {pdf->string()});
    EXPECT_NE(info.standardOutput.find("카페/온도 메뉴"), std::string::npos) << info.standardOutput;
    // The Japanese column is set in the Japanese face, the rest in the Korean one.
    const auto fonts = quarntest::runProgram("/usr/bin/pdffonts", {pdf->string()});
    ASSERT_EQ(fonts.exitCode, 0) << fonts.standardError;
    EXPECT_NE(fonts.standardOutput.find("NotoSansCJKjp"), std::string::npos) << fonts.standardOutput;
    EXPECT_NE(fonts.standardOutput.find("NotoSansCJKkr"), std::string::npos) << fonts.standardOutput;

    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    ASSERT_EQ(verdict.lines.size(), 2u);
    // The seconds between the route mark and the sample text change from run to run, so only the
    // parts around them are compared.
    EXPECT_EQ(verdict.lines[0].rfind("영어 [기기 번역] ", 0), 0u) << verdict.lines[0];
    EXPECT_NE(verdict.lines[0].find("초: Americano"), std::string::npos) << verdict.lines[0];
}

// The board's footer names the marks of the routes the languages were made by, each once, and no other.
TEST(TranslateRunMarks, TheFooterNamesOnlyTheRoutesUsed) {
    // Every result gets the same language and text, because the marks and the footer depend on the
    // routes alone.
    const auto made = [](std::vector<TranslationRoute> routes) {
        std::vector<TranslationResult> results;
        for (const auto& route : routes)
            results.push_back({"en", route, {"x"}, 1});
        return results;
    };
    // In the last case the routes come as AI, device, AI, yet the device mark stands first and the
    // AI mark appears once. The order of the marks is therefore fixed and does not follow the
    // order of use.
    const struct {
        std::vector<TranslationResult> results;
        std::vector<std::string> marks;
        std::string footer;
    } cases[] = {
        {{}, {}, "Dravik · 이 컴퓨터에서 번역"},
        {made({TranslationRoute::ai, TranslationRoute::ai}),
         {"AI 번역"},
         "Dravik · 이 컴퓨터에서 번역 (AI 번역 표시)"},
        {made({TranslationRoute::device}), {"기기 번역"}, "Dravik · 이 컴퓨터에서 번역 (기기 번역 표시)"},
        {made({TranslationRoute::ai, TranslationRoute::device, TranslationRoute::ai}),
         {"기기 번역", "AI 번역"},
         "Dravik · 이 컴퓨터에서 번역 (기기 번역 / AI 번역 표시)"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(TranslateRun::routeMarks(each.results), each.marks) << each.footer;
        EXPECT_EQ(TranslateRun::pdfFooter(each.results), each.footer);
    }
}

TEST_F(TranslateRunTest, MenuRowsHoldNameAndTextPriceAndEachLanguagesCell) {
    auto run = runOf(menuOf({}), nullptr);
    const auto& items = run->config().items;
    EXPECT_EQ(run->menuRow(items[0], 0), (std::vector<std::string>{"아메리카노\n진한 커피", "4,000원"}))
        << "no results: two cells";
    // A missing name still leaves its line break, and a missing price gives an empty cell, so the
    // row keeps its number of columns.
    EXPECT_EQ(run->menuRow(items[1], 1), (std::vector<std::string>{"\n이름 없는 디저트", ""}));
    EXPECT_EQ(run->menuRow({"라떼", "", 12000, std::nullopt}, 0)[1], "12,000원");
    EXPECT_EQ(run->menuRow(items[2], 2)[1], "950원");

    const TranslationResult shortResult{"en", TranslationRoute::ai, {"Americano", "Coffee", "x"}, 1};
    // The cell joins the texts at twice the item's index and the one after it. Item 1 reads texts
    // 2 and 3, and only text 2 exists, so the cell is x with an empty second line.
    EXPECT_EQ(TranslateRun::menuCell(shortResult, 0), "Americano\nCoffee");
    EXPECT_EQ(TranslateRun::menuCell(shortResult, 1), "x\n") << "a missing text is empty";
    EXPECT_EQ(TranslateRun::menuCell(shortResult, 7), "\n") << "past the result's texts";
}

// With no target there is nothing to translate, so the step is done without an engine call and the
// verdict passes with no lines. A menu without items, tested further down, fails the self-check
// instead.
TEST_F(TranslateRunTest, WithoutTargetsTheTranslationEndsAtOnceAndTheSelfCheckPasses) {
    auto run = runOf(menuOf({}), nullptr);
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::done());
    EXPECT_TRUE(run->results().get().empty());
    EXPECT_FALSE(run->translating().get());
    EXPECT_TRUE(run->state().calls().get().empty());
    EXPECT_EQ(run->verify(), (vel::Verdict{true, {}}));
}

// An answer that leaves texts untranslated (blank, or one short) is no translation: the step fails and
// nothing is saved as if it were done.
TEST_F(TranslateRunTest, AnAnswerLeavingATextUntranslatedFailsTheStepAndSavesNothing) {
    struct Case {
        std::vector<std::string> items;
        std::string error;
    };
    // Two paragraphs are sent, so exactly two real texts must come back. Blanks, Hangul fillers
    // and placeholders such as N/A count as an empty answer, even when only one entry is affected.
    // Too few and too many entries have messages of their own, which give both counts.
    const Case cases[] = {
        {{"", " "}, "의 답이 비어 있어요 — 다시 해 보세요"},
        {{"First paragraph.", "\u3164\u3164"}, "의 답이 비어 있어요 — 다시 해 보세요"},
        {{"...", "N/A"}, "의 답이 비어 있어요 — 다시 해 보세요"},
        {{"First paragraph."}, "번역 답에 문장 2개 중 1개만 왔어요 — 다시 해 보세요"},
        {{"First.", "Second.", "Third."}, "번역 답의 문장 수가 맞지 않아요(2개에 3개) — 다시 해 보세요"},
    };
    for (const auto& c : cases) {
        nlohmann::json plan{{"content", {itemsAnswer(c.items)}}};
        fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({mainModel}, {{"chat", {plan}}}));
        // An unsupported language goes straight to the model, so the scripted answer is what gets
        // judged.
        backend->scriptedStatus = Status::unsupported;
        TranslateConfig config;
        config.layout = TranslateConfig::Layout::text;
        config.title = "안내";
        config.items = {{std::nullopt, "첫 문단", std::nullopt, std::nullopt},
                        {std::nullopt, "둘째 문단", std::nullopt, std::nullopt}};
        config.targets = {"en"};
        auto run = runOf(config, &server);
        EXPECT_FALSE(run->runAll());
        const auto status = run->state().statusOf(1);
        // Only a part of the message is compared, because some of these errors begin with words
        // that are not listed in the case.
        EXPECT_NE(status.error.find(c.error), std::string::npos) << status.error;
        EXPECT_TRUE(run->results().get().empty());
        EXPECT_FALSE(run->state().statusOf(2).isDone());
        EXPECT_TRUE(run->state().outputs().get().empty());
        EXPECT_FALSE(run->selfCheck().passed);
    }
}

TEST_F(TranslateRunTest, AFailureOnTheSecondLanguageKeepsTheFirstAndRecordsNothingForIt) {
    // The first answer completes en and the second breaks off ja. The one result and one logged
    // call below show that the failed request is not logged and zh is not translated.
    nlohmann::json first{{"content", {itemsAnswer({"Americano", "Coffee", "Dessert", "Yuja", "Ade"})}}};
    nlohmann::json failing{{"error", "모델이 멈췄다"}};
    fakeollama::FakeOllama server(
        fakeollama::FakeOllama::withModels({mainModel}, {{"chat", {first, failing}}}));
    backend->scriptedStatus = Status::unsupported;
    auto run = runOf(menuOf({"en", "ja", "zh"}), &server);
    run->run(1);
    const auto status = run->state().statusOf(1);
    EXPECT_EQ(status.kind, vel::StepStatus::Kind::failed);
    // What the server said is the log's; the presenter reads what happened and what to do.
    EXPECT_EQ(status.error, "로컬 모델이 답하던 중에 멈췄어요 — 다시 해 보세요");
    ASSERT_EQ(run->results().get().size(), 1u);
    EXPECT_EQ(run->results().get()[0].language, "en");
    EXPECT_FALSE(run->translating().get());
    EXPECT_EQ(run->state().calls().get().size(), 1u);
    EXPECT_FALSE(run->verify().passed);
}

TEST_F(TranslateRunTest, ZeroItemsSaveATableOfTheHeaderAlone) {
    backend->scriptedStatus = Status::installed;
    auto config = menuOf({"en"});
    config.items.clear();
    auto run = runOf(config, nullptr);
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(2).error;
    // Without items only the heading, the column names and the rule line remain. Step 2 still
    // succeeds and writes a PDF that is not empty.
    EXPECT_EQ(quarntest::readFile(*run->document().get()),
              "# 카페 온도 메뉴\n\n| 원문 | 영어 (기기 번역) |\n|---|---|\n");
    ASSERT_TRUE(run->pdf().get());
    EXPECT_GT(fs::file_size(*run->pdf().get()), 0u);
    // The self-check wants a text in every language: none was sent.
    EXPECT_FALSE(run->verify().passed);
}

} // namespace
