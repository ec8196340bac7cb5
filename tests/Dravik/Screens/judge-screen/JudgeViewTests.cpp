// The judging screen offscreen on a real run with prepared answers: the call list, the item table and its
// digit keys, the blind comparison in the shown order, and the summary after the last step; with the
// screen's rules.
#include <gtest/gtest.h>

#include "Dravik/Model/Demo/DemoRules.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Demo/ScreenCheck.h"
#include "Dravik/Model/Screens/JudgeLook.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Screens/JudgeView.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "common/TempDir.h"

namespace {

using quarn::FieldSpec;
using quarn::JSONValue;

// Drives the judging screen and its text helpers against a run built from three calls and two
// engines' stored answers. The fixture writes the answers and builds the run; a test then performs
// step 0 to load them, shows the view, and changes labels by key, click or directly on the run.
// View and run share state through the run's observables, so a test settles the view before
// reading widgets. The form has two choice fields around a yes/no one, which lets the tests cover
// both kinds of numbering.
const std::vector<FieldSpec> judgeForm{
    FieldSpec{.name = "intent",
              .title = "용건",
              .type = FieldSpec::FieldType::enumeration,
              .options = std::vector<std::string>{"새 예약", "예약 변경", "통증 상담"}},
    FieldSpec{.name = "urgent", .title = "당일 진료", .type = FieldSpec::FieldType::boolean},
    FieldSpec{.name = "callback",
              .title = "다시 연락",
              .type = FieldSpec::FieldType::enumeration,
              .options = std::vector<std::string>{"필요", "불필요"}}};

// Labels just the "intent" field, so neither engine has an answer for the other two fields.
// `engine` is used twice and therefore copied: moving it into the first member would leave the
// title to be built from a moved-from string.
vel::JudgeAnswer judgeAnswer(std::string engine, std::string intent, std::string summary) {
    return vel::JudgeAnswer{.engine = engine,
                            .engineTitle = engine + " 모델",
                            .summary = std::move(summary),
                            .labels = {{"intent", JSONValue(std::move(intent))}},
                            .seconds = 1};
}

class JudgeScreen : public testing::Test {
  protected:
    // The application object comes first because Qt widgets cannot be created without one.
    // DRAVIK_HOME points at the test's own directory before the answers are saved and the run is
    // made.
    void SetUp() override {
        kittest::application();
        ::setenv("DRAVIK_HOME", dir.path().c_str(), 1);
        // The catalogue is given a path that is not meant to exist; its sample set is assigned
        // directly below.
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        vel::SampleSet set;
        set.id = "calls";
        set.kind = vel::SampleSet::Kind::judge;
        set.items = std::vector<vel::JudgeItem>{{"c1", "첫 통화", "예약하려고요"},
                                                {"c2", "둘째 통화", "이가 아파요"},
                                                {"c3", "셋째 통화", "시간을 바꿀게요"}};
        catalog->sampleSets = {set};
        // The engines differ on c2 alone ("통증 상담" against "새 예약") and agree on c1 and c3. The
        // tests' row order c2, c1, c3 and their expected captions rest on this.
        vel::JudgePrep::save(
            {.set = "calls",
             .madeAt = std::chrono::sys_seconds{},
             .answers =
                 {{"c1", {judgeAnswer("a", "새 예약", "A 요약 1"), judgeAnswer("b", "새 예약", "B 요약 1")}},
                  {"c2",
                   {judgeAnswer("a", "통증 상담", "A 요약 2"), judgeAnswer("b", "새 예약", "B 요약 2")}},
                  {"c3",
                   {judgeAnswer("a", "예약 변경", "A 요약 3"), judgeAnswer("b", "예약 변경", "B 요약 3")}}}},
            "calls");
        scenario = vel::Scenario{.id = "judge", .title = "판정", .flow = vel::FlowKind::judge};
        // The tests use these by index: 0 loads the answers, 1 is the judging that waits for the
        // presenter, 2 writes the report.
        for (int step = 0; step < 3; ++step)
            scenario.steps.push_back({"단계 " + std::to_string(step), "노트"});
        scenario.config = vel::JudgeConfig{.sampleSet = "calls", .fields = judgeForm};
        run = makeRun();
    }

    // The factory's result is cast down to the judge run. The cast gives null for another kind of
    // run, so the scenario must keep its judge flow for the tests to have a run to use.
    std::shared_ptr<vel::JudgeRun> makeRun() {
        return std::dynamic_pointer_cast<vel::JudgeRun>(vel::DemoRunFactory::make(
            scenario, vel::RunContext{.catalog = catalog, .pace = vel::Pace::live}));
    }
    void TearDown() override {
        // An assertion that ends a test early can leave a launched judging step waiting, so the
        // run is cancelled before the fixture goes away.
        run->cancelAll();
        ::unsetenv("DRAVIK_HOME");
    }

    // The view has to be shown, because `isVisible()` is false for children of a hidden window.
    // The caller owns the view, and it works on the fixture's `run`, so changes made on either
    // side can be checked on the other.
    std::unique_ptr<dravik::JudgeView> shown() {
        auto view = std::make_unique<dravik::JudgeView>(run, Qt::blue);
        view->resize(1200, 800);
        view->show();
        return view;
    }

    // Lets the observers and the scheduled refresh run.
    static void settle(dravik::JudgeView& view) {
        // Events go first, since the observers they run may schedule a refresh; flushing
        // afterwards brings the widgets up to date before the caller looks at them.
        EXPECT_TRUE(apptest::drainEvents());
        view.binding().flush();
    }

    // Sends the key straight to the detail area with an unknown key code, so the screen can
    // recognise it by its text alone. The result tells whether the event was accepted, and the
    // view is settled before returning so the next check sees the effect.
    static bool press(dravik::JudgeView& view, const QString& text, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text, repeat);
        const bool handled = QApplication::sendEvent(view.detailArea(), &event) && event.isAccepted();
        settle(view);
        return handled;
    }

    quarntest::TempDir dir;
    std::shared_ptr<vel::Catalog> catalog;
    vel::Scenario scenario;
    std::shared_ptr<vel::JudgeRun> run;
};

TEST(JudgeLook, DigitsAreReadInASCIIOnly) {
    EXPECT_EQ(dravik::judgeDigitNumber("1"), 1);
    EXPECT_EQ(dravik::judgeDigitNumber("07"), 7);
    // Refused are empty text, Arabic-Indic and full-width digits, a letter, a sign, and a number
    // too large for a 32-bit int.
    for (const char* text : {"", "٣", "１", "a", "-1", "99999999999"})
        EXPECT_FALSE(dravik::judgeDigitNumber(text)) << text;
}

TEST(JudgeLook, OptionsCaptionsAndChosenButtons) {
    // A yes/no field lists no options of its own and gets these two. Option numbers count from
    // one, so false is number 2 below.
    EXPECT_EQ(dravik::judgeOptionTexts(judgeForm[1]), (std::vector<std::string>{"예", "아니오"}));
    EXPECT_EQ(dravik::judgeButtonText(2, "아니오"), "2 아니오");
    const JSONValue no(false);
    EXPECT_EQ(dravik::judgeChosenOption(judgeForm[1], &no), 2);
    const JSONValue text("true");
    // The string "true" is not the boolean true, so no option counts as chosen; a null value,
    // meaning no answer, gives none either.
    EXPECT_FALSE(dravik::judgeChosenOption(judgeForm[1], &text));
    const JSONValue change("예약 변경");
    EXPECT_EQ(dravik::judgeChosenOption(judgeForm[0], &change), 2);
    EXPECT_FALSE(dravik::judgeChosenOption(judgeForm[0], nullptr));

    vel::JudgeRow row;
    EXPECT_EQ(dravik::judgeCaption(row).text, "두 모델 같음");
    row.disagree = {"용건", "당일 진료"};
    EXPECT_EQ(dravik::judgeCaption(row).text, "엇갈림: 용건, 당일 진료");
    EXPECT_TRUE(dravik::judgeCaption(row).disagrees);

    auto text1 = dravik::judgeProgressText({.calls = 2, .complete = 1, .cells = 3});
    EXPECT_EQ(text1.text, "판정한 통화 1/2건 · 3칸 기준 — 더 판정할수록 정답지가 정확해집니다");
    EXPECT_TRUE(text1.incomplete);
    // With every call complete (2 of 2) the progress no longer counts as incomplete, unlike 1 of 2
    // above.
    EXPECT_FALSE(dravik::judgeProgressText({.calls = 2, .complete = 2, .cells = 6}).incomplete);
}

TEST_F(JudgeScreen, RegisteredForTheRun) {
    // Registration has to come before `make`, which looks up the screen for the run's kind.
    dravik::registerFlowScreens();
    std::unique_ptr<QWidget> screen(dravik::ScreenRegistry::shared().make(run, Qt::blue));
    EXPECT_NE(dynamic_cast<dravik::JudgeView*>(screen.get()), nullptr);
}

TEST_F(JudgeScreen, BeforeLoadingOnlyTheHintShowsAndKeysDoNothing) {
    auto view = shown();
    EXPECT_TRUE(view->startHint()->isVisible());
    EXPECT_FALSE(view->detailArea()->isVisible());
    EXPECT_EQ(view->callList()->count(), 0);
    EXPECT_EQ(view->callList()->width(), dravik::JudgeView::listWidth);
    EXPECT_FALSE(press(*view, "1"));
    EXPECT_TRUE(run->human().get().empty());
}

// A step that failed before there is anything to judge is named where the hint was, with the bar's button.
TEST_F(JudgeScreen, AFailedLoadIsNamedWhereTheHintWas) {
    auto view = shown();
    // Marks step 0 as failed directly, without running it, so the view has an error to show and no
    // rows.
    run->state().fail(0, std::runtime_error("판정 세트가 없다"));
    settle(*view);
    EXPECT_TRUE(view->startHint()->isVisible());
    EXPECT_EQ(view->startHint()->text().toStdString(), *dravik::failureText(run->state()));
}

TEST_F(JudgeScreen, TheListShowsDisagreementsAndMarks) {
    run->run(0);
    auto view = shown();
    settle(*view);
    ASSERT_EQ(view->callList()->count(), 3);
    // The first row's call is shown in the detail area from the start, yet no list entry is
    // selected until one is picked.
    EXPECT_TRUE(view->callList()->selectedItems().isEmpty());
    auto captionOf = [&](int index) {
        auto* entry = view->callList()->itemWidget(view->callList()->item(index));
        return entry->findChild<QLabel*>("judgeCaption")->text().toStdString();
    };
    EXPECT_EQ(captionOf(0), "엇갈림: 용건");
    EXPECT_EQ(captionOf(1), "두 모델 같음");
    // The colour the caption's letters are drawn in: the disagreement orange, the agreement grey.
    auto inkOf = [&](int index) {
        auto* entry = view->callList()->itemWidget(view->callList()->item(index));
        QImage image = entry->findChild<QLabel*>("judgeCaption")->grab().toImage();
        // The corner pixel serves as the background. Smoothed letter edges blend ink with
        // background, so the pixel farthest from it, by summed red, green and blue differences, is
        // the closest to the true ink. A blank label would return the background itself.
        const QColor ground = image.pixelColor(0, 0);
        QColor ink = ground;
        int farthest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                int distance = std::abs(pixel.red() - ground.red()) +
                               std::abs(pixel.green() - ground.green()) +
                               std::abs(pixel.blue() - ground.blue());
                if (distance > farthest) {
                    farthest = distance;
                    ink = pixel;
                }
            }
        }
        return ink;
    };
    const QColor orange = dravik::Theme::color(dravik::SystemColor::orange);
    const QColor disagree = inkOf(0);
    EXPECT_LT(std::abs(disagree.hslHue() - orange.hslHue()), 12) << disagree.name().toStdString();
    EXPECT_GT(disagree.hslSaturation(), 120) << disagree.name().toStdString();
    const QColor same = inkOf(1);
    EXPECT_LT(same.hslSaturation(), 60) << same.name().toStdString();
    EXPECT_GT(same.lightness(), 70) << "grey, not near black: " << same.name().toStdString();

    // A picked entry lies on a pale ground: its grey caption reads on it as on the window, never grey on
    // blue.
    view->pick("c2");
    settle(*view);
    const QColor picked = view->callList()->palette().color(QPalette::Active, QPalette::Highlight);
    const auto colour = [](const QColor& c) {
        return dravik::ScreenCheck::Colour{c.red(), c.green(), c.blue(), c.alpha()};
    };
    const auto ground = colour(picked);
    // The caption colour may be translucent, so it is laid over the picked ground first; contrast
    // is then measured between the colours as seen.
    const auto caption = dravik::ScreenCheck::over(colour(dravik::Theme::secondaryLabel()), ground);
    EXPECT_GE(dravik::ScreenCheck::contrastRatio(caption, ground), 4.5) << picked.name().toStdString();
    // The selection must look the same when the window loses focus, or the contrast checked above
    // would hold for the active window alone.
    EXPECT_EQ(view->callList()->palette().color(QPalette::Inactive, QPalette::Highlight), picked);

    // c1 sits at list index 1, behind c2. One of its three fields labelled gives the half-filled
    // mark; the two labels below complete it and turn the mark into a check.
    run->setLabel("c1", judgeForm[0], 1);
    settle(*view);
    auto* mark = view->callList()->itemWidget(view->callList()->item(1))->findChild<QLabel*>("judgeMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->property("symbol").toString().toStdString(), "circle.lefthalf.filled");
    EXPECT_EQ(mark->toolTip().toStdString(), "일부 항목만 골랐어요");
    run->setLabel("c1", judgeForm[1], 1);
    run->setLabel("c1", judgeForm[2], 2);
    settle(*view);
    // The mark is looked up again because a refresh may have replaced the entry's widgets, leaving
    // the earlier pointer stale.
    mark = view->callList()->itemWidget(view->callList()->item(1))->findChild<QLabel*>("judgeMark");
    EXPECT_EQ(mark->property("symbol").toString().toStdString(), "checkmark.circle.fill");
}

TEST_F(JudgeScreen, DigitKeysLabelTheCurrentFieldAndMoveOn) {
    run->run(0);
    auto view = shown();
    settle(*view);
    // Rows: c2 (disagreement), c1, c3. The first is shown until one is picked.
    ASSERT_EQ(view->optionButtons().size(), 3U);
    EXPECT_EQ(view->optionButtons()[1][0]->text().toStdString(), "1 예");
    EXPECT_EQ(view->optionButtons()[1][1]->text().toStdString(), "2 아니오");

    // Key 2 stores the second option of the first field, "예약 변경", on c2 although no call was
    // picked, and moves the cursor to field 1.
    EXPECT_TRUE(press(*view, "2"));
    EXPECT_EQ(run->human().get().at("c2").at("intent"), JSONValue("예약 변경"));
    EXPECT_EQ(view->cursor().field, 1);
    EXPECT_TRUE(view->optionButtons()[0][1]->property("chosen").toBool());
    // Another script's digits pass on; a number beyond the options still moves to the next field.
    EXPECT_FALSE(press(*view, "٣"));
    EXPECT_FALSE(press(*view, "１"));
    EXPECT_EQ(view->cursor().field, 1);
    // An auto-repeated key counts too. On the yes/no field 0 stores false, the same value as
    // option 2, and the cursor goes on to field 2.
    EXPECT_TRUE(press(*view, "0", true));
    EXPECT_EQ(run->human().get().at("c2").at("urgent"), JSONValue(false));
    // The callback field has two options, so 7 stores nothing, but the cursor still leaves it:
    // past the last field it wraps to field 0 of the next call, c1.
    EXPECT_TRUE(press(*view, "7"));
    EXPECT_FALSE(run->human().get().at("c2").contains("callback"));
    EXPECT_EQ(view->cursor().field, 0);
    EXPECT_EQ(view->cursor().picked, std::optional<std::string>("c1"));

    // The last field of the last call labels it and stays there.
    view->pick("c3");
    settle(*view);
    ASSERT_EQ(view->callList()->selectedItems().size(), 1);
    // These two presses answer fields 0 and 1 of c3 and bring the cursor to its last field.
    for (const char* key : {"1", "1"})
        EXPECT_TRUE(press(*view, key));
    EXPECT_EQ(view->cursor().field, 2);
    EXPECT_TRUE(press(*view, "1"));
    EXPECT_EQ(run->human().get().at("c3").at("callback"), JSONValue("필요"));
    // With no call after c3, the field wraps to 0 while the picked call stays.
    EXPECT_EQ(view->cursor().field, 0);
    EXPECT_EQ(view->cursor().picked, std::optional<std::string>("c3"));

    // A click labels its field and makes it current without moving on.
    view->optionButtons()[2][1]->click();
    settle(*view);
    EXPECT_EQ(run->human().get().at("c3").at("callback"), JSONValue("불필요"));
    EXPECT_EQ(view->cursor().field, 2);
    EXPECT_EQ(view->cursor().picked, std::optional<std::string>("c3"));
}

TEST_F(JudgeScreen, BlindModeShowsTheCallsOrderAndStoresAnyNumber) {
    run->run(0);
    auto view = shown();
    settle(*view);
    view->modePicker()->button(1)->click();
    settle(*view);
    ASSERT_TRUE(view->cursor().blindMode);
    ASSERT_EQ(view->blindButtons().size(), 4U);
    EXPECT_EQ(view->blindButtons()[3]->text().toStdString(), "4 둘 다 틀림");
    // The run decides for each call which engine comes first, so the expected order is read from
    // it instead of being assumed.
    const bool flipped = run->flipped().get().at("c2");
    EXPECT_EQ(view->blindSummaries(), flipped ? (std::vector<std::string>{"B 요약 2", "A 요약 2"})
                                              : (std::vector<std::string>{"A 요약 2", "B 요약 2"}));
    EXPECT_TRUE(press(*view, "1"));
    EXPECT_EQ(run->blind().get().at("c2"), 1);
    EXPECT_EQ(view->cursor().picked, std::optional<std::string>("c1"));
    // Blind mode keeps the number as typed, even beyond the four buttons, whereas a choice field
    // drops one it has no option for.
    EXPECT_TRUE(press(*view, "7"));
    EXPECT_EQ(run->blind().get().at("c1"), 7);
    for (auto* button : view->blindButtons())
        EXPECT_FALSE(button->property("chosen").toBool());
    // The screen has moved on to c3, which has no judgement yet: no button was chosen above, and
    // this click is stored under c3.
    view->blindButtons()[2]->click();
    settle(*view);
    EXPECT_EQ(run->blind().get().at("c3"), 3);
}

// One key gives one judgement and ends nothing: the judging step waits, its "판정 끝" in sight, until the
// presenter presses it. The sheet then takes no more, and the summary and the saved report say the same.
TEST_F(JudgeScreen, TheJudgingEndsWhenThePresenterSaysSoAndTheFileMatchesTheScreen) {
    run->run(0);
    auto view = shown();
    settle(*view);
    EXPECT_EQ(view->doneButton(), nullptr) << "nothing to end before the judging step runs";
    // The step waits for the presenter, so it is launched beside the test instead of being called
    // directly. The lambda holds its own shared pointer, keeping the run alive while the step is
    // in progress.
    auto judging = run->launch([judged = run] { judged->run(vel::JudgeRun::judgingStep); });
    ASSERT_TRUE(apptest::spinUntil([&] { return run->state().awaited().get().has_value(); }));
    settle(*view);
    EXPECT_EQ(view->summarySection(), nullptr);
    ASSERT_NE(view->doneButton(), nullptr);
    EXPECT_TRUE(view->doneButton()->isVisible());
    EXPECT_EQ(view->doneButton()->text().toStdString(), "판정 끝");
    // Labels c2's first field "새 예약"; the second press below labels its yes/no field true. These
    // two cells are all the summary has to count.
    EXPECT_TRUE(press(*view, "1"));
    EXPECT_EQ(run->awaitedJudging(), std::string(vel::JudgeRun::awaitedJudgement));
    EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::running());
    EXPECT_TRUE(press(*view, "1"));
    // The button is fetched anew after each settle, since the refresh may rebuild it, and it must
    // still be there after two judgements.
    ASSERT_NE(view->doneButton(), nullptr);
    view->doneButton()->click();
    ASSERT_TRUE(apptest::spinUntil([&] { return judging.isReady(); }));
    EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::done());
    settle(*view);
    EXPECT_EQ(view->doneButton(), nullptr);
    // The sheet is closed: keys and buttons take nothing more.
    const auto sheet = run->human().get();
    EXPECT_FALSE(press(*view, "2"));
    for (const auto& buttons : view->optionButtons())
        for (auto* button : buttons)
            EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(run->human().get(), sheet);
    EXPECT_EQ(view->summarySection(), nullptr) << "the report is not written yet";

    run->run(2);
    settle(*view);
    ASSERT_NE(view->summarySection(), nullptr);
    EXPECT_NE(view->summarySection()->findChild<QWidget*>("judgeChart"), nullptr);
    // No call has all three fields, hence 0/3; c2 has two of them, hence one partly judged call
    // and two cells.
    EXPECT_EQ(view->summarySection()->findChild<QLabel*>("judgeProgress")->text().toStdString(),
              "판정한 통화 0/3건 · 일부만 고른 통화 1건 · 2칸 기준 — 더 판정할수록 정답지가 정확해집니다");
    // On c2 the presenter agreed with b and not with a about "용건", giving 100% and 0%. Neither
    // engine answered "당일 진료", so both get 0% there, and the averages are (100 + 0) / 2 = 50% for
    // b and 0% for a.
    EXPECT_EQ(view->summarySection()->findChild<QLabel*>("judgeAverages")->text().toStdString(),
              "평균: a 모델 0% · b 모델 50% · 블라인드 0 : 0 (비슷 0)");
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1U);
    const std::string saved = quarntest::readFile(outputs[0]);
    // `rfind` with position 0 can match at the very start only, so this checks the report's
    // opening, which repeats the screen's progress line.
    EXPECT_EQ(saved.rfind("# AI 판정 결과\n\n판정한 통화 0/3건 · 일부만 고른 통화 1건 · 2칸 기준 · ", 0), 0U)
        << saved;
    EXPECT_NE(saved.find("| 용건 | 0% | 100% |\n| 당일 진료 | 0% | 0% |\n"), std::string::npos) << saved;
}

} // namespace
