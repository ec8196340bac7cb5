/*
 * Drives the compose screen with hand-set run values and checks what its widgets then show, so
 * that no model has to write the texts, answers or translations. A test builds a config, wraps it
 * in a run, writes observed values through the fixture, shows a view on that run, and then clicks
 * or types. Changes travel from the run through queued events and the view's binding, so a test
 * settles the view before it reads widgets again. The view tests share one application object and
 * its clipboard. A few tests call the plain look functions directly and need no widget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "Dravik/Model/Screens/ComposeLook.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Screens/ComposeView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Run/RunState.h"

namespace vel {

// Sets a compose run's observed fields as a finished or running step would.
class ComposeRunFixture {
  public:
    // Replaces the whole map rather than merging into it: an output left out of the argument has
    // no text afterwards. The other setters replace their value in the same way, so a test that
    // adds an answer must pass the earlier ones again.
    static void setTexts(ComposeRun& run, std::map<std::string, std::string> texts) {
        run.texts_.set(std::move(texts));
    }
    static void setValid(ComposeRun& run, std::map<std::string, bool> valid) {
        run.valid_.set(std::move(valid));
    }
    static void setBatch(ComposeRun& run, std::vector<BatchResult> rows) { run.batch_.set(std::move(rows)); }
    // The value is the id of the tab being written, such as "summary" or "batch"; nullopt says
    // that nothing is being written.
    static void setWorking(ComposeRun& run, std::optional<std::string> working) {
        run.working_.set(std::move(working));
    }
    static void setTranslations(ComposeRun& run, std::vector<quarn::TranslationResult> results) {
        run.translations_.set(std::move(results));
    }
};

} // namespace vel

namespace {

using dravik::ComposeView;
using json = nlohmann::json;
using vel::ComposeRunFixture;

// The lambda runs once, on the first call, and later calls return the same object. The queue is
// installed after the application exists and is held in a static, so it outlives the single test
// that happened to create it. Animations are turned off here for the whole test process.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        dravik::setAnimationsEnabled(false);
        return made;
    }();
    return app;
}

// The order of the parts fixes the picker's positions that the tests click by number: 0 is
// "summary", 1 is "data", 2 is the batch and 3 is the English translation "tr-en". Adding an
// output here shifts the later positions and breaks those clicks.
vel::ComposeConfig reviewsConfig(size_t count = 5) {
    vel::ComposeConfig config;
    config.inputTitle = "이번 주 리뷰";
    config.inputs = {"★5 라테가 좋아요.", "★2 20분 기다렸어요."};
    vel::ComposeOutput summary;
    summary.id = "summary";
    summary.title = "리뷰 요약";
    summary.kind = vel::ComposeOutput::Kind::markdown;
    vel::ComposeOutput data;
    data.id = "data";
    data.title = "자료";
    data.kind = vel::ComposeOutput::Kind::json;
    config.outputs = {summary, data};
    vel::ComposeConfig::Batch batch;
    batch.title = "리뷰별 답글";
    // Items are numbered from one while rows are indexed from zero, so row 1 holds "리뷰 2". A count
    // of 0 leaves the list empty for callers that fill in their own items.
    for (size_t index = 0; index < count; ++index)
        batch.items.push_back("리뷰 " + std::to_string(index + 1));
    // The order of the options matters as well as their text: the summary test expects its counts
    // in this order, not in the order of the answers.
    batch.fields = {
        {.name = "reply", .title = "답글", .type = quarn::FieldSpec::FieldType::longtext},
        {.name = "topic",
         .title = "주제",
         .type = quarn::FieldSpec::FieldType::enumeration,
         .options = std::vector<std::string>{"메뉴", "자리·대기", "분위기"}},
        {.name = "sentiment",
         .title = "분위기",
         .type = quarn::FieldSpec::FieldType::enumeration,
         .options = std::vector<std::string>{"긍정", "중립", "부정"}},
        {.name = "owner_check", .title = "사장님 확인", .type = quarn::FieldSpec::FieldType::boolean}};
    batch.flag = vel::ComposeConfig::Flag{.field = "owner_check", .when = {{"sentiment", {"부정"}}}};
    config.batch = batch;
    config.translate = std::vector<std::string>{"en"};
    return config;
}

// Takes the config by value because it is needed twice: the scenario gets a copy first, and only
// then is the original moved into the run. Moving it earlier would leave the scenario with an
// emptied config.
std::shared_ptr<vel::ComposeRun> makeRun(vel::ComposeConfig config = reviewsConfig()) {
    vel::Scenario scenario;
    scenario.id = "t-reviews";
    scenario.flow = vel::FlowKind::compose;
    scenario.steps = {{"리뷰 보기", ""}, {"답글 쓰기", ""}};
    scenario.config = vel::FlowConfig(config);
    return std::make_shared<vel::ComposeRun>(scenario, std::move(config), vel::RunContext{});
}

vel::BatchResult row(std::string id, json fields) {
    return {std::move(id), "리뷰 " + id, quarn::JSONValue::fromJSON(fields)};
}

class ComposeViewTest : public testing::Test {
  protected:
    // Qt requires an application object before any widget is built, so this comes ahead of each
    // test body.
    void SetUp() override { application(); }

    // The view is really shown, because isVisible() is false for a child of a window that is not.
    // It is settled once before it is handed over, so values set on the run beforehand are already
    // drawn. The caller owns the view, and the view shares the run with the test.
    std::unique_ptr<ComposeView> show(std::shared_ptr<vel::ComposeRun> run) {
        auto view = std::make_unique<ComposeView>(std::move(run), QColor(0, 122, 255));
        view->resize(1100, 760);
        view->show();
        settle(*view);
        return view;
    }

    // Delivers the run's changes and draws them.
    static void settle(ComposeView& view) {
        // Events go first: a change still waiting in the queue has to reach the binding before the
        // flush can draw it. The other way round, the flush could miss that change.
        QApplication::processEvents();
        view.binding().flush();
    }

    // Searches the whole subtree and keeps children that would be visible if `root` were shown, so
    // a part that is hidden but not yet deleted does not count. With no match the result is empty;
    // callers that index it directly rely on at least one match.
    template <typename T> static std::vector<T*> named(const QWidget* root, const char* name) {
        std::vector<T*> found;
        for (auto* child : root->findChildren<T*>(name)) {
            if (child->isVisibleTo(root)) found.push_back(child);
        }
        return found;
    }
};

// MARK: Reviews

TEST_F(ComposeViewTest, ThePlusButtonStopsAtTenReviews) {
    // Nine and ten are the two sides of the limit: nine leaves room for one more, ten is full. The
    // disabled button's tooltip then gives the reason in place of the action.
    auto nine = show(makeRun(reviewsConfig(9)));
    EXPECT_TRUE(nine->addButton()->isEnabled());
    EXPECT_EQ(nine->addButton()->toolTip(), "리뷰 한 개 넣기");
    auto ten = show(makeRun(reviewsConfig(10)));
    EXPECT_FALSE(ten->addButton()->isEnabled());
    EXPECT_EQ(ten->addButton()->toolTip(), "10개까지예요. 하나를 빼고 넣으세요");
    EXPECT_EQ(ten->removeButton()->toolTip(), "고른 리뷰 빼기");
    EXPECT_EQ(ten->batchTitle()->text(), "리뷰 10개");
}

// The list counts its items by what they are, and shows a person by the name alone, a review in quotes.
TEST_F(ComposeViewTest, TheListCountsItsItemsAndShowsNamesPlain) {
    struct Case {
        std::string batch;
        std::vector<std::string> items;
        std::string title;
        std::string first;
    };
    // The noun comes from the batch title: "학생별 피드백" gives 학생, counted in 명, and "리뷰별 답글" gives
    // 리뷰, counted in 개. "답글 모음" yields no noun of its own and falls back to 항목. People appear
    // without quotes, other items inside “ ”.
    for (const auto& each :
         {Case{"학생별 피드백", {"김도윤", "이서연", "박지호", "최하린", "정우진"}, "학생 5명", "김도윤"},
          Case{"리뷰별 답글", {"흑임자 라테 칭찬", "대기 불만"}, "리뷰 2개", "“흑임자 라테 칭찬”"},
          Case{"환자별 안내", {"김민수"}, "환자 1명", "김민수"},
          Case{"답글 모음", {"하나"}, "항목 1개", "“하나”"}}) {
        SCOPED_TRACE(each.batch);
        auto config = reviewsConfig(0);
        config.batch->title = each.batch;
        config.batch->items = each.items;
        auto run = makeRun(config);
        auto view = show(run);
        EXPECT_EQ(view->batchTitle()->text().toStdString(), each.title);
        ASSERT_EQ(view->reviewRows().size(), each.items.size());
        // The cast is unchecked and relies on an idle row being a QLabel.
        EXPECT_EQ(static_cast<QLabel*>(view->reviewRows()[0])->text().toStdString(), each.first);
        // The answer carries the bare item text, so the quotes expected on its card have to be
        // added by the view.
        ComposeRunFixture::setBatch(
            *run, {{"1", each.items[0], quarn::JSONValue::fromJSON(json{{"reply", "네"}})}});
        view->picker()->button(2)->click();
        settle(*view);
        // Gathers the text of the visible labels instead of looking for one by name, so a failure
        // prints what the card did show.
        std::vector<std::string> shown;
        for (auto* label : view->resultContent()->findChildren<QLabel*>())
            if (label->isVisibleTo(view->resultContent())) shown.push_back(label->text().toStdString());
        EXPECT_NE(std::find(shown.begin(), shown.end(), each.first), shown.end())
            << "the answer's card names the item as the list does: " << testing::PrintToString(shown);
    }
}

TEST_F(ComposeViewTest, AClickSelectsARowAndASecondClickDeselectsIt) {
    auto view = show(makeRun());
    ASSERT_EQ(view->reviewRows().size(), 5u);
    EXPECT_EQ(static_cast<QLabel*>(view->reviewRows()[1])->text(), "“리뷰 2”");
    // With no row selected there is nothing to remove, so the button starts disabled.
    EXPECT_FALSE(view->removeButton()->isEnabled());
    QTest::mouseClick(view->reviewRows()[1], Qt::LeftButton);
    settle(*view);
    EXPECT_EQ(view->selected(), 1);
    EXPECT_TRUE(view->removeButton()->isEnabled());
    // The row is asked for again after settling, so the test does not depend on the same widget
    // surviving the redraw.
    QTest::mouseClick(view->reviewRows()[1], Qt::LeftButton);
    settle(*view);
    EXPECT_EQ(view->selected(), std::nullopt);
}

TEST_F(ComposeViewTest, RemovingTheLastReviewEmptiesListAndBatchAndShowsTheHint) {
    auto run = makeRun(reviewsConfig(1));
    // The answer is there before the removal, so the empty batch checked below is a result of
    // removing the item and not the starting state.
    ComposeRunFixture::setBatch(*run, {row("a", {{"reply", "감사합니다"}})});
    auto view = show(run);
    EXPECT_FALSE(view->hint()->isVisible());
    view->clickRow(0);
    settle(*view);
    view->removeButton()->click();
    settle(*view);
    EXPECT_TRUE(run->items().get().empty());
    EXPECT_TRUE(run->batch().get().empty());
    EXPECT_TRUE(view->reviewRows().empty());
    EXPECT_TRUE(view->hint()->isVisible());
    EXPECT_EQ(view->hint()->text(), "+ 버튼으로 리뷰를 하나씩 넣으세요");
}

TEST_F(ComposeViewTest, OwnReviewsEmptyTheListAndSamplesBringThemBack) {
    auto run = makeRun();
    auto view = show(run);
    // With the samples still in the list there is nothing to bring back, so the button is hidden
    // until the user switches to their own reviews.
    EXPECT_FALSE(view->samplesButton()->isVisible());
    view->ownReviewsButton()->click();
    settle(*view);
    EXPECT_TRUE(run->items().get().empty());
    EXPECT_TRUE(view->isAdding());
    EXPECT_TRUE(view->newReviewField()->isVisible());
    // The list is empty here, yet the hint stays hidden because the open field already invites the
    // first entry.
    EXPECT_FALSE(view->hint()->isVisible());
    EXPECT_EQ(view->batchTitle()->text(), "직접 넣은 리뷰 0개");
    EXPECT_TRUE(view->samplesButton()->isVisible());

    // Return adds the review and closes the field; a blank one is refused and closes it too.
    view->newReviewField()->setText("  커피가 식었어요 ");
    QTest::keyClick(view->newReviewField(), Qt::Key_Return);
    settle(*view);
    EXPECT_EQ(run->items().get(), (std::vector<std::string>{"커피가 식었어요"}));
    EXPECT_FALSE(view->isAdding());
    view->addButton()->click();
    settle(*view);
    // A single space is blank after trimming, so the list keeps its one entry.
    view->newReviewField()->setText(" ");
    QTest::keyClick(view->newReviewField(), Qt::Key_Return);
    settle(*view);
    EXPECT_EQ(run->items().get().size(), 1u);
    EXPECT_FALSE(view->newReviewField()->isVisible());

    // The samples replace the user's own entries instead of joining them: the one added review is
    // gone and the list equals the config's five items again.
    view->samplesButton()->click();
    settle(*view);
    EXPECT_EQ(run->items().get(), run->config().batch->items);
    EXPECT_FALSE(view->samplesButton()->isVisible());
    EXPECT_EQ(view->batchTitle()->text(), "리뷰 5개");
}

TEST_F(ComposeViewTest, EscapeDiscardsANewReviewAndKeepsAnEditedOne) {
    auto run = makeRun();
    auto view = show(run);
    view->addButton()->click();
    settle(*view);
    view->newReviewField()->setText("새 리뷰");
    QTest::keyClick(view->newReviewField(), Qt::Key_Escape);
    settle(*view);
    EXPECT_FALSE(view->isAdding());
    // The field is cleared as well as closed, so the discarded text does not reappear when it is
    // next opened.
    EXPECT_EQ(view->newReviewField()->text(), "");
    EXPECT_EQ(run->items().get().size(), 5u);

    // A single click on this row would select it; a double click has to end with the editor open
    // and no row selected.
    QTest::mouseDClick(view->reviewRows()[2], Qt::LeftButton);
    settle(*view);
    // The edit field exists only while a row is being edited and is null otherwise, so this has to
    // stop the test before the pointer is used.
    ASSERT_NE(view->editField(), nullptr);
    EXPECT_EQ(view->selected(), std::nullopt);
    EXPECT_EQ(view->editField()->text(), "리뷰 3");
    view->editField()->setText("바뀐 리뷰");
    QTest::keyClick(view->editField(), Qt::Key_Escape);
    settle(*view);
    EXPECT_EQ(view->editField(), nullptr);
    EXPECT_EQ(run->items().get()[2], "리뷰 3");

    view->doubleClickRow(2);
    settle(*view);
    // The new text equals the first item's, and it is accepted: the list may hold the same text
    // twice, so an item can't be identified by its text alone.
    view->editField()->setText("리뷰 1");
    QTest::keyClick(view->editField(), Qt::Key_Return);
    settle(*view);
    EXPECT_EQ(run->items().get()[2], "리뷰 1");
}

TEST_F(ComposeViewTest, WhileAStepRunsTheListIsDisabledAndThePickerIsNot) {
    auto run = makeRun();
    auto view = show(run);
    // Starting a step is enough to lock the list's controls; no value has to be written first. The
    // picker stays usable, so the finished parts can be read while the step runs.
    run->state().begin(1);
    settle(*view);
    EXPECT_FALSE(view->reviewList()->isEnabled());
    EXPECT_FALSE(view->addButton()->isEnabled());
    EXPECT_FALSE(view->ownReviewsButton()->isEnabled());
    EXPECT_TRUE(view->picker()->isEnabled());
}

// MARK: Tabs

TEST_F(ComposeViewTest, TheTabFollowsWhatTheRunWritesButNotItsFirstValueOrItsEnd) {
    auto run = makeRun();
    // Set before the view exists, so the view meets "data" as its first value and not as a change.
    // It therefore opens on the first tab, "summary".
    ComposeRunFixture::setWorking(*run, "data");
    auto view = show(run);
    EXPECT_EQ(view->currentTab(), "summary");
    ComposeRunFixture::setWorking(*run, std::string("batch"));
    settle(*view);
    EXPECT_EQ(view->currentTab(), "batch");
    // The end of the writing is a change too, but it names no tab, so the view stays on the one it
    // last followed to.
    ComposeRunFixture::setWorking(*run, std::nullopt);
    settle(*view);
    EXPECT_EQ(view->currentTab(), "batch");

    // The presenter's choice holds until the run moves on.
    view->picker()->button(3)->click();
    settle(*view);
    EXPECT_EQ(view->currentTab(), "tr-en");
    ComposeRunFixture::setWorking(*run, std::string("summary"));
    settle(*view);
    EXPECT_EQ(view->currentTab(), "summary");
}

TEST_F(ComposeViewTest, ADocumentShowsItsChecksAndAJSONDocumentItsPill) {
    auto run = makeRun();
    ComposeRunFixture::setTexts(*run, {{"summary", "## 요약\n- 좋음"}, {"data", "{\"a\" : 1}"}});
    // The JSON text above parses, yet the pill must report an error: the verdict is the run's, not
    // a parse made by the view. "summary" has no entry here and shows no JSON pill.
    ComposeRunFixture::setValid(*run, {{"data", false}});
    auto view = show(run);
    auto* body = view->resultContent()->findChild<dravik::StreamText*>("composeStreamBody");
    ASSERT_NE(body, nullptr);
    // Finishes any drawing the text body still has pending, so that text() is read in its final
    // state.
    body->flush();
    EXPECT_EQ(body->text(), "## 요약\n- 좋음");
    EXPECT_TRUE(named<dravik::Pill>(view->resultContent(), "composeJSONPill").empty());

    view->picker()->button(1)->click();
    settle(*view);
    auto pills = named<dravik::Pill>(view->resultContent(), "composeJSONPill");
    ASSERT_EQ(pills.size(), 1u);
    EXPECT_EQ(pills[0]->text(), "JSON 오류");
    auto facts = named<dravik::SymbolLabel>(view->resultContent(), "composeFactCheck");
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0]->text(), "입력과 대조: JSON 오류라 숫자는 대조하지 못함");

    // Copying puts the plain text alone on the clipboard.
    named<QPushButton>(view->resultContent(), "composeCopyDocument")[0]->click();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    // The odd space before the colon has to survive, which shows that the copy is the text as
    // written and not a reformatted document.
    EXPECT_EQ(copied->text(), "{\"a\" : 1}");
    EXPECT_FALSE(copied->hasHtml());
}

TEST_F(ComposeViewTest, ATranslationTabShowsItsRouteOrWhatItWaitsFor) {
    auto run = makeRun();
    auto view = show(run);
    view->picker()->button(3)->click();
    settle(*view);
    auto waiting = named<QLabel>(view->resultContent(), "composeTranslationWait");
    ASSERT_EQ(waiting.size(), 1u);
    // The waiting text is compared with the run's own guide and not with a literal, so rewording
    // the guide does not break this test.
    EXPECT_EQ(waiting[0]->text(), QString::fromStdString(run->guide()));

    ComposeRunFixture::setTranslations(
        *run,
        {{"en", quarn::TranslationRoute::ai, {"# Weekly report", "## Done", "- Hello", "Thanks"}, 1.0}});
    settle(*view);
    EXPECT_EQ(named<dravik::Pill>(view->resultContent(), "composeRoutePill")[0]->text(),
              "AI 번역 · 검수 필요");
    // The translated document reads as the document does: its Markdown drawn, no marker left in sight.
    auto bodies = named<dravik::StreamText>(view->resultContent(), "composeTranslationText");
    ASSERT_EQ(bodies.size(), 1u);
    bodies[0]->flush();
    using Kind = dravik::StreamLine::Kind;
    // Kind and text are compared together. "# Weekly report" and "## Done" both come out as
    // headings, so the level is not part of this check.
    std::vector<std::pair<Kind, std::string>> drawn;
    for (const auto& line : bodies[0]->lines())
        drawn.emplace_back(line.kind, line.text);
    EXPECT_EQ(drawn, (std::vector<std::pair<Kind, std::string>>{{Kind::heading, "Weekly report"},
                                                                {Kind::heading, "Done"},
                                                                {Kind::bullet, "Hello"},
                                                                {Kind::plain, "Thanks"}}));
    EXPECT_FALSE(bodies[0]->toPlainText().contains("#")) << bodies[0]->toPlainText().toStdString();
    // One language: nothing to choose among.
    EXPECT_EQ(view->translationStatus()->text(), "영어 번역 완성 — 위의 영어 탭에서 보세요");
}

// MARK: Batch

TEST_F(ComposeViewTest, TheBatchSummaryCountsOptionsInTheirOrderAndOwnerChecks) {
    auto run = makeRun();
    // The three answers differ in how they give the owner check: a boolean false, the string
    // "true" and no member at all. Only the second counts, so the string form has to be read as a
    // yes. The third sentiment, "화남", is not among the options.
    ComposeRunFixture::setBatch(
        *run,
        {row("1",
             {{"reply", "감사합니다"}, {"topic", "메뉴"}, {"sentiment", "긍정"}, {"owner_check", false}}),
         row("2", {{"reply", "죄송합니다"},
                   {"topic", "자리·대기"},
                   {"sentiment", "부정"},
                   {"owner_check", "true"}}),
         row("3", {{"sentiment", "화남"}})});
    auto view = show(run);
    view->picker()->button(2)->click();
    settle(*view);
    QWidget* content = view->resultContent();
    std::vector<QString> counts;
    for (auto* pill : named<dravik::Pill>(content, "composeSentimentCount"))
        counts.push_back(pill->text());
    // 중립 has no answers and gets no pill instead of a zero, and "화남" is left out because it is not
    // an option.
    EXPECT_EQ(counts, (std::vector<QString>{"긍정 1", "부정 1"}));
    EXPECT_EQ(named<dravik::Pill>(content, "composeOwnerCount")[0]->text(), "사장님 확인 1");
    // Three answers have come for the config's five items.
    EXPECT_EQ(named<QLabel>(content, "composeProgress")[0]->text(), "3/5건");
    EXPECT_EQ(named<QLabel>(content, "composeTopics")[0]->text(), "주제: 메뉴 1 · 자리·대기 1");

    // The third answer lacks its members: an empty reply, no topic, an empty grey sentiment, no owner pill.
    EXPECT_EQ(named<dravik::Pill>(content, "composeTopicPill").size(), 2u);
    auto moods = named<dravik::Pill>(content, "composeSentimentPill");
    ASSERT_EQ(moods.size(), 3u);
    // A value outside the options is still shown on its card as written, in the secondary label
    // colour. It is missing only from the summary counts.
    EXPECT_EQ(moods[2]->text(), "화남");
    EXPECT_EQ(moods[1]->tint(), dravik::Theme::color(dravik::SystemColor::red));
    EXPECT_EQ(moods[2]->tint(), dravik::Theme::secondaryLabel());
    EXPECT_EQ(named<dravik::Pill>(content, "composeOwnerPill").size(), 1u);
    EXPECT_EQ(named<QLabel>(content, "composeReply")[2]->text(), "");
}

// The spinners below `root` (the class has no meta-object of its own to find it by).
std::vector<dravik::Spinner*> spinnersIn(const QWidget* root) {
    // Hidden spinners are returned too, unlike with named(), so callers check the visibility
    // themselves.
    std::vector<dravik::Spinner*> found;
    for (auto* child : root->findChildren<QWidget*>()) {
        if (auto* spinner = dynamic_cast<dravik::Spinner*>(child)) found.push_back(spinner);
    }
    return found;
}

// Each answer comes whole from a call that streams nothing: a spinning line says the next one is being
// written, and goes when the work ends, a failure included.
TEST_F(ComposeViewTest, WhileTheBatchIsWrittenALineSpinsUnderTheAnswersUntilTheWorkEnds) {
    auto run = makeRun();
    auto view = show(run);
    run->state().begin(1);
    // The step's start alone names no tab; this change is what moves the view to the batch.
    ComposeRunFixture::setWorking(*run, std::string("batch"));
    settle(*view);
    // The new content is shown, and laid out, on the next turn.
    QApplication::processEvents();
    ASSERT_EQ(view->currentTab(), "batch");
    QWidget* content = view->resultContent();
    auto lines = named<QWidget>(content, "composeBatchWriting");
    ASSERT_EQ(lines.size(), 1u);
    // No answer has come yet, so the line counts the one being written: the first of five.
    EXPECT_EQ(named<QLabel>(content, "composeBatchWritingText")[0]->text(), "이 컴퓨터에서 쓰는 중… (1/5)");
    auto spinners = spinnersIn(lines[0]);
    ASSERT_EQ(spinners.size(), 1u);
    EXPECT_TRUE(spinners[0]->isVisibleTo(view.get()));

    ComposeRunFixture::setBatch(*run, {row("1", {{"reply", "감사합니다"}, {"sentiment", "긍정"}}),
                                       row("2", {{"reply", "죄송합니다"}, {"sentiment", "부정"}})});
    settle(*view);
    // The new content is shown, and laid out, on the next turn.
    QApplication::processEvents();
    // The content is asked for again after each change, because the widget held from before may
    // have been replaced.
    content = view->resultContent();
    ASSERT_EQ(named<QLabel>(content, "composeBatchWritingText").size(), 1u);
    // Two answers are in, so the third is the one being written.
    EXPECT_EQ(named<QLabel>(content, "composeBatchWritingText")[0]->text(), "이 컴퓨터에서 쓰는 중… (3/5)");
    // Under the answers, where the next one appears.
    auto writing = named<QWidget>(content, "composeBatchWriting")[0];
    // Both tops are mapped into the content's coordinates, since y() by itself is relative to a
    // widget's own parent and the two may have different parents.
    for (auto* reply : named<QLabel>(content, "composeReply"))
        EXPECT_LT(reply->mapTo(content, QPoint(0, 0)).y(), writing->mapTo(content, QPoint(0, 0)).y());

    // The third call fails: the work ends and the line goes.
    ComposeRunFixture::setWorking(*run, std::nullopt);
    run->state().fail(1, std::make_exception_ptr(quarn::QuarnError("모델이 답하지 않았습니다")));
    settle(*view);
    // The new content is shown, and laid out, on the next turn.
    QApplication::processEvents();
    content = view->resultContent();
    EXPECT_TRUE(named<QWidget>(content, "composeBatchWriting").empty());
    // Passes both when the spinner has been deleted and when it has only been hidden.
    for (auto* spinner : spinnersIn(content))
        EXPECT_FALSE(spinner->isVisibleTo(content));
    // The failure does not take back the answers that had already come.
    EXPECT_EQ(named<QLabel>(content, "composeReply").size(), 2u);
}

// The number is the count of finished answers plus one, held at the total: 0 of 5 gives 1, 4 gives
// 5, and 7 gives 5 where the plain sum would be 8.
TEST(ComposeLook, TheBatchWritingLineCountsTheAnswerBeingWritten) {
    EXPECT_EQ(dravik::ComposeLook::batchWritingText(0, 5), "이 컴퓨터에서 쓰는 중… (1/5)");
    EXPECT_EQ(dravik::ComposeLook::batchWritingText(4, 5), "이 컴퓨터에서 쓰는 중… (5/5)");
    EXPECT_EQ(dravik::ComposeLook::batchWritingText(7, 5), "이 컴퓨터에서 쓰는 중… (5/5)");
}

// A batch of other fields (the academy's feedback): each card shows its choice, its texts and its flag.
TEST_F(ComposeViewTest, ABatchOfOtherFieldsShowsThemAndItsFlag) {
    auto config = reviewsConfig(2);
    // A reference into the config, so the changes below land in it directly. They have to be made
    // before makeRun, which takes its own copy.
    auto& batch = *config.batch;
    batch.title = "학생별 피드백";
    batch.fields = {
        {.name = "grade",
         .title = "이번 달 평가",
         .type = quarn::FieldSpec::FieldType::enumeration,
         .options = std::vector<std::string>{"좋음", "노력 필요"}},
        {.name = "message", .title = "학부모께 드리는 말", .type = quarn::FieldSpec::FieldType::longtext},
        {.name = "nextGoal", .title = "다음 달 목표", .type = quarn::FieldSpec::FieldType::text},
        {.name = "needsCall", .title = "상담 전화", .type = quarn::FieldSpec::FieldType::boolean}};
    batch.flag = vel::ComposeConfig::Flag{.field = "needsCall", .when = {{"grade", {"노력 필요"}}}};
    auto run = makeRun(config);
    ComposeRunFixture::setBatch(
        *run,
        {row("1", {{"grade", "좋음"}, {"message", "잘했습니다"}, {"nextGoal", "심화"}, {"needsCall", false}}),
         row("2", {{"grade", "노력 필요"},
                   {"message", "계산 실수가 잦습니다"},
                   {"nextGoal", "검산"},
                   {"needsCall", true}})});
    auto view = show(run);
    view->picker()->button(2)->click();
    settle(*view);
    QWidget* content = view->resultContent();
    std::vector<QString> grades;
    for (auto* pill : named<dravik::Pill>(content, "composeFieldPill"))
        grades.push_back(pill->text());
    EXPECT_EQ(grades, (std::vector<QString>{"좋음", "노력 필요"}));
    std::vector<QString> texts;
    for (auto* label : named<QLabel>(content, "composeFieldText"))
        texts.push_back(label->text());
    // Cards follow the answers' order, and fields their declared order within a card. The longtext
    // field stands alone, while the text field carries its title in front: "심화" becomes "다음 달 목표:
    // 심화".
    EXPECT_EQ(texts, (std::vector<QString>{"잘했습니다", "다음 달 목표: 심화", "계산 실수가 잦습니다",
                                           "다음 달 목표: 검산"}));
    const auto flags = named<dravik::Pill>(content, "composeFlagPill");
    // Only the second student's needsCall is true, so there is one pill on the cards and a count
    // of 1 in the summary.
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0]->text(), "상담 전화");
    EXPECT_EQ(named<dravik::Pill>(content, "composeFlagCount")[0]->text(), "상담 전화 1");
    // No empty pill and no empty reply line for a batch without those members.
    EXPECT_TRUE(named<dravik::Pill>(content, "composeSentimentPill").empty());
    EXPECT_TRUE(named<QLabel>(content, "composeReply").empty());
}

TEST_F(ComposeViewTest, ACopyMarksItsRowAndOnlyItsOwnResetClearsTheMark) {
    auto run = makeRun();
    ComposeRunFixture::setBatch(*run, {row("a", {{"reply", "첫 답글"}}), row("b", {{"reply", "둘째 답글"}})});
    auto view = show(run);
    view->picker()->button(2)->click();
    settle(*view);
    // Looks the buttons up on each call, because a click and the redraw after it may replace them.
    auto buttons = [&] { return named<QPushButton>(view->resultContent(), "composeCopyReply"); };
    // The pending resets, oldest first.
    auto resets = [&] {
        std::vector<QTimer*> active;
        // findChildren lists direct children in the order they were added, which gives the oldest
        // first. Timers that have already fired are filtered out.
        for (auto* timer : view->findChildren<QTimer*>("composeCopyReset")) {
            if (timer->isActive()) active.push_back(timer);
        }
        return active;
    };

    buttons()[0]->click();
    settle(*view);
    EXPECT_EQ(QApplication::clipboard()->text(), "첫 답글");
    EXPECT_EQ(buttons()[0]->text(), "복사됨");
    buttons()[1]->click();
    settle(*view);
    EXPECT_EQ(buttons()[0]->text(), "복사");
    EXPECT_EQ(buttons()[1]->text(), "복사됨");
    // The second copy starts a timer of its own and leaves the first one running. That is the case
    // under test: the earlier reset still fires, after the mark has moved on.
    ASSERT_EQ(resets().size(), 2u);
    EXPECT_EQ(resets()[0]->interval(), dravik::ComposeLook::CopyMark::resetMilliseconds);
    // The first copy's reset comes due: the mark stays on the second.
    // A reset deletes its timer once it has fired.
    QPointer<QTimer> first = resets()[0];
    QPointer<QTimer> second = resets()[1];
    // Changing the interval of a running timer restarts it, so with 0 it comes due on the next
    // pass of the event loop and the test need not wait out the real delay.
    first->setInterval(0);
    ASSERT_TRUE(apptest::spinUntil([&] { return !first || !first->isActive(); }));
    settle(*view);
    EXPECT_EQ(view->copied(), "b");
    second->setInterval(0);
    ASSERT_TRUE(apptest::spinUntil([&] { return !second || !second->isActive(); }));
    settle(*view);
    EXPECT_EQ(view->copied(), std::nullopt);
    EXPECT_EQ(buttons()[1]->text(), "복사");
}

// The mark remembers an id and not how many times it was copied. After two copies of "a" the first
// reset clears it and returns true, and the second finds nothing and returns false. A reset for
// "a" while "b" is marked also returns false and changes nothing.
TEST(ComposeLook, ARepeatedCopyIsClearedByTheFirstCopysReset) {
    dravik::ComposeLook::CopyMark mark;
    mark.copied("a");
    mark.copied("a");
    EXPECT_TRUE(mark.reset("a"));
    EXPECT_EQ(mark.marked(), std::nullopt);
    EXPECT_FALSE(mark.reset("a"));
    mark.copied("a");
    mark.copied("b");
    EXPECT_FALSE(mark.reset("a"));
    EXPECT_EQ(mark.marked(), "b");
}

TEST(ComposeLook, AChosenTabThatIsGoneFallsBackToTheFirst) {
    const std::vector<std::pair<std::string, std::string>> tabs{{"a", "가"}, {"batch", "답글"}};
    EXPECT_EQ(dravik::ComposeLook::currentTab(std::nullopt, tabs), "a");
    EXPECT_EQ(dravik::ComposeLook::currentTab("batch", tabs), "batch");
    EXPECT_EQ(dravik::ComposeLook::currentTab("tr-en", tabs), "a");
    // With no tabs there is no first one to fall back to, so the result is an empty id.
    EXPECT_EQ(dravik::ComposeLook::currentTab("a", {}), "");
    // Without topics there is no line at all, which spares the caller from showing a bare "주제:"
    // label.
    EXPECT_EQ(dravik::ComposeLook::topicLine({}), std::nullopt);
}

} // namespace

// The list's own noun names its buttons and hint: students are not reviews.
TEST(ComposeLook, TheListsNounComesFromItsTitle) {
    struct Case {
        const char* title;
        const char* own;
        const char* hint;
    };
    // The Korean particle has to fit the noun's last sound: 리뷰 ends in a vowel and takes 로 and 를,
    // while 학생 and 항목 end in a consonant and take 으로 and 을. The plain title "답글" names no item, so
    // it gets 항목.
    const Case cases[] = {
        {"리뷰별 답글", "내 리뷰로", "+ 버튼으로 리뷰를 하나씩 넣으세요"},
        {"학생별 피드백", "내 학생으로", "+ 버튼으로 학생을 하나씩 넣으세요"},
        {"답글", "내 항목으로", "+ 버튼으로 항목을 하나씩 넣으세요"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        // The noun is derived once and passed to both functions, which see only the noun and not
        // the title.
        const std::string noun = dravik::ComposeLook::itemNoun(each.title);
        EXPECT_EQ(dravik::ComposeLook::ownItemsTitle(noun), each.own);
        EXPECT_EQ(dravik::ComposeLook::addHint(noun), each.hint);
    }
}
