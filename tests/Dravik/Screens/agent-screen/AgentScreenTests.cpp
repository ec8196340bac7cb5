#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/AgentLook.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Screens/AgentView.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "common/TempDir.h"

namespace {

using dravik::AgentLook::AnswerShape;
using vel::AgentRun;
using vel::AgentTurn;

vel::AgentStep stepOf(const std::string& name, quarn::JSONValue result = quarn::JSONValue::Object{}) {
    return {"s-" + name, {name, quarn::JSONValue::object({{"month", "2026-09"}})}, std::move(result)};
}

AgentTurn turnOf(std::string id, std::vector<vel::AgentStep> steps, std::string answer, bool asking = false) {
    AgentTurn turn;
    turn.id = std::move(id);
    turn.question = "카드 매출 맞아?";
    turn.steps = std::move(steps);
    turn.answer = std::move(answer);
    turn.asking = asking;
    turn.done = !asking && !turn.answer.empty();
    if (turn.done) turn.seconds = 2.5;
    return turn;
}

// A run of the agent flow without a ledger (its steps fail at once and call no engine).
std::shared_ptr<AgentRun> agentRun(vel::AgentConfig::Skin skin) {
    ::setenv("DRAVIK_HOME", "/nonexistent/dravik-agent-screen", 1);
    vel::AgentConfig config;
    config.skin = skin;
    config.sampleSet = "dental-ledger";
    config.org = "rarir 치과";
    config.examples = {"카드 대사 9월", "장부 중복 8월"};
    vel::Scenario scenario = kittest::KitRun::scenario();
    scenario.flow = vel::FlowKind::agent;
    scenario.config = vel::FlowConfig(config);
    return std::make_shared<AgentRun>(scenario, config, vel::RunContext{});
}

void settle(dravik::AgentView& view) {
    for (int round = 0; round < 2; ++round) {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        view.binding().flush();
    }
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// The screen's share of the demo window at its two sizes (the side panel and the bars take the rest).
const std::vector<QSize> screenSizes{{1140, 640}, {980, 520}};

// Where `widget` lies in the visible part of `area`.
QRect inViewport(QScrollArea* area, QWidget* widget) {
    return QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
}

std::string longAnswer() {
    std::string text;
    for (int line = 0; line < 6; ++line)
        text +=
            "9월 카드 단말기 승인은 81604000원인데 장부의 카드 수납은 81304000원으로 300000원이 적습니다. ";
    return text;
}

// The visible widgets among `parent`'s direct children.
std::vector<QWidget*> visibleChildren(QWidget* parent) {
    std::vector<QWidget*> shown;
    for (QObject* child : parent->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisibleTo(parent))
            shown.push_back(widget);
    return shown;
}

void expectApart(const std::vector<QWidget*>& widgets, const std::string& what) {
    for (size_t first = 0; first < widgets.size(); ++first)
        for (size_t second = first + 1; second < widgets.size(); ++second)
            EXPECT_FALSE(widgets[first]->geometry().intersects(widgets[second]->geometry()))
                << what << " " << first << " and " << second;
}

TEST(AgentLook, ResultPreviewKeepsWholeClustersAndSixLines) {
    const std::string family = "👨‍👩‍👧";
    std::string text(599, 'a');
    text += family + std::string(1 << 20, 'b');
    const std::string preview = dravik::AgentLook::resultPreview(text);
    EXPECT_EQ(quarn::Unicode::graphemeCount(preview), 600u);
    EXPECT_EQ(preview.substr(preview.size() - family.size()), family);

    EXPECT_EQ(dravik::AgentLook::resultPreview("1\n2\n3\n4\n5\n6\n7\n8"), "1\n2\n3\n4\n5\n6");
    EXPECT_EQ(dravik::AgentLook::toolCallsTitle({stepOf("card_fees")}), "도구 호출 1회: card_fees");
    EXPECT_EQ(dravik::AgentLook::unverifiedText({"999만원", "12%"}), "도구 결과에 없는 숫자: 999만원, 12%");
    EXPECT_EQ(dravik::AgentLook::consoleHeader("Qwen3.5 9B"),
              "rarir 운영 콘솔 · 로컬 모델 Qwen3.5 9B · 데이터는 이 컴퓨터 안에만");
    // No model named is no "로컬 모델  ·" with nothing after it.
    EXPECT_EQ(dravik::AgentLook::consoleHeader(""), "rarir 운영 콘솔 · 데이터는 이 컴퓨터 안에만");
    EXPECT_EQ(dravik::AgentLook::consoleStep(stepOf("summary").call), "  ↳ summary {\"month\":\"2026-09\"}");
    EXPECT_EQ(dravik::AgentLook::consoleAnswer(" \n"), "  …");
    EXPECT_EQ(dravik::AgentLook::answerShape(turnOf("a", {}, " ", true)), AnswerShape::spinner);
    EXPECT_EQ(dravik::AgentLook::answerShape(turnOf("a", {}, "", false)), AnswerShape::ellipsis);
}

// A turn whose step failed says the failure where its answer would be; a turn with a notice of its own, one
// still asking and one answered say nothing there.
TEST(AgentLook, ATurnWhoseStepFailedSaysWhyInTheAnswersPlace) {
    const std::optional<std::string> failure = "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요";
    AgentTurn noticed = turnOf("n", {}, "");
    noticed.notice = "도구를 6번 불렀지만 답을 쓰지 못했어요";
    struct Case {
        AgentTurn turn;
        std::optional<std::string> failure;
        std::optional<std::string> said;
    };
    const Case cases[] = {
        {turnOf("a", {}, " \n", false), failure, failure},
        {turnOf("a", {}, "", false), std::nullopt, std::nullopt},
        {turnOf("a", {}, "", false), std::string(" "), std::nullopt},
        {turnOf("a", {}, "", true), failure, std::nullopt},
        {turnOf("a", {}, "9월 카드 수수료는 12만원", false), failure, std::nullopt},
        {noticed, failure, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.turn.answer);
        EXPECT_EQ(dravik::AgentLook::missingAnswer(each.turn, each.failure), each.said);
    }
}

TEST(AgentView, AnEmptyRunShowsTheHintsAndTheExamples) {
    kittest::application();
    auto run = agentRun(vel::AgentConfig::Skin::chat);
    dravik::AgentView view(run, Qt::blue);
    EXPECT_EQ(view.terminal(), nullptr);
    ASSERT_EQ(view.exampleButtons().size(), 2u);
    EXPECT_EQ(view.exampleButtons()[0]->text(), "카드 대사 9월");
    EXPECT_EQ(view.skillsPanel()->maximumWidth(), dravik::AgentView::skillsPanelWidth);
    EXPECT_EQ(view.questionField()->text(), "카드 대사 9월");
}

TEST(AgentView, TurnsShowTheirCallsAnswersWarningsAndSaveControls) {
    kittest::application();
    auto run = agentRun(vel::AgentConfig::Skin::chat);
    dravik::AgentView view(run, Qt::blue);
    AgentTurn answered = turnOf("a", {stepOf("card_fees")}, "BC카드는 2.1%예요");
    answered.unverified = {"999만원", "12%"};
    AgentTurn waiting = turnOf("b", {}, "", true);
    AgentTurn blank = turnOf("c", {stepOf("summary")}, "");
    run->turns.set({answered, waiting, blank});
    settle(view);

    auto* first = view.turnView("a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->toolCalls()->isHidden());
    EXPECT_EQ(first->toolCalls()->header()->text(), "도구 호출 1회: card_fees");
    EXPECT_EQ(first->answerLabel()->text(), "BC카드는 2.1%예요");
    EXPECT_FALSE(first->warning()->isHidden());
    EXPECT_FALSE(first->saveButton()->isHidden());
    EXPECT_TRUE(first->savedMark()->isHidden());
    EXPECT_EQ(first->timeLabel()->text(), "⏱ 2.5초");

    auto* second = view.turnView("b");
    EXPECT_TRUE(second->toolCalls()->isHidden());
    EXPECT_FALSE(second->spinner()->isHidden());
    EXPECT_TRUE(second->answerLabel()->isHidden());
    EXPECT_TRUE(second->warning()->isHidden());
    EXPECT_TRUE(second->saveButton()->isHidden());
    EXPECT_EQ(view.turnView("c")->answerLabel()->text(), "…");

    // Saved: the mark replaces the button.
    run->skills.set({vel::AgentSkill{"카드 대사", "", {stepOf("card_fees").call}, answered.question, "a"}});
    settle(view);
    EXPECT_TRUE(first->saveButton()->isHidden());
    EXPECT_FALSE(first->savedMark()->isHidden());

    // Busy: the buttons rest, the field stays editable.
    run->busy.set(1);
    settle(view);
    EXPECT_FALSE(view.sendButton()->isEnabled());
    EXPECT_FALSE(view.exampleButtons()[0]->isEnabled());
    EXPECT_TRUE(view.questionField()->isEnabled());
    EXPECT_EQ(run->ask("질문").isValid(), false);
}

TEST(AgentView, TheConsoleSkinWritesLinesAndClearsThePromptOnlyWhenTaken) {
    kittest::application();
    auto run = agentRun(vel::AgentConfig::Skin::terminal);
    dravik::AgentView view(run, Qt::red);
    ASSERT_TRUE(view.terminal());
    auto* skin = view.terminal();
    // Without an engine hub and before any call no model is named, and no empty place for one is left.
    EXPECT_EQ(skin->header()->text(), "rarir 운영 콘솔 · 데이터는 이 컴퓨터 안에만");
    EXPECT_EQ(dravik::TerminalSkin::green(), QColor::fromRgbF(0.35f, 0.95f, 0.5f, 1.0f));

    AgentTurn replayed = turnOf("a", {stepOf("summary")}, "");
    replayed.done = true;
    replayed.skill = "카드 대사";
    run->turns.set({replayed});
    settle(view);
    const QStringList lines = skin->lines();
    EXPECT_TRUE(lines.contains("rarir 치과> 카드 매출 맞아?")) << lines.join("|").toStdString();
    EXPECT_TRUE(lines.contains("  ⚡ 스킬 '카드 대사'"));
    EXPECT_TRUE(lines.contains("  ↳ summary {\"month\":\"2026-09\"}"));
    EXPECT_TRUE(lines.contains("  …"));
    EXPECT_FALSE(lines.contains("  [스킬로 저장]"));

    run->busy.set(1);
    skin->prompt()->setText("장부 중복 8월");
    QMetaObject::invokeMethod(skin->prompt(), "returnPressed");
    EXPECT_EQ(skin->prompt()->text(), "장부 중복 8월");
    run->busy.set(0);
    QMetaObject::invokeMethod(skin->prompt(), "returnPressed");
    EXPECT_TRUE(skin->prompt()->text().isEmpty());
    run->cancelAll();
}

// A question of only spaces goes nowhere: no turn, no bubble, the console keeps what was typed, and the
// send button stays off while the field is blank.
TEST(AgentView, ABlankQuestionIsRefused) {
    kittest::application();
    auto run = agentRun(vel::AgentConfig::Skin::terminal);
    EXPECT_FALSE(run->ask("   ").isValid());
    EXPECT_FALSE(run->ask("\n\t").isValid());
    EXPECT_TRUE(run->turns.get().empty());
    dravik::AgentView console(run, Qt::red);
    console.terminal()->prompt()->setText("   ");
    QMetaObject::invokeMethod(console.terminal()->prompt(), "returnPressed");
    settle(console);
    EXPECT_EQ(console.terminal()->prompt()->text(), "   ");
    EXPECT_TRUE(run->turns.get().empty());

    auto chatRun = agentRun(vel::AgentConfig::Skin::chat);
    dravik::AgentView chat(chatRun, Qt::blue);
    chatRun->question.set("  ");
    settle(chat);
    EXPECT_FALSE(chat.sendButton()->isEnabled());
    chatRun->question.set("카드 대사 9월");
    settle(chat);
    EXPECT_TRUE(chat.sendButton()->isEnabled());
}

// The console's lines change in place while a turn runs: a line that turns into another kind is gone from
// the screen at once, before any deferred deletion, so no two lines ever lie over each other; afterwards
// the view has followed down to the prompt.
TEST(AgentView, TheConsoleRebuildsWithoutOverlapAndFollowsToThePrompt) {
    kittest::application();
    for (const QSize& size : screenSizes) {
        auto run = agentRun(vel::AgentConfig::Skin::terminal);
        dravik::AgentView view(run, Qt::red);
        view.resize(size);
        view.show();
        auto* skin = view.terminal();
        AgentTurn first = turnOf("a", {stepOf("compare_card_sales"), stepOf("card_fees")}, longAnswer());
        run->turns.set({first, turnOf("b", {}, "", true)});
        settle(view);
        ASSERT_FALSE(skin->lineWidgets().empty());
        QWidget* lines = skin->lineWidgets().front()->parentWidget();
        QWidget* question = skin->lineWidgets().front();

        // The second turn's spinner becomes its calls, its answer and its timing, without the event loop.
        AgentTurn second = turnOf("b", {stepOf("compare_card_sales"), stepOf("card_fees")}, longAnswer());
        second.skill = "카드 대사";
        second.question = first.question;
        second.seconds = 0.5;
        run->turns.set({first, second});
        view.binding().schedule();
        view.binding().flush();
        EXPECT_EQ(skin->lineWidgets().front(), question) << "updated in place";
        std::vector<QWidget*> shown = visibleChildren(lines);
        EXPECT_LE(shown.size(), skin->lineWidgets().size());
        for (QWidget* widget : shown)
            EXPECT_NE(std::ranges::find(skin->lineWidgets(), widget), skin->lineWidgets().end())
                << "an old line still shows";

        settle(view);
        expectApart(visibleChildren(lines), "console lines");
        EXPECT_TRUE(skin->lines().last().startsWith("  ⏱ 처음")) << skin->lines().last().toStdString();
        // Followed: the timing line and the prompt are inside the visible part.
        QScrollArea* area = skin->scrollArea();
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
        EXPECT_TRUE(area->viewport()->rect().contains(inViewport(area, skin->prompt())));
        EXPECT_TRUE(area->viewport()->rect().contains(inViewport(area, skin->lineWidgets().back())));
        run->cancelAll();
    }
}

// The console's flat buttons give their text the room it needs (the screen check's measure).
TEST(AgentView, TheConsoleButtonsHaveRoomForTheirText) {
    kittest::application();
    for (const QSize& size : screenSizes) {
        auto run = agentRun(vel::AgentConfig::Skin::terminal);
        dravik::AgentView view(run, Qt::red);
        view.resize(size);
        view.show();
        run->turns.set({turnOf("a", {stepOf("card_fees")}, "BC카드는 2.1%예요")});
        settle(view);
        std::vector<QPushButton*> buttons = view.terminal()->exampleButtons();
        auto* save = qobject_cast<QPushButton*>(view.terminal()->lineWidgets().back());
        ASSERT_TRUE(save);
        EXPECT_EQ(save->text(), "  [스킬로 저장]");
        buttons.push_back(save);
        for (auto* button : buttons) {
            const QFontMetrics metrics(button->font());
            EXPECT_GE(button->width(), metrics.horizontalAdvance(button->text()) + 8)
                << button->text().toStdString();
            EXPECT_GE(button->height(), metrics.height()) << button->text().toStdString();
        }
    }
}

// When the skill's answer ends, the chat follows the newest turn to its end: the "처음 … → 스킬 …"
// comparison under it is in view at both sizes.
TEST(AgentView, TheChatFollowsTheNewestTurnToItsTiming) {
    kittest::application();
    for (const QSize& size : screenSizes) {
        auto run = agentRun(vel::AgentConfig::Skin::chat);
        dravik::AgentView view(run, Qt::blue);
        view.resize(size);
        view.show();
        AgentTurn first = turnOf("a", {stepOf("compare_card_sales"), stepOf("card_fees")}, longAnswer());
        run->turns.set({first});
        settle(view);
        AgentTurn second = turnOf("b", {}, "", true);
        second.question = first.question;
        run->turns.set({first, second});
        settle(view);
        second = turnOf("b", {stepOf("compare_card_sales"), stepOf("card_fees")}, longAnswer());
        second.question = first.question;
        second.skill = "카드 대사";
        second.seconds = 0.5;
        run->turns.set({first, second});
        settle(view);

        auto* newest = view.turnView("b");
        ASSERT_TRUE(newest);
        EXPECT_TRUE(newest->timeLabel()->text().startsWith("⏱ 처음"))
            << newest->timeLabel()->text().toStdString();
        QScrollArea* area = view.conversationScroll();
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(area->viewport()->rect().contains(inViewport(area, newest->timeLabel())))
            << size.width() << "x" << size.height();
    }
}

// A new saved skill replaces the cards at once (the old ones never show beside the new), the cards lie
// apart with their texts whole, and a long list scrolls inside the panel instead of leaving the window.
TEST(AgentView, SavedSkillCardsRebuildWithoutOverlapAndScroll) {
    kittest::application();
    for (const QSize& size : screenSizes) {
        auto run = agentRun(vel::AgentConfig::Skin::chat);
        dravik::AgentView view(run, Qt::blue);
        view.resize(size);
        view.show();
        auto skill = [](int index) {
            return vel::AgentSkill{
                "카드 매출 대사 " + std::to_string(index),
                "카드 단말기 승인과 장부의 카드 수납을 맞춰 보고 카드사 수수료를 확인하는 절차",
                {stepOf("compare_card_sales").call, stepOf("card_fees").call},
                "9월 카드 매출이 통장에 제대로 들어왔는지 확인해 줘",
                "t" + std::to_string(index)};
        };
        run->skills.set({skill(1)});
        settle(view);
        ASSERT_EQ(view.skillCards().size(), 1u);
        QWidget* page = view.skillCards().front()->parentWidget();

        std::vector<vel::AgentSkill> many;
        for (int index = 1; index <= 8; ++index)
            many.push_back(skill(index));
        run->skills.set(many);
        view.binding().schedule();
        view.binding().flush();
        const std::vector<QWidget*> current = view.skillCards();
        EXPECT_EQ(current.size(), 8u);
        for (QWidget* widget : visibleChildren(page))
            if (widget->objectName() == "agentRounded")
                EXPECT_NE(std::ranges::find(current, widget), current.end()) << "an old card still shows";

        settle(view);
        expectApart(visibleChildren(page), "skill panel");
        for (QWidget* card : view.skillCards()) {
            for (auto* label : card->findChildren<QLabel*>())
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString();
        }
        auto* panelScroll = view.skillsPanel()->findChild<QScrollArea*>();
        ASSERT_TRUE(panelScroll);
        EXPECT_GT(panelScroll->verticalScrollBar()->maximum(), 0);
        EXPECT_LE(view.skillCards().back()->geometry().bottom(), page->height());
    }
}

// A question left without an answer after six tool calls says so with the turn, in both skins, so the
// notice stays readable whatever becomes of the run's message.
// After the step that asked failed, the newest turn's answer place says why, in the chat and on the
// console, and no bubble goes on typing.
TEST(AgentView, TheFailureOfTheAskingStepStandsWhereTheAnswerWouldBe) {
    kittest::application();
    const std::string reason = "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요";
    for (auto skin : {vel::AgentConfig::Skin::chat, vel::AgentConfig::Skin::terminal}) {
        auto run = agentRun(skin);
        dravik::AgentView view(run, Qt::blue);
        run->turns.set({turnOf("a", {stepOf("summary")}, " ", false)});
        run->state().begin(0);
        run->state().fail(0, quarn::QuarnError(reason));
        settle(view);
        if (skin == vel::AgentConfig::Skin::chat) {
            auto* turn = view.turnView("a");
            ASSERT_TRUE(turn);
            EXPECT_EQ(turn->answerLabel()->text().toStdString(), reason);
            EXPECT_TRUE(turn->warning()->isHidden());
        } else {
            const QStringList lines = view.terminal()->lines();
            EXPECT_TRUE(lines.contains(QString::fromStdString("  ✗ " + reason)))
                << lines.join("|").toStdString();
            EXPECT_FALSE(lines.contains("  …")) << lines.join("|").toStdString();
        }
    }
}

TEST(AgentView, ATurnLeftWithoutAnAnswerShowsWhy) {
    kittest::application();
    const std::string notice = "도구를 6번 불렀지만 답을 쓰지 못했어요 — 다시 물어보세요";
    AgentTurn stuck = turnOf("a", {}, "");
    for (int call = 0; call < 6; ++call)
        stuck.steps.push_back(stepOf("summary"));
    stuck.notice = notice;

    auto chatRun = agentRun(vel::AgentConfig::Skin::chat);
    dravik::AgentView chat(chatRun, Qt::blue);
    chatRun->turns.set({stuck});
    chatRun->state().setMessage(std::nullopt);
    settle(chat);
    auto* turn = chat.turnView("a");
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->answerLabel()->text(), "…");
    EXPECT_FALSE(turn->warning()->isHidden());
    EXPECT_EQ(turn->warning()->text(), QString::fromStdString(notice));
    EXPECT_TRUE(turn->saveButton()->isHidden());

    auto consoleRun = agentRun(vel::AgentConfig::Skin::terminal);
    dravik::AgentView console(consoleRun, Qt::red);
    consoleRun->turns.set({stuck});
    settle(console);
    const QStringList lines = console.terminal()->lines();
    EXPECT_TRUE(lines.contains(QString::fromStdString("  ✗ " + notice))) << lines.join("|").toStdString();
}

} // namespace
