/*
 * Drives the measure list as a widget, with clicks, changes of grouping and a growing log, and
 * checks which pieces it shows. Lists made in one test share the fixture's run state and defaults,
 * which is how a choice made in one reaches another. Calls recorded before a list is made are
 * there at once, while later changes to the state are checked only after settle() has let the
 * queued notices through. Pieces are found by item key with widgetFor, or in display order with
 * column().
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "Dravik/Shell/app-gui/GuiSupport.h"
#include "Dravik/Model/Demo/MeasureGrouping.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Demo/MeasureList.h"
#include "MeasureTestSupport.h"

using namespace measuretest;
using vel::CallGrouping;
using vel::CallOrigin;

namespace {

// Bases are constructed before members, so what WithApplication sets up comes before the defaults
// and the run state. Lists made inside a test are destroyed before these members, which the
// fixture holds until the end.
struct MeasureListTest : guitest::WithApplication, ::testing::Test {
    // The store lives in memory and is new for each test, so a grouping chosen in one test does
    // not carry over to the next.
    dravik::UserDefaults defaults{{}, quarn::KeyValueStore::inMemory()};
    std::shared_ptr<vel::RunState> state = threeSteps();

    // The caller owns the list. Every call builds another one on the same state and defaults.
    std::unique_ptr<dravik::MeasureList> list() {
        auto made = std::make_unique<dravik::MeasureList>(state, QColor("#2473d9"), defaults);
        made->resize(268, 600);
        return made;
    }

    // Lets the state's observers hear of what was recorded.
    static void settle() {
        // Handling one event can post another, so several rounds are run instead of one.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    // What a piece shows: a call row keeps its texts as properties, the others in labels.
    static QString textOf(QWidget* piece, const char* name = "measure.text") {
        // A call row has only two texts to offer: "measure.retry" gives the retry mark, and every
        // other name gives the main text.
        if (piece->objectName() == "measure.call")
            return piece->property(name == std::string("measure.retry") ? "retry" : "text").toString();
        // findChild looks only at descendants, so a piece that is itself a label has to be handled
        // first.
        if (auto* label = qobject_cast<QLabel*>(piece)) return label->text();
        auto* label = piece->findChild<QLabel*>(name);
        // A piece without the named label reads as empty text instead of failing here.
        return label ? label->text() : QString();
    }

    // The pieces below the control, top to bottom.
    static std::vector<QWidget*> column(dravik::MeasureList& list) {
        std::vector<QWidget*> pieces;
        // Index 0 holds the grouping control, so the items begin at 1.
        for (int index = 1; index < list.layout()->count(); ++index) {
            // widget() is null for a spacer or a nested layout, and such entries are skipped.
            if (auto* widget = list.layout()->itemAt(index)->widget()) pieces.push_back(widget);
        }
        return pieces;
    }
};

} // namespace

TEST_F(MeasureListTest, AnEmptyLogShowsTheControlAndOneLine) {
    for (CallGrouping grouping : vel::allCallGroupings) {
        // The grouping is stored before the list is made, so the list has to pick it up from the
        // defaults as it is built.
        dravik::MeasureGrouping::write(defaults, grouping);
        auto shown = list();
        auto* column = qobject_cast<QVBoxLayout*>(shown->layout());
        // Exactly the control and the line, so the layout holds no spacer either.
        ASSERT_EQ(column->count(), 2);
        EXPECT_EQ(column->itemAt(0)->widget()->objectName(), "measure.grouping");
        EXPECT_EQ(textOf(column->itemAt(1)->widget()),
                  "시작하면 엔진마다 걸린 시간과 속도가 여기에 쌓입니다.");
        // The button ids are the grouping's enum values, so the two can be compared after a cast.
        EXPECT_EQ(shown->segments()->checkedId(), static_cast<int>(grouping));
    }
}

TEST_F(MeasureListTest, SegmentsAreTheFourGroupingsInOrder) {
    auto shown = list();
    QStringList labels;
    for (auto* button : shown->segments()->buttons())
        labels << button->text();
    EXPECT_EQ(labels, (QStringList{"단계별", "엔진별", "단계+엔진", "시간순"}));
    EXPECT_TRUE(shown->segments()->exclusive());
}

TEST_F(MeasureListTest, AStoredChoiceThatIsNoGroupingReadsStepAndASwitchReachesEveryList) {
    // "foo" names no grouping, so both lists must start out by step.
    defaults.set("measureGrouping", "foo");
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(1));
    auto first = list();
    auto second = list();
    EXPECT_EQ(first->grouping(), CallGrouping::step);

    // Id 2 is the third segment, "단계+엔진".
    QTest::mouseClick(first->segments()->button(2), Qt::LeftButton);
    EXPECT_EQ(first->grouping(), CallGrouping::stepEngine);
    // The second list was never clicked. It learns of the change through the shared defaults, and
    // this holds without a call to settle().
    EXPECT_EQ(second->grouping(), CallGrouping::stepEngine);
    EXPECT_EQ(second->segments()->checkedId(), 2);
    EXPECT_EQ(defaults.string("measureGrouping"), "stepEngine");
    // An engine's key joins its group and the engine's id, so the same engine under two steps has
    // two keys.
    EXPECT_NE(second->widgetFor("engine:step-0:ollama.a"), nullptr);
}

TEST_F(MeasureListTest, AHeaderFoldsItsGroupAndTheFoldOutlivesASwitch) {
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(1));
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "읽기", measureUsage(1));
    auto shown = list();
    // The call's id is needed because a row's key is "call:" followed by that id.
    const auto call = state->calls().get()[0];
    ASSERT_NE(shown->widgetFor("call:" + call.id), nullptr);

    auto* header = qobject_cast<QAbstractButton*>(shown->widgetFor("group:step-0"));
    ASSERT_NE(header, nullptr);
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(shown->folded(), std::set<std::string>{"step-0"});
    // A folded row has no widget at all; it is not merely hidden.
    EXPECT_EQ(shown->widgetFor("call:" + call.id), nullptr);
    // The header pointer from before the click is still in use, so folding must not replace the
    // header.
    EXPECT_EQ(apptest::symbolOf(header->findChild<QLabel*>("measure.chevron")), "chevron.right");

    // The fold is kept by group key, and "step-0" means the same group in both groupings. The
    // engine under the first step is therefore missing while the one under the second shows.
    shown->choose(CallGrouping::stepEngine);
    EXPECT_EQ(shown->widgetFor("engine:step-0:ollama.a"), nullptr);
    EXPECT_NE(shown->widgetFor("engine:step-1:ollama.a"), nullptr);
    EXPECT_EQ(apptest::symbolOf(shown->widgetFor("group:step-0")->findChild<QLabel*>("measure.chevron")),
              "chevron.right");

    // The header is looked up again because the change of grouping may have replaced the widgets.
    QTest::mouseClick(qobject_cast<QAbstractButton*>(shown->widgetFor("group:step-0")), Qt::LeftButton);
    EXPECT_TRUE(shown->folded().empty());
    EXPECT_NE(shown->widgetFor("engine:step-0:ollama.a"), nullptr);
}

TEST_F(MeasureListTest, EarlierAttemptsAreDimmedButPageLinesNever) {
    state->begin(1);
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "처음", measureUsage(1));
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "쪽", measureUsage(1), 1);
    recordCall(*state, CallOrigin::prep(), engine("a"), "준비", measureUsage(1));
    auto shown = list();
    // A copy in the order of recording: 0 is the plain call, 1 the page call and 2 the
    // preparation.
    const auto calls = state->calls().get();
    // An undimmed row has no effect attached, as opposed to one with full opacity.
    EXPECT_EQ(shown->widgetFor("call:" + calls[0].id)->graphicsEffect(), nullptr);

    // Beginning the step again dims what it logged before, with no new call.
    state->begin(1);
    // The state tells its observers through the main queue, so the row is not expected to change
    // before this.
    settle();
    auto* effect =
        qobject_cast<QGraphicsOpacityEffect*>(shown->widgetFor("call:" + calls[0].id)->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.45);
    EXPECT_EQ(shown->widgetFor("page:step-1:1")->graphicsEffect(), nullptr);
    // Preparation belongs to no step, so beginning a step again leaves it as it was.
    EXPECT_EQ(shown->widgetFor("call:" + calls[2].id)->graphicsEffect(), nullptr);

    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "다시", measureUsage(1));
    settle();
    // New calls go to the end of the log, so the fourth one recorded has index 3.
    auto* again = shown->widgetFor("call:" + state->calls().get()[3].id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(textOf(again, "measure.retry"), "다시 1");
    EXPECT_EQ(again->graphicsEffect(), nullptr);
}

TEST_F(MeasureListTest, AGrowingLogKeepsWhatIsShownAndTheOpenDisclosures) {
    dravik::MeasureGrouping::write(defaults, CallGrouping::stepEngine);
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(1));
    auto shown = list();
    QWidget* disclosure = shown->widgetFor("engine:step-0:ollama.a");
    ASSERT_NE(disclosure, nullptr);
    // Unlike group headers, engine disclosures start out closed.
    EXPECT_FALSE(disclosure->property("expanded").toBool());
    // Collapsed, its calls are not shown.
    EXPECT_EQ(shown->widgetFor("call:" + state->calls().get()[0].id), nullptr);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(disclosure), Qt::LeftButton);
    EXPECT_TRUE(disclosure->property("expanded").toBool());
    EXPECT_EQ(apptest::symbolOf(disclosure->findChild<QLabel*>("measure.chevron")), "chevron.down");
    // The pointers are kept so that the checks below can tell a reused widget from a new one with
    // the same content.
    QWidget* firstRow = shown->widgetFor("call:" + state->calls().get()[0].id);
    QWidget* header = shown->widgetFor("group:step-0");

    // One call lands in the open disclosure, the other brings in a step that had no header yet.
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "다시 듣기", measureUsage(2));
    recordCall(*state, CallOrigin::stepAt(2), engine("b"), "쓰기", measureUsage(3));
    settle();
    // The same widgets must still be in place. A rebuilt disclosure would be a different pointer
    // and would start out closed again.
    EXPECT_EQ(shown->widgetFor("engine:step-0:ollama.a"), disclosure);
    EXPECT_TRUE(disclosure->property("expanded").toBool());
    EXPECT_EQ(shown->widgetFor("call:" + state->calls().get()[0].id), firstRow);
    EXPECT_EQ(shown->widgetFor("group:step-0"), header);
    EXPECT_EQ(textOf(disclosure), "엔진 a  ×2 · 1.0초~2.0초");
    // Newest first under the disclosure.
    const auto pieces = column(*shown);
    auto at = std::find(pieces.begin(), pieces.end(), disclosure);
    ASSERT_LT(at + 2, pieces.end());
    EXPECT_EQ(textOf(*(at + 1)), "다시 듣기");
    EXPECT_EQ(textOf(*(at + 2)), "듣기");
}

TEST_F(MeasureListTest, EverySwitchOfTheFixedLogShowsWhatItsItemsSay) {
    // The state has to be replaced before list() is called, since the list is built on whatever
    // the fixture holds then.
    state = fixedLog();
    auto shown = list();
    // The order by time comes first and last, so the list must also find its way back to a
    // grouping it has already left.
    for (CallGrouping grouping : {CallGrouping::time, CallGrouping::engine, CallGrouping::stepEngine,
                                  CallGrouping::step, CallGrouping::time}) {
        shown->choose(grouping);
        // Every engine open, so that every item is shown.
        for (const auto& item : std::vector<dravik::MeasureItem>(shown->items())) {
            // The loop runs over a copy because opening a disclosure may change the list's own
            // items. Each engine is toggled once, which opens it as long as it was closed.
            if (item.kind == dravik::MeasureItem::Kind::engine) shown->toggleDisclosure(item.key);
        }
        const auto pieces = column(*shown);
        // One widget stands for each item, which lets the loop below pair them by index.
        ASSERT_EQ(pieces.size(), shown->items().size());
        for (size_t index = 0; index < pieces.size(); ++index) {
            const auto& item = shown->items()[index];
            EXPECT_EQ(pieces[index], shown->widgetFor(item.key)) << item.key;
            EXPECT_EQ(textOf(pieces[index]).toStdString(), item.text) << item.key;
            EXPECT_EQ(pieces[index]->graphicsEffect() != nullptr, item.dimmed) << item.key;
        }
    }
}
