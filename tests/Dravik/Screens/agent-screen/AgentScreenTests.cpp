#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/AgentLook.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Screens/AgentView.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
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
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    view.binding().flush();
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
    EXPECT_EQ(dravik::AgentLook::consoleHeader(""),
              "rarir 운영 콘솔 · 로컬 모델  · 데이터는 이 컴퓨터 안에만");
    EXPECT_EQ(dravik::AgentLook::consoleStep(stepOf("summary").call), "  ↳ summary {\"month\":\"2026-09\"}");
    EXPECT_EQ(dravik::AgentLook::consoleAnswer(" \n"), "  …");
    EXPECT_EQ(dravik::AgentLook::answerShape(turnOf("a", {}, " ", true)), AnswerShape::spinner);
    EXPECT_EQ(dravik::AgentLook::answerShape(turnOf("a", {}, "", false)), AnswerShape::ellipsis);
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
    EXPECT_EQ(skin->header()->text(), "rarir 운영 콘솔 · 로컬 모델  · 데이터는 이 컴퓨터 안에만");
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

} // namespace
