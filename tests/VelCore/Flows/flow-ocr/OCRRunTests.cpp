// The document-recognition run: its pure rules, the sample choice and a picture of the presenter's own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "VelCore/Flows/OCRFlow.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"

namespace {

using reconciletest::DataHome;
using vel::DocRow;
using vel::OCRRun;

std::shared_ptr<OCRRun> makeOCRRun(const std::string& base) {
    reconciletest::ensureMainQueue();
    const vel::Scenario found = reconciletest::scenario("sales-ocr");
    vel::RunContext context;
    context.hub = reconciletest::hubAt(base);
    return std::make_shared<OCRRun>(found, std::get<vel::OCRConfig>(found.config.storage()), context);
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OCRRun, MarkdownRowsCsvAndItemScores) {
    EXPECT_EQ(OCRRun::markdownRow(0, {"A", "B"}), "| A | B |\n|---|---|");
    EXPECT_EQ(OCRRun::markdownRow(1, {"A", "B"}), "| A | B |");
    EXPECT_EQ(OCRRun::csv({{"a\"b", "x"}, {"줄\n바꿈"}}), "\"a\"\"b\",\"x\"\n\"줄\n바꿈\"");
    EXPECT_EQ(OCRRun::csv({}), "");
    const DocRow truth{{{"item", "가나다라마"}}};
    EXPECT_DOUBLE_EQ(OCRRun::itemScore({"x", "가나다라바"}, truth), 0.8);
    EXPECT_DOUBLE_EQ(OCRRun::itemScore({}, truth), 0);
}

TEST(OCRRun, ChoosingAnotherSampleResetsTheResultAndTheSameOneNothing) {
    DataHome home;
    vel::ScanSet scans;
    scans.templateName = "ocr";
    scans.pages = {{"quote.jpg", vel::ScanLevel::clean, "견적서", {}},
                   {"memo.jpg", vel::ScanLevel::clean, "메모", {}}};
    reconciletest::writeScans(home, "sales-documents", scans);
    auto run = makeOCRRun("http://127.0.0.1:9");
    EXPECT_EQ(run->question().get(), "합계 금액은 얼마인가요?");
    run->state().markDone(0);
    run->state().markDone(1);
    run->setQuestion("다른 질문");
    run->setSelected(0);
    EXPECT_EQ(run->question().get(), "다른 질문");
    EXPECT_TRUE(run->state().statusOf(1).isDone());
    run->setSelected(1);
    EXPECT_EQ(run->question().get(), "");
    EXPECT_EQ(run->state().statusOf(1).kind, vel::StepStatus::Kind::waiting);
    auto picture = std::make_shared<const quarn::Image>(*quarn::Image::filled(400, 300));
    run->setCustom(picture);
    EXPECT_EQ(run->sampleName(), std::nullopt);
    EXPECT_EQ(run->question().get(), "이 문서는 무슨 문서인가요?") << "the first of anyQuestions";
    run->setQuestion("무엇인가요?");
    run->setCustom(picture);
    EXPECT_EQ(run->question().get(), "무엇인가요?");
}

TEST(OCRRun, WithoutASampleStepOneFailsAndAPictureStillReads) {
    DataHome home;
    nlohmann::json script = {{"stream", {{"chunk", 4}, {"seconds", 0}}},
                             {"chat", {{{"content", {"그림에는 글자가 없습니다.\n다른 문서를 주세요."}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeOCRRun(server.baseURL());
    EXPECT_TRUE(run->pages().empty());
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1).error, "문서 샘플이 없다 — 먼저 준비하세요");

    run->setCustom(std::make_shared<const quarn::Image>(*quarn::Image::filled(400, 300)));
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    EXPECT_EQ(run->answer().get(), "그림에는 글자가 없습니다.\n다른 문서를 주세요.");
    EXPECT_EQ(run->tableAccuracy().get(), std::nullopt);
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed) << "a blank picture has no text";
    EXPECT_EQ(verdict.lines[2],
              "Q 이 문서는 무슨 문서인가요? → 그림에는 글자가 없습니다. 다른 문서를 주세요.");
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(fileText(outputs[0]), "# 문서 인식\n\n\n\n## 이 문서는 무슨 문서인가요?\n\n그림에는 글자가 "
                                    "없습니다.\n다른 문서를 주세요.\n");
}

} // namespace
