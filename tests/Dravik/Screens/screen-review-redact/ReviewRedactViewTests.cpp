/*
 * Drives the review and redact screens as real Qt widgets over real runs, with a fake Ollama
 * server giving scripted answers. A test builds a run from a small document, puts a view on it,
 * runs step 1 and then step 2, and reads the widgets after the event loop has turned. The fixtures
 * own the catalog, the server and the temporary home folder that a run relies on. The last test
 * needs no run: it measures whether the risk pills can be read.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/ReviewLook.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Screens/RedactView.h"
#include "Dravik/UI/Screens/ReviewView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/RunState.h"
#include "common/TempDir.h"

namespace {

QApplication& application() {
    // The static's initialiser runs once, so the queue is installed a single time and after the
    // application exists. What install returns is static too and lives until the process exits.
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

// The accent handed to the views. The redact test expects it again, at 30% opacity, behind the
// spans the model found.
const QColor tint(40, 160, 120);

// Runs a step on a task and keeps the event loop turning until it ended and the screen caught up.
void runStep(const std::shared_ptr<vel::DemoRun>& run, int step) {
    // The lambda holds its own shared_ptr, so the run lives as long as the task needs it.
    auto task = run->launch([run, step] { run->run(step); });
    // ASSERT leaves only this helper: after a timeout the calling test goes on to its own checks.
    ASSERT_TRUE(apptest::spinUntil([&] { return task.isReady(); }));
    // Two passes, so that events posted while the first is handled also get their turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

std::vector<std::string> pillTexts(const std::vector<dravik::Pill*>& pills) {
    std::vector<std::string> texts;
    for (auto* pill : pills)
        texts.push_back(pill->text().toStdString());
    return texts;
}

// Common ground for both screens. SetUp makes the catalog that contextAnswering and the makeRun
// methods of the derived fixtures use, so these can only be called from a test body.
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application has to exist before a test creates its first widget.
        application();
        ::setenv("DRAVIK_HOME", folder.path().c_str(), 1);
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        // "m:1" is also the model the fake server offers and the plan's main model; the three
        // names have to stay the same.
        catalog->models.models = {quarn::ModelInfo::ollama("m:1", "m:1", "family", 1'000'000, "license",
                                                           std::nullopt, false, false, false)};
    }
    void TearDown() override { ::unsetenv("DRAVIK_HOME"); }

    // Turns each answer into one scripted chat reply, in the given order. A test passes as many
    // answers as its steps ask of the model; a run that is never started gets an empty list.
    vel::RunContext contextAnswering(const std::vector<nlohmann::json>& answers) {
        nlohmann::json script = fakeollama::FakeOllama::withModels({"m:1"});
        script["chat"] = nlohmann::json::array();
        for (const auto& answer : answers) {
            // A string goes out as it is, because dump() would wrap it in quotes; other JSON is
            // sent as its serialised text.
            const std::string text = answer.is_string() ? answer.get<std::string>() : answer.dump();
            script["chat"].push_back({{"content", {text}}});
        }
        // A second call replaces the server and ends the one an earlier context points to, so a
        // test makes one context.
        server = std::make_unique<fakeollama::FakeOllama>(script);
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "m:1";
        plan.embed = "embed:1";
        plan.context = 8192;
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                    false, true);
        return vel::RunContext{.catalog = catalog, .hub = hub, .pace = vel::Pace::fast};
    }

    // Gives the run three steps, counted from 0: the tests run 1, which finds, and 2, which writes
    // the result.
    static vel::Scenario scenario(std::string id, vel::FlowConfig config) {
        vel::Scenario made;
        made.id = std::move(id);
        for (const char* title : {"보기", "찾기", "저장"})
            made.steps.push_back({title, {}});
        made.config = std::move(config);
        return made;
    }

    quarntest::TempDir folder;
    std::shared_ptr<vel::Catalog> catalog;
    // The hub gets only the server's URL, so the fixture keeps the server alive while a run can
    // still ask it.
    std::unique_ptr<fakeollama::FakeOllama> server;
};

nlohmann::json finding(const std::string& section, const std::string& risk, const std::string& issue,
                       const std::string& suggestion) {
    return {{"section", section}, {"risk", risk}, {"issue", issue}, {"suggestion", suggestion}};
}

class ReviewViewTest : public ScreenTest {
  protected:
    std::shared_ptr<vel::ReviewRun> makeRun(const std::vector<nlohmann::json>& answers) {
        vel::VelDocument contract;
        contract.id = "contract";
        contract.title = "상가 임대차 계약서";
        contract.intro = "임대인과 임차인";
        for (const char* id : {"c1", "c2", "c3", "c4", "c5"})
            contract.sections.push_back({id, std::string("제") + id + "조", "조항 본문", std::nullopt});
        // One clause without a title: it must still get its own row, which the count of five rows
        // checks.
        contract.sections[4].title.reset();
        // The config finds the contract by this key. With an id the catalog lacks, the view has no
        // rows.
        catalog->documents["contract"] = contract;
        vel::ReviewConfig config{"contract", "임차인", {"보증금"}, "검토"};
        const auto made = scenario("t-review", vel::FlowConfig(config));
        return std::make_shared<vel::ReviewRun>(made, config, contextAnswering(answers));
    }
};

TEST_F(ReviewViewTest, BeforeTheReviewNothingIsMarked) {
    auto run = makeRun({});
    dravik::ReviewView view(run, tint);
    ASSERT_EQ(view.rows().size(), 5u);
    for (auto* row : view.rows()) {
        // Alpha 0 means the bar is there but draws nothing until the clause has a finding.
        EXPECT_EQ(row->barColor().alpha(), 0);
        EXPECT_EQ(row->pill(), nullptr);
    }
    EXPECT_TRUE(view.findingBlock()->isHidden());
    // No counts for a review that has not happened: they would read as "no risky clause".
    for (auto* pill : view.legend())
        EXPECT_TRUE(pill->isHidden()) << pill->text().toStdString();
    EXPECT_TRUE(view.summary()->showsPlaceholder());
    EXPECT_EQ(view.summary()->placeholder(), "검토가 끝나면 우선순위대로 정리합니다");
    EXPECT_EQ(view.negotiationHeading()->text(), "협상 포인트 (임차인 입장)");
}

TEST_F(ReviewViewTest, FindingsColourClausesAndAPickShowsTheFirstFinding) {
    // The JSON answer feeds the findings of step 1, the plain string the summary of step 2. The
    // five findings use all four levels, and c2 has no suggestion, which the second pick below
    // relies on.
    auto run =
        makeRun({nlohmann::json{{"items",
                                 {finding("c1", "높음", "보증금을 잃는다", "돌려준다."),
                                  finding("c2", "중간", "해지가 어렵다", ""), finding("c3", "낮음", "-", ""),
                                  finding("c4", "없음", "-", ""), finding("c5", "없음", "", "")}}},
                 std::string("1. 보증금")});
    dravik::ReviewView view(run, tint);
    view.resize(1200, 800);
    runStep(run, 1);
    runStep(run, 2);

    const auto& rows = view.rows();
    EXPECT_EQ(rows[0]->barColor(), dravik::Theme::color(dravik::SystemColor::red));
    EXPECT_EQ(rows[1]->barColor(), dravik::Theme::color(dravik::SystemColor::orange));
    EXPECT_EQ(rows[2]->barColor(), dravik::Theme::color(dravik::SystemColor::yellow));
    EXPECT_EQ(rows[3]->barColor(), dravik::Theme::color(dravik::SystemColor::green));
    EXPECT_EQ(rows[4]->barColor(), dravik::Theme::color(dravik::SystemColor::green));
    // ASSERT, because the lines below dereference both pills.
    ASSERT_TRUE(rows[0]->pill() && rows[1]->pill());
    EXPECT_TRUE(rows[0]->pill()->filled());
    EXPECT_EQ(rows[0]->pill()->text(), "높음");
    EXPECT_FALSE(rows[1]->pill()->filled());
    // c4 and c5 are both "없음", so that level counts 2 and the legend adds up to the five findings.
    EXPECT_EQ(pillTexts(view.legend()), (std::vector<std::string>{"높음 1", "중간 1", "낮음 1", "없음 2"}));
    for (auto* pill : view.legend())
        EXPECT_FALSE(pill->isHidden());
    EXPECT_EQ(view.summary()->text(), "1. 보증금");

    // Where a user clicks: on the clause's text, which is selectable.
    const auto clauseText = [&](size_t index) {
        // The last label in the row is the clause's body. A selectable label handles mouse events
        // itself, so clicking there checks that the pick still reaches the row.
        const auto labels = rows[index]->findChildren<QLabel*>();
        return labels.back();
    };
    QTest::mouseClick(clauseText(0), Qt::LeftButton);
    EXPECT_TRUE(rows[0]->isPicked());
    EXPECT_FALSE(view.findingBlock()->isHidden());
    EXPECT_EQ(view.findingPill()->text(), "위험 높음");
    EXPECT_TRUE(view.findingPill()->filled());
    EXPECT_EQ(view.findingIssue()->text(), "보증금을 잃는다");
    EXPECT_FALSE(view.findingSuggestion()->isHidden());
    EXPECT_EQ(view.findingSuggestion()->text(), "고칠 문장: 돌려준다.");

    // Picking is exclusive: the first row has to let go. The finding of c2 has an empty
    // suggestion, so its line hides instead of showing the prefix alone or the text of the first
    // pick.
    QTest::mouseClick(clauseText(1), Qt::LeftButton);
    EXPECT_FALSE(rows[0]->isPicked());
    EXPECT_TRUE(rows[1]->isPicked());
    EXPECT_TRUE(view.findingSuggestion()->isHidden());

    QTest::mouseClick(clauseText(0), Qt::LeftButton);
    EXPECT_TRUE(rows[0]->isPicked());
    // Grabbing paints the whole view, so the drawing code runs as well.
    EXPECT_FALSE(view.grab().isNull());
}

// The clause review is one answer that streams nothing: a spinning line shows it at work, and goes when
// the step ends, done or failed.
TEST_F(ReviewViewTest, WhileTheClausesAreReviewedALineSpinsUntilTheStepEnds) {
    // One answer is enough: the first pass through step 1 is played by hand on the state and asks
    // the model nothing, so the reply is left for the real run at the end.
    auto run = makeRun({nlohmann::json{
        {"items",
         {finding("c1", "높음", "보증금을 잃는다", ""), finding("c2", "낮음", "-", ""),
          finding("c3", "낮음", "-", ""), finding("c4", "없음", "-", ""), finding("c5", "없음", "-", "")}}}});
    dravik::ReviewView view(run, tint);
    view.resize(1200, 800);
    // isVisible() is true only when the parents are shown too, so this view has to be shown. The
    // tests that read isHidden() look at the widget's own flag and need no window.
    view.show();
    EXPECT_FALSE(view.reviewingLine()->isVisible());

    // Setting the state by hand keeps step 1 running for as long as the checks need, where a real
    // run could end before the line is seen.
    run->state().begin(0);
    run->state().finish(0);
    run->state().begin(1);
    ASSERT_TRUE(apptest::spinUntil([&] { return view.reviewingLine()->isVisible(); }));
    std::vector<dravik::Spinner*> spinners;
    // dynamic_cast picks the spinners by their C++ type, without relying on Qt's meta-object.
    for (auto* child : view.reviewingLine()->findChildren<QWidget*>()) {
        if (auto* spinner = dynamic_cast<dravik::Spinner*>(child)) spinners.push_back(spinner);
    }
    ASSERT_EQ(spinners.size(), 1u);
    EXPECT_TRUE(spinners[0]->isVisible());
    const auto labels = view.reviewingLine()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text(), "AI가 조항마다 위험도를 검토하는 중…");
    // For a label that wraps, heightForWidth gives the height its text needs at this width; a
    // smaller height would cut off the text.
    EXPECT_GE(labels[0]->height(), labels[0]->heightForWidth(labels[0]->width()));

    EXPECT_EQ(view.summary()->placeholder().toStdString(), "검토가 끝나면 우선순위대로 정리합니다");
    run->state().fail(1, std::make_exception_ptr(quarn::QuarnError("모델이 답하지 않았습니다")));
    EXPECT_TRUE(apptest::spinUntil([&] { return !view.reviewingLine()->isVisible(); }));
    // Where the negotiation points would be, the failure and the button that reviews again.
    EXPECT_TRUE(view.summary()->showsPlaceholder());
    // Waits separately for the text: the line's disappearance does not prove that the summary has
    // been updated too.
    ASSERT_TRUE(apptest::spinUntil(
        [&] { return view.summary()->placeholder() != "검토가 끝나면 우선순위대로 정리합니다"; }));
    EXPECT_EQ(view.summary()->placeholder().toStdString(), dravik::failedStepText(run->state().scenario, 1));
    // A review that failed gives no counts.
    for (auto* pill : view.legend())
        EXPECT_TRUE(pill->isHidden()) << pill->text().toStdString();

    // Run again to its end: the line goes with the step.
    runStep(run, 1);
    EXPECT_TRUE(run->state().statusOf(1).isDone());
    EXPECT_FALSE(view.reviewingLine()->isVisible());
    // The failed step could be started again, and its findings reached the rows.
    EXPECT_EQ(view.rows()[0]->pill()->text(), "높음");
}

TEST_F(ReviewViewTest, WithoutTheContractTheLeftColumnIsEmpty) {
    // No document has the id "missing". The heading is still right because its party comes from
    // the config, not from the contract.
    vel::ReviewConfig config{"missing", "공급자", {}, ""};
    auto run = std::make_shared<vel::ReviewRun>(scenario("t-review", vel::FlowConfig(config)), config,
                                                contextAnswering({}));
    dravik::ReviewView view(run, tint);
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.negotiationHeading()->text(), "협상 포인트 (공급자 입장)");
}

class RedactViewTest : public ScreenTest {
  protected:
    std::shared_ptr<vel::RedactRun> makeRun(const std::vector<nlohmann::json>& answers) {
        vel::VelDocument document;
        document.id = "memo";
        document.title = "상담 메모";
        // The same phone number stands twice, once inside the text the model will report and once
        // outside it, so the overlap and the plain rule highlight show in one document.
        document.sections.push_back(
            {"s1", std::nullopt, "환자 김민수(010-1234-5678), 보호자 박영희 010-1234-5678", std::nullopt});
        catalog->documents["memo"] = document;
        vel::RedactConfig config{{"memo"}, {}};
        return std::make_shared<vel::RedactRun>(scenario("t-redact", vel::FlowConfig(config)), config,
                                                contextAnswering(answers));
    }

    static QColor backgroundAt(QTextEdit* edit, int position) {
        QTextCursor cursor(edit->document());
        // charFormat() describes the character before the cursor, so the cursor goes one past the
        // wanted one: for position 0 it stands at 1.
        cursor.setPosition(position + 1);
        const QTextCharFormat format = cursor.charFormat();
        // Without this check an unmarked character would give the colour of a default brush, which
        // is opaque black, and not alpha 0.
        if (!format.hasProperty(QTextFormat::BackgroundBrush)) return QColor(Qt::transparent);
        return format.background().color();
    }
};

TEST_F(RedactViewTest, HighlightsCountsRowsAndTheMaskedDocument) {
    // The model's whole "name (phone)" item overlaps the rule's phone span and comes later.
    auto run = makeRun({nlohmann::json{{"items",
                                        {{{"text", "김민수(010-1234-5678)"}, {"category", "기타"}},
                                         {{"text", "박영희"}, {"category", "이름"}}}}}});
    dravik::RedactView view(run, tint);
    view.resize(1300, 800);
    EXPECT_EQ(view.title()->text(), "상담 메모");
    EXPECT_EQ(view.rulePill()->text(), "규칙 0");
    EXPECT_TRUE(view.maskedSection()->isHidden());

    runStep(run, 1);
    // The rules report the phone number at both places.
    EXPECT_EQ(view.rulePill()->text(), "규칙 2");
    EXPECT_EQ(view.modelPill()->text(), "AI 2");
    // One row per span, 2 from the rules and 2 from the model: the repeated phone number is not
    // merged into one row.
    EXPECT_EQ(view.spanRows().size(), 4u);
    const QString text = view.document()->toPlainText();
    // The expected colours get their alpha the same way for an exact match, since comparing QColor
    // values includes the alpha.
    QColor blue = dravik::Theme::color(dravik::SystemColor::blue);
    blue.setAlphaF(0.25f);
    QColor tinted = tint;
    tinted.setAlphaF(0.30f);
    // The later model span owns the first phone number; the second occurrence stays the rules'.
    EXPECT_EQ(backgroundAt(view.document(), text.indexOf("010")), tinted);
    EXPECT_EQ(backgroundAt(view.document(), text.lastIndexOf("010")), blue);
    EXPECT_EQ(backgroundAt(view.document(), text.indexOf("박영희")), tinted);
    EXPECT_EQ(backgroundAt(view.document(), text.indexOf("보호자")).alpha(), 0);
    EXPECT_TRUE(view.maskedSection()->isHidden());

    runStep(run, 2);
    EXPECT_FALSE(view.maskedSection()->isHidden());
    // Compares the label with the run's own result, so this checks that the screen shows it whole,
    // not how the masking is done.
    EXPECT_EQ(view.maskedText()->text().toStdString(), run->masked().get());
    EXPECT_FALSE(view.grab().isNull());
}

// A masked document of many lines takes the room the few findings leave, whole and without a scroll bar, in
// the screen's room of a 1440 × 920 and a 1280 × 800 window.
TEST_F(RedactViewTest, TheMaskedDocumentTakesTheRoomTheFindingsLeave) {
    vel::VelDocument document;
    document.id = "memo";
    document.title = "상담 메모";
    std::string text = "환자 김민수(010-1234-5678) 상담 기록";
    // With the first line this makes twelve lines. The model reports nothing, so what the rules
    // find is all that fills the findings list.
    for (int line = 1; line <= 11; ++line)
        text += "\n" + std::to_string(line) + ". 다음 내원 때 잇몸 상태를 다시 봅니다.";
    document.sections.push_back({"s1", std::nullopt, text, std::nullopt});
    catalog->documents["memo"] = document;
    vel::RedactConfig config{{"memo"}, {}};
    auto run = std::make_shared<vel::RedactRun>(
        scenario("t-redact", vel::FlowConfig(config)), config,
        contextAnswering({nlohmann::json{{"items", nlohmann::json::array()}}}));
    for (const QSize size : {QSize(1140, 600), QSize(980, 505)}) {
        SCOPED_TRACE(size.width());
        dravik::RedactView view(run, tint);
        view.resize(size);
        view.show();
        // Both sizes share one run and its single scripted answer, so the steps run only the first
        // time. The second view is built on a finished run and has to fill itself from what is
        // already there.
        if (run->masked().get().empty()) {
            runStep(run, 1);
            runStep(run, 2);
        }
        // Applies pending state changes to the widgets first, then lets Qt lay them out; the sizes
        // below are read after both.
        view.binding().flush();
        QCoreApplication::processEvents();
        ASSERT_FALSE(view.maskedSection()->isHidden());
        auto* masked = view.maskedScroll();
        // A maximum of 0 means there is nothing to scroll to: the content fits the viewport.
        EXPECT_EQ(masked->verticalScrollBar()->maximum(), 0) << "the masked document shows whole";
        EXPECT_FALSE(masked->verticalScrollBar()->isVisible());
        // The findings list may be shorter than its content and scroll, but must not hold empty
        // room the masked text could use.
        EXPECT_LE(view.spanScroll()->height(), view.spanScroll()->widget()->sizeHint().height());
    }
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is made
// linear before weighting; alpha is ignored, so pass colours as they appear on screen.
double luminance(const QColor& color) {
    auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

// The order of the colours does not matter. Equal colours give 1, and black on white gives (1 +
// 0.05) / (0 + 0.05) = 21.
double contrast(const QColor& one, const QColor& other) {
    const double first = luminance(one);
    const double second = luminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Every risk level's pill reads on its pale ground: "낮음" in yellow once read at 1.27:1.
TEST(ReviewRiskPill, EveryLevelReadsOnItsGround) {
    // This test has no fixture, so it has to create the application itself before the first pill.
    application();
    for (const auto& level : vel::ReviewRun::riskLevels()) {
        SCOPED_TRACE(level);
        const QColor tint = dravik::Theme::color(dravik::ReviewLook::riskColor(level));
        dravik::Pill pill(QString::fromStdString(level + " 3"), std::nullopt, tint, false);
        const QColor background = dravik::Theme::windowBackground();
        // 4.5 is the WCAG minimum for text of normal size. This checks the colours the pill
        // reports; the pixels are measured below.
        EXPECT_GE(contrast(pill.ink(background), pill.ground(background)), 4.5);
        // What is drawn: the darkest letters against the pill's ground.
        pill.resize(pill.sizeHint());
        QImage image = pill.grab().toImage();
        // A point near the left edge at half height, ahead of the letters, stands for the ground.
        const QColor ground = image.pixelColor(4, image.height() / 2);
        // 1 is the lowest contrast there is, so a pill whose letters did not show would stay near
        // it and fail.
        double best = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, contrast(image.pixelColor(x, y), ground));
        // Lower than the 4.5 above, because thin antialiased strokes may not hold a single pixel
        // of the full ink colour.
        EXPECT_GE(best, 4.0) << ground.name().toStdString();
    }
}

} // namespace
