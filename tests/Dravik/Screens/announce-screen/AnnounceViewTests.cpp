/*
 * Exercises the announce screen by driving an AnnounceView and the AnnounceRun it is bound to,
 * then reading the widgets back. Test and view share one run: clicks and typing pass through the
 * view into the run, and the run's changes return through the view's binding, which is why the
 * tests settle before reading what such a change put on screen. One config puts the screen in
 * broadcast mode, where a text is turned into a reading, and the other in messenger mode, with
 * rooms and a chat. The wording and rules in AnnounceLook are checked without a view.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/AnnounceLook.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/AnnounceView.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "common/FakeEngine.h"
#include "common/TempDir.h"

namespace {

using dravik::AnnounceView;
using vel::AnnounceConfig;
using vel::AnnounceRun;
namespace Look = dravik::AnnounceLook;

// The first preset has no Latin letter and the second has one word of them, Tran, so the two cover
// the screen without and with a remake button.
AnnounceConfig broadcastConfig() {
    AnnounceConfig config;
    config.mode = AnnounceConfig::Mode::broadcast;
    config.org = "치과";
    config.presets = {{"점심", "잠시 안내 말씀드립니다."}, {"호출", "Tran 님, 2번 진료실로 오세요."}};
    return config;
}

// The list keeps this room order, so item 1 is room1 and item 2 is room2. The caller is desk,
// which is also the room shown at the start; that is why the quick calls begin disabled.
AnnounceConfig messengerConfig() {
    AnnounceConfig config;
    config.mode = AnnounceConfig::Mode::messenger;
    config.org = "치과";
    config.rooms = std::vector<AnnounceConfig::Room>{
        {"desk", "접수", "person.3"}, {"room1", "1진료실", "house"}, {"room2", "2진료실", "house"}};
    config.caller = "desk";
    config.autoCallRoom = "room1";
    config.quickCalls = std::vector<std::string>{"다음 환자분 오셨어요", "엑스레이 준비됐어요"};
    return config;
}

// Step positions matter to the tests: the messenger is opened by running step 0, and the reading
// is awaited as step 1. The same config goes into the scenario and to the run, so the two agree.
std::shared_ptr<AnnounceRun> runOf(const AnnounceConfig& config) {
    vel::Scenario scenario;
    scenario.id = "t.announce";
    scenario.flow = vel::FlowKind::announce;
    scenario.steps = {{"방송 문구", ""}, {"읽기 좋게", ""}, {"방송", ""}};
    scenario.config = config;
    vel::RunContext context;
    context.pace = vel::Pace::fast;
    return std::make_shared<AnnounceRun>(scenario, config, context);
}

// Waits in two stages: first until the binding has nothing pending, then five turns of the event
// loop, so that events posted while handling one turn are delivered in the next. The result of the
// wait is dropped, so a change that did not arrive shows in the expectations after the call.
void settle(AnnounceView& view) {
    apptest::spinUntil([&] { return !view.binding().isPending(); });
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

class AnnounceViewTest : public ::testing::Test {
  protected:
    // The application has to exist before a test builds its first widget. Pointing DRAVIK_HOME at
    // the temporary folder keeps each test's home apart from the user's own.
    void SetUp() override {
        kittest::application();
        ::setenv("DRAVIK_HOME", folder.path().c_str(), 1);
    }
    // Environment variables outlive the fixture, so without this later tests in the process would
    // inherit the path of a folder that belonged to this one.
    void TearDown() override { ::unsetenv("DRAVIK_HOME"); }

    // Built before SetUp and destroyed after TearDown, so the path in DRAVIK_HOME belongs to a
    // live object for the whole test.
    quarntest::TempDir folder;
};

TEST(AnnounceLook, TitlesHintsAndMessages) {
    // These four cases fix the precedence: a hand edit wins over the engine's name, the name wins
    // over the general word AI, and a reading that was not altered gets the bare title.
    EXPECT_EQ(Look::readingTitle(false, true, std::string("로컬 모델")),
              "읽을 문장 (로컬 모델가 발음을 바꿈)");
    EXPECT_EQ(Look::readingTitle(false, true, std::nullopt), "읽을 문장 (AI가 발음을 바꿈)");
    EXPECT_EQ(Look::readingTitle(true, true, std::string("로컬 모델")), "읽을 문장 (직접 고침)");
    EXPECT_EQ(Look::readingTitle(false, false, std::nullopt), "읽을 문장");
    EXPECT_EQ(Look::remakeHelp("큰 모델"), "같은 문구로 큰 모델에 다시 물어요 — 다른 답이 나올 수 있어요");
    EXPECT_EQ(Look::soundLook(true), (Look::SoundLook{"speaker.wave.3.fill", "방송 중…", true}));
    EXPECT_FALSE(Look::soundLook(false).animated);
    EXPECT_EQ(Look::callerHint("접수"),
              "왼쪽에서 접수 말고 다른 방을 고르면 그 방을 음성으로 부를 수 있어요");
    EXPECT_FALSE(Look::messageToSend(" \n"));
    // Blankness decides whether a message is sent, but the text itself is not trimmed: the spaces
    // around the word survive.
    EXPECT_EQ(Look::messageToSend(" 네 "), " 네 ");
    // The second field is the room. Filtering for room a drops the line of room b and keeps the
    // order, so the third message becomes index 1.
    const std::vector<vel::ChatLine> chat{{"1", "a", "접수", "하나", "09:00", false},
                                          {"2", "b", "접수", "둘", "09:01", false},
                                          {"3", "a", "접수", "셋", "09:02", true}};
    const auto lines = Look::linesOf(chat, "a");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "셋");
}

TEST_F(AnnounceViewTest, EverySymbolOfTheScreenIsDrawn) {
    for (const std::string_view name :
         {Look::makeSymbol, Look::broadcastSymbol, Look::readingSymbol, Look::remakeSymbol,
          Look::noticeSymbol, Look::leftoverSymbol, Look::startSymbol, Look::quickCallSymbol,
          Look::spokenSymbol, Look::callerHintSymbol, Look::privacySymbol, std::string_view("speaker.wave.1"),
          std::string_view("speaker.wave.1.fill"), std::string_view("speaker.wave.2.fill"),
          std::string_view("speaker.wave.3.fill")})
        EXPECT_NE(dravik::SymbolIcon::source(name), dravik::SymbolIcon::Source::fallback) << name;
}

TEST_F(AnnounceViewTest, TheReadingPanelFollowsTheStepAndTheText) {
    auto run = runOf(broadcastConfig());
    AnnounceView view(run, Qt::darkCyan);
    ASSERT_EQ(view.presetButtons().size(), 2u);
    EXPECT_EQ(view.field()->text(), "잠시 안내 말씀드립니다.");
    EXPECT_TRUE(view.makeButton()->isEnabled());
    EXPECT_FALSE(view.broadcastButton()->isEnabled());
    // The view is not shown in this test, so isVisible would be false for all its children.
    // isHidden reports a widget's own hidden state and works without a window.
    EXPECT_TRUE(view.readingPanel()->isHidden());
    EXPECT_EQ(view.speakerSymbol(), "speaker.wave.1");
    EXPECT_TRUE(view.chimeSwitch()->isEnabled());

    run->makeReading();
    settle(view);
    EXPECT_FALSE(view.readingPanel()->isHidden());
    EXPECT_TRUE(view.broadcastButton()->isEnabled());
    // A reading that matches the text leaves nothing to make, so the two buttons swap: broadcast
    // opens and make closes until the text changes again.
    EXPECT_FALSE(view.makeButton()->isEnabled());
    EXPECT_EQ(view.readingTitle()->text(), "읽을 문장");
    EXPECT_EQ(view.editor()->text(), "잠시 안내 말씀드립니다.");
    EXPECT_TRUE(view.remakeButton()->isHidden()) << "no Latin letter, no remake";

    // One changed character is enough to drop the reading, so an announcement cannot go out with a
    // reading made from the earlier wording.
    view.field()->setText("잠시 안내 말씀드립니다!");
    settle(view);
    EXPECT_EQ(run->text().get(), "잠시 안내 말씀드립니다!");
    EXPECT_TRUE(view.readingPanel()->isHidden());
    EXPECT_FALSE(view.broadcastButton()->isEnabled());
    EXPECT_TRUE(view.makeButton()->isEnabled());

    // Hand edits go to the run, never to the reading directly.
    run->makeReading();
    settle(view);
    view.editor()->setText("잠시 안내 드립니다");
    settle(view);
    EXPECT_EQ(run->spoken().get(), "잠시 안내 드립니다");
    EXPECT_EQ(view.readingTitle()->text(), "읽을 문장 (직접 고침)");
    // Emptying the reading by hand is not the same as having none: a notice appears, and
    // broadcasting is blocked because there is nothing to speak.
    view.editor()->setText("");
    settle(view);
    EXPECT_FALSE(view.readingNotice()->isHidden());
    // Written by hand or made again by the bar's button.
    EXPECT_EQ(view.readingNotice()->text(),
              "읽을 문장이 비었어요 — 아래 칸에 직접 쓰세요. [다시: 읽기 좋게]를 누르면 다시 만듭니다");
    EXPECT_FALSE(view.broadcastButton()->isEnabled());

    view.chimeSwitch()->setChecked(true);
    EXPECT_TRUE(run->hourlyChime().get());
    view.chimeSwitch()->setChecked(false);
    EXPECT_FALSE(run->hourlyChime().get());
    run->stop();
}

TEST_F(AnnounceViewTest, AReadingByAnEngineIsTitledWithItsNameAndOffersARemake) {
    auto run = runOf(broadcastConfig());
    // The fake engine is scripted with a single answer, enough for the one reading this test asks
    // for.
    auto reader = std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{
        quarntest::FakeEngine::answer({"쩐 님, 2번 진료실로 오세요."})});
    reader->engineLabel.title = "로컬 모델";
    run->setReader(reader);
    AnnounceView view(run, Qt::darkCyan);
    // Clicking the preset both fills in its text and starts the reading; nothing else here asks
    // for one.
    view.presetButtons()[1]->click();
    // Waits for both conditions, since the step being done does not by itself say that the run has
    // come to rest.
    apptest::spinUntil([&] { return run->state().statusOf(1).isDone() && !run->state().isRunning(); });
    settle(view);
    EXPECT_EQ(view.readingTitle()->text(), "읽을 문장 (로컬 모델가 발음을 바꿈)");
    EXPECT_EQ(view.editor()->text(), "쩐 님, 2번 진료실로 오세요.");
    EXPECT_FALSE(view.remakeButton()->isHidden());
    EXPECT_TRUE(view.remakeButton()->isEnabled());
    EXPECT_EQ(view.remakeButton()->toolTip(),
              "같은 문구로 로컬 모델에 다시 물어요 — 다른 답이 나올 수 있어요");
    EXPECT_TRUE(view.leftoverNotice()->isHidden());
}

TEST_F(AnnounceViewTest, TheMessengerKeepsARoomAndFiltersTheChat) {
    auto run = runOf(messengerConfig());
    AnnounceView view(run, Qt::darkCyan);
    ASSERT_EQ(view.roomList()->count(), 3);
    EXPECT_EQ(view.roomList()->width(), 220);
    EXPECT_FALSE(view.startHint()->isHidden());
    EXPECT_EQ(view.startHint()->text(), "[시작]을 누르면 원내 메신저가 열립니다");
    ASSERT_EQ(view.quickCalls().size(), 2u);
    EXPECT_FALSE(view.quickCalls()[0]->isEnabled()) << "the caller's own room cannot be called";
    EXPECT_FALSE(view.callerHint()->isHidden());
    EXPECT_EQ(view.callerHint()->text(),
              "왼쪽에서 접수 말고 다른 방을 고르면 그 방을 음성으로 부를 수 있어요");

    // Opening the messenger fills the chat with two lines, one for desk and one for room1. The
    // view lists just the line of the chosen room.
    run->run(0);
    settle(view);
    EXPECT_TRUE(view.startHint()->isHidden());
    EXPECT_EQ(view.shownLines(), QStringList{"오늘 오전 예약 11명, 신환 2명입니다."});

    view.roomList()->item(2)->setSelected(true);
    settle(view);
    EXPECT_EQ(run->room().get(), "room2");
    EXPECT_TRUE(view.shownLines().isEmpty());
    EXPECT_TRUE(view.quickCalls()[0]->isEnabled());
    EXPECT_TRUE(view.callerHint()->isHidden());

    // An empty selection must not reach the run as an empty room; the view selects the run's room
    // again instead.
    view.roomList()->clearSelection();
    settle(view);
    EXPECT_EQ(run->room().get(), "room2") << "the room stays chosen";
    EXPECT_TRUE(view.roomList()->item(2)->isSelected());

    view.composer()->setText("소독 끝났어요");
    view.sendButton()->click();
    EXPECT_TRUE(view.composer()->text().isEmpty()) << "cleared before the run appends";
    // The message is appended on a worker; the screen hears of it through the main queue afterwards.
    apptest::spinUntil([&] { return view.shownLines() == QStringList{"소독 끝났어요"}; });
    settle(view);
    // Two opening lines and the one just sent make three. The chat holds the lines of all rooms,
    // while shownLines has the single line of room2.
    EXPECT_EQ(run->chat().get().size(), 3u);
    EXPECT_EQ(view.shownLines(), QStringList{"소독 끝났어요"});
    view.composer()->setText("   ");
    // Calls the handler instead of clicking, so a disabled button cannot be what stops the blank
    // message.
    view.sendMessage();
    settle(view);
    EXPECT_EQ(run->chat().get().size(), 3u) << "a blank message is not sent";

    view.roomList()->item(1)->setSelected(true);
    settle(view);
    EXPECT_EQ(view.shownLines(), QStringList{"임플란트 2차 끝났어요. 다음 환자 준비 부탁해요."});
}

TEST_F(AnnounceViewTest, WithoutRoomsNothingCanBeCalled) {
    auto config = messengerConfig();
    // Rooms and caller are optional and both are cleared. The run's room is then the empty string,
    // and the quick calls are still built but stay disabled.
    config.rooms.reset();
    config.caller.reset();
    auto run = runOf(config);
    AnnounceView view(run, Qt::darkCyan);
    EXPECT_EQ(view.roomList()->count(), 0);
    EXPECT_EQ(run->room().get(), "");
    EXPECT_FALSE(view.quickCalls()[0]->isEnabled());
    EXPECT_FALSE(view.callerHint()->isHidden());
    EXPECT_EQ(view.callerHint()->text(), "왼쪽에서  말고 다른 방을 고르면 그 방을 음성으로 부를 수 있어요");
}

} // namespace

TEST_F(AnnounceViewTest, ALongPresetShowsWholeFromItsStartAndReturnMakesTheReading) {
    auto config = broadcastConfig();
    const QString longText =
        "Nguyen Thi Lan 님, 3번 진료실로 들어오세요. 들어오시기 전에 X-ray 사진을 먼저 찍겠습니다.";
    config.presets.push_back({"외국인 환자 호출", longText.toStdString()});
    // The screen's width beside the sidebar in the two window sizes the demo is shown at.
    for (const int width : {900, 1100}) {
        SCOPED_TRACE(width);
        auto run = runOf(config);
        AnnounceView view(run, Qt::darkCyan);
        view.resize(width, 700);
        view.show();
        settle(view);
        ASSERT_EQ(view.presetButtons().size(), 3u);
        // Set by the run on a shown screen (the scenario's first step), then by the preset.
        run->setText(longText.toStdString());
        settle(view);
        // Height must cover the wrapped lines, and a scroll range of zero shows that none of them
        // is pushed out of sight.
        EXPECT_GE(view.field()->height(),
                  view.field()->visibleLines() * QFontMetrics(view.field()->font()).lineSpacing());
        EXPECT_EQ(view.field()->verticalScrollBar()->maximum(), 0);
        // Shrinks the field back to one line, so the preset click below has to make it grow again.
        run->setText("잠시 안내 말씀드립니다.");
        settle(view);
        EXPECT_EQ(view.field()->visibleLines(), 1);
        view.presetButtons()[2]->click();
        settle(view);
        auto* field = view.field();
        EXPECT_EQ(field->text(), longText);
        // Every line of the text is inside the field, read from the first word.
        EXPECT_GE(field->visibleLines(), 2);
        EXPECT_EQ(field->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(field->verticalScrollBar()->value(), 0);
        EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0);
        const QFontMetrics metrics(field->font());
        EXPECT_GE(field->viewport()->height(), field->visibleLines() * metrics.lineSpacing());
        // The character under the top left corner is the first of the text, so the field has not
        // scrolled towards its end.
        EXPECT_EQ(field->cursorForPosition(QPoint(4, 4)).position(), 0);
    }
    // The text set before the screen is first shown, as when a scenario opens on its preset.
    for (const int width : {900, 1100}) {
        SCOPED_TRACE(width);
        auto run = runOf(config);
        AnnounceView view(run, Qt::darkCyan);
        // The wrapping depends on a width the view gets only afterwards, so the height worked out
        // here has to be corrected by the resize and the show.
        run->setText(longText.toStdString());
        settle(view);
        view.resize(width, 700);
        view.show();
        settle(view);
        auto* field = view.field();
        const QFontMetrics metrics(field->font());
        EXPECT_EQ(field->visibleLines(), 2);
        EXPECT_GE(field->viewport()->height(), 2 * metrics.lineSpacing());
        // Together with the line above this bounds the height from both sides: room for two lines,
        // but not for a spare third.
        EXPECT_LT(field->viewport()->height(), 3 * metrics.lineSpacing());
        EXPECT_EQ(field->verticalScrollBar()->maximum(), 0);
    }
    // Typing goes to the run; Return makes the reading rather than breaking the line.
    auto run = runOf(broadcastConfig());
    AnnounceView view(run, Qt::darkCyan);
    view.resize(1000, 700);
    view.show();
    settle(view);
    view.field()->setFocus();
    // The field opens on the first preset; selecting it all lets the typed word replace it instead
    // of joining it.
    view.field()->selectAll();
    QTest::keyClicks(view.field(), "Lunch");
    settle(view);
    EXPECT_EQ(run->text().get(), "Lunch");
    QTest::keyClick(view.field(), Qt::Key_Return);
    ASSERT_TRUE(apptest::spinUntil([&] { return run->showsReading(); }));
    EXPECT_EQ(run->text().get(), "Lunch");
    EXPECT_EQ(view.field()->text(), "Lunch") << "Return breaks no line";
}
