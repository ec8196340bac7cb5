/*
 * Checks a consultation screen at two levels: the pure look functions with plain values, then the
 * real widget over a real conversation run. In the fixture, a fake Ollama server answers the
 * writing step, scripted listeners supply the heard text, and the run's state reaches the view
 * through its binding. The order matters: the server script must stand before a run is made,
 * because the run's hub takes the server's address then. The screen is built over that run, and
 * its widgets are read after the event loop has turned and the binding is flushed.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <memory>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/ConversationLook.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/MicBar.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/PlaybackBar.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/ConversationView.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/flow-consult/ConversationTestSupport.h"
#include "VelCore/Run/RunState.h"
#include "common/TempDir.h"

namespace dravik {
namespace {

namespace look = ConversationLook;
using vel::StepStatus;

// Needs no application, run or server: the look functions take statuses, recordings and flags and
// return values, so each rule of the screen is checked here without building a widget.
TEST(ConversationLook, SwitchLockBarRowAndBubbles) {
    const std::vector<StepStatus> waiting(4);
    EXPECT_FALSE(look::micSwitchLocked(waiting));
    // An empty status list must give an answer too: with no first step to look at, the switch
    // stays open.
    EXPECT_FALSE(look::micSwitchLocked({}));
    // Only the first status differs from waiting in each round, so the lock is shown to hang on
    // that step having left waiting. A failed start locks the switch just as a running or finished
    // one does.
    for (const auto& first : {StepStatus::running(), StepStatus::done(), StepStatus::failed("x")}) {
        auto statuses = waiting;
        statuses[0] = first;
        EXPECT_TRUE(look::micSwitchLocked(statuses));
    }

    // One row of the table: whether the microphone is chosen, the status of the second step, the
    // length handed to barRow, and the bar expected from the three.
    struct Case {
        bool mic;
        StepStatus second;
        double duration;
        look::BarRow row;
    };
    // The microphone bar needs both the switch and a running second step. Playback appears in the
    // rows with a length: {mic, done, 3} gives playback once dictation is over, and {no mic,
    // running, 3} gives it while the recording is still being heard. With length 0 and no running
    // microphone, neither bar shows.
    for (const Case& c : std::vector<Case>{{true, StepStatus::running(), 0, look::BarRow::mic},
                                           {true, StepStatus::done(), 3, look::BarRow::playback},
                                           {true, StepStatus::failed("x"), 0, look::BarRow::none},
                                           {false, StepStatus::running(), 3, look::BarRow::playback},
                                           {false, StepStatus::waiting(), 0, look::BarRow::none}}) {
        auto statuses = waiting;
        statuses[1] = c.second;
        EXPECT_EQ(look::barRow(c.mic, statuses, c.duration), c.row) << c.mic << " " << c.duration;
    }
    // A scenario of one step never shows the microphone bar.
    EXPECT_EQ(look::barRow(true, {StepStatus::running()}, 0), look::BarRow::none);

    vel::SampleRecording stereo;
    stereo.script.layout = vel::AudioScript::Layout::stereo;
    stereo.script.leftLabel = "원장";
    stereo.script.rightLabel = "환자";
    // The mono copy still carries both labels, so the expectation below proves that the layout
    // decides the number of speakers, not the presence of a right label.
    auto mono = stereo;
    mono.script.layout = vel::AudioScript::Layout::mono;
    // With the microphone on, the recording's own labels are ignored: one channel, one name. The
    // flag after the names is true in the two cases with a single speaker and false for the stereo
    // pair.
    EXPECT_EQ(look::bubbles(true, stereo), (look::Bubbles{{{0, "마이크"}}, true}));
    EXPECT_EQ(look::bubbles(false, stereo), (look::Bubbles{{{0, "원장"}, {1, "환자"}}, false}));
    EXPECT_EQ(look::bubbles(false, mono), (look::Bubbles{{{0, "원장"}}, true}));
    // No recording selected gives the default value, with no speakers, rather than an error.
    EXPECT_EQ(look::bubbles(false, std::nullopt), look::Bubbles{});

    EXPECT_EQ(look::startHint(true, "[다음: 받아쓰기]를").symbol, "mic");
    EXPECT_EQ(look::startHint(false, "[다음: 받아쓰기]를").text, "[시작] → [다음: 받아쓰기]를 누르면 녹음을 들으며 받아씁니다");
    // Once the start was pressed only the bar's button is named, and none while the recording is heard.
    EXPECT_EQ(look::listenHint(false, "[다음: 받아쓰기]를").text,
              "[다음: 받아쓰기]를 누르면 녹음을 들으며 받아씁니다");
    EXPECT_EQ(look::listenHint(true, "[다음: 받아쓰기]를").text,
              "[다음: 받아쓰기]를 누르면 마이크로 받아씁니다");
    EXPECT_EQ(look::listenHint(false, "[다음: 받아쓰기]를", true).text, "녹음을 들으며 받아쓰는 중…");
    EXPECT_EQ(look::listenHint(true, "[다음: 받아쓰기]를", true).symbol, "mic");
    EXPECT_EQ(look::pdfHeaderTitle("상담 기록"), "저장한 상담 기록 PDF");
    EXPECT_EQ(look::writerName(std::nullopt), "AI");
    quarn::EngineLabel writer;
    writer.title = "Qwen3 8B";
    EXPECT_EQ(look::writerName(writer), "Qwen3 8B");

    quarn::LiveTranscript heard;
    EXPECT_TRUE(look::showsStartHint(heard));
    // A single applied update, here one syllable, is enough to take the hint away.
    heard.apply(quarn::TranscriptUpdate{0, "어", 0, 1, false});
    EXPECT_FALSE(look::showsStartHint(heard));

    // Symbols travel as plain strings, so the compiler cannot catch a name that the icon set does
    // not know; a new symbol used by the look functions belongs in this list.
    for (const char* symbol : {"waveform", "mic.fill", "mic", "waveform.and.mic", "doc.text", "doc.richtext"})
        EXPECT_TRUE(SymbolIcon::isKnown(symbol)) << symbol;
}

// Gives each test its own home folder, catalog, server and note. The helpers build on each other:
// serve, then make, then show, then steps.
class ConversationViewTest : public ::testing::Test {
  protected:
    // The screens must be registered before show asks the registry for one. The catalog's path
    // does not exist, so tests add the recordings they need themselves, and the single model
    // listed is the one that the plan in make names.
    void SetUp() override {
        kittest::application();
        registerFlowScreens();
        ::setenv("DRAVIK_HOME", folder.path().c_str(), 1);
        ::setenv("VEL_MUTE", "1", 1);
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama("m:1", "m:1", "family", 1'000'000, "license",
                                                           std::nullopt, false, false, false)};
        serve(nlohmann::json::array({consulttest::answer(note)}));
    }
    // Releases the server first, so that an answer still held back does not outlive the test. The
    // home variable is cleared while the folder it names still exists, since members are destroyed
    // after this.
    void TearDown() override {
        if (server) server->release();
        ::unsetenv("VEL_MUTE");
        ::unsetenv("DRAVIK_HOME");
    }

    // Replaces the server, and with it the address. Call it before make: a run made earlier keeps
    // the client of the previous server. The plans are the scripted chat answers, so a test that
    // writes the note twice passes two.
    void serve(nlohmann::json plans) {
        nlohmann::json script = fakeollama::FakeOllama::withModels({"m:1"});
        script["chat"] = std::move(plans);
        script["stream"] = {{"chunk", 8}, {"seconds", 0}};
        server = std::make_unique<fakeollama::FakeOllama>(std::move(script));
    }

    // An empty list of recordings leaves the microphone as the only source, which the microphone
    // tests use; liveMic false removes the switch from the screen.
    std::shared_ptr<vel::ConversationRun> make(std::vector<std::string> recordings = {"consult-a"},
                                               bool liveMic = true) {
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "m:1";
        plan.embed = "embed:1";
        plan.context = 8192;
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                    false, true);
        auto config = consulttest::config(std::move(recordings), "상담 기록");
        config.liveMic = liveMic;
        return std::make_shared<vel::ConversationRun>(
            consulttest::scenario(), config,
            vel::RunContext{.catalog = catalog, .hub = hub, .pace = vel::Pace::fast},
            consulttest::listening([](int channel) {
                // Channel 0 speaks the first line and any other channel the second, so a test can
                // tell from a row's text which channel it came from.
                return std::vector<std::string>{channel == 0 ? "어디가 불편하세요?" : "어금니가 시려요."};
            }));
    }

    // Goes through the registry instead of constructing the view, so the link from run type to
    // screen is tested as well. The returned pointer owns the widget. It is shown at once because
    // isVisible is false for children of a hidden window.
    std::unique_ptr<ConversationView> show(const std::shared_ptr<vel::ConversationRun>& run) {
        auto* view = dynamic_cast<ConversationView*>(ScreenRegistry::shared().make(run, Qt::blue));
        EXPECT_TRUE(view) << "the consultation run's screen";
        view->resize(1400, 900);
        view->show();
        return std::unique_ptr<ConversationView>(view);
    }

    // Handling one event can post another, hence several turns; the flush then applies what the
    // binding still holds, so that expectations read the widgets in their final state.
    static void settle(ConversationView& view) {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        view.binding().flush();
    }

    // Runs the steps in a task while the event loop turns, as the demo window does.
    static void steps(const std::shared_ptr<vel::ConversationRun>& run, ConversationView& view, int first,
                      int last) {
        // The steps run one after another inside one task, from first to last inclusive, while
        // this thread keeps turning the event loop. Passing the same number twice runs that single
        // step.
        auto task = quarn::Task<void>::run([run, first, last] {
            for (int step = first; step <= last; ++step)
                run->run(step);
        });
        // A fatal assertion returns from this helper only, not from the calling test, so callers
        // check the step's status themselves where it matters.
        ASSERT_TRUE(apptest::spinUntil([&] { return task.isReady(); }, std::chrono::seconds(60)));
        settle(view);
    }

    quarntest::TempDir folder;
    std::shared_ptr<vel::Catalog> catalog;
    std::unique_ptr<fakeollama::FakeOllama> server;
    // Mixes text, a nested list, a flag and a number, so the cards are built from more than plain
    // strings.
    nlohmann::json note = {
        {"complaint", "어금니 시림"},  {"cost", "80만원"}, {"items", {{{"what", "검사"}, {"won", "2만원"}}}},
        {"cautions", {"찬물 피하기"}}, {"insured", true},  {"visits", 3}};
};

TEST_F(ConversationViewTest, HeaderFollowsTheRecordings) {
    consulttest::addRecording(*catalog, "consult-a", "임플란트 상담");
    consulttest::addRecording(*catalog, "consult-b", "스케일링 상담");

    auto two = make({"consult-a", "consult-b"});
    auto view = show(two);
    ASSERT_TRUE(view->recordingPicker());
    EXPECT_FALSE(view->recordingTitle());
    EXPECT_EQ(view->recordingPicker()->count(), 2);
    EXPECT_EQ(view->recordingPicker()->itemText(1), "스케일링 상담");
    // Emits the signal by hand, since Qt sends activated for a user's choice and not for an index
    // set from code.
    view->recordingPicker()->activated(1);
    EXPECT_EQ(two->selected().get(), 1);

    // Two names are configured but the catalog knows only one, so a title stands where the picker
    // would have only one entry to offer.
    auto one = make({"consult-a", "missing"});
    view = show(one);
    EXPECT_FALSE(view->recordingPicker());
    ASSERT_TRUE(view->recordingTitle());
    EXPECT_TRUE(view->recordingTitle()->isVisible());
    EXPECT_EQ(view->recordingTitle()->text(), "임플란트 상담");
    // Index 3 lies past both configured recordings: the title hides instead of keeping the old
    // name.
    one->setSelected(3);
    settle(*view);
    EXPECT_FALSE(view->recordingTitle()->isVisible());

    view = show(make({"consult-a"}, false));
    EXPECT_FALSE(view->micSwitch());
    EXPECT_EQ(view->startHint()->icon(), "waveform.and.mic");
    EXPECT_TRUE(view->paneHint()->isVisible());
    EXPECT_FALSE(view->pdfSection()->isVisible());
}

// The switch has to follow the first step in both directions: locked while it runs and after it
// ends, open again after a reset.
TEST_F(ConversationViewTest, TheMicSwitchWritesTheRunAndLocksOnceStarted) {
    auto run = make({});
    auto view = show(run);
    ASSERT_TRUE(view->micSwitch());
    EXPECT_TRUE(view->recordingTitle()->isHidden());
    view->micSwitch()->click();
    settle(*view);
    EXPECT_TRUE(run->useMic().get());
    EXPECT_TRUE(view->micSwitch()->isChecked());
    EXPECT_EQ(view->startHint()->icon(), "mic");
    EXPECT_TRUE(view->startHint()->isVisible());
    run->state().begin(0);
    settle(*view);
    EXPECT_FALSE(view->micSwitch()->isEnabled());
    run->state().finish(0);
    settle(*view);
    EXPECT_FALSE(view->micSwitch()->isEnabled());
    run->state().reset();
    settle(*view);
    EXPECT_TRUE(view->micSwitch()->isEnabled());
}

TEST_F(ConversationViewTest, TheMicBarShowsWhileDictatingAndItsStopEndsTheStep) {
    auto run = make({});
    // The microphone is chosen before step 0 runs, as a person would have to do it, because the
    // switch locks from then on.
    run->setUseMic(true);
    auto view = show(run);
    steps(run, *view, 0, 0);
    auto dictation = quarn::Task<void>::run([run] { run->run(1); });
    // Waits for the listening position to move as well as for the bar, so that the stop is pressed
    // on a dictation already under way.
    const bool barShown = apptest::spinUntil(
        [&] { return view->micBar()->isVisible() && run->listening().position().get() > 0; },
        std::chrono::seconds(60));
    // Ends the dictation before the assertion below can leave the test, as nobody would press the
    // stop after that.
    if (!barShown) run->stop();
    ASSERT_TRUE(barShown);
    EXPECT_FALSE(view->playbackBar()->isVisible());
    view->micBar()->stopButton()->click();
    EXPECT_TRUE(run->micFinished().get());
    ASSERT_TRUE(apptest::spinUntil([&] { return dictation.isReady(); }, std::chrono::seconds(60)));
    settle(*view);
    EXPECT_EQ(run->state().statusOf(1), StepStatus::done()) << run->state().statusOf(1).error;
    EXPECT_FALSE(view->micBar()->isVisible());
    EXPECT_TRUE(view->playbackBar()->isVisible());
    EXPECT_TRUE(view->transcript()->isVisible());
    const auto rows = view->transcript()->rows();
    // The microphone is one channel, so only the line of channel 0 appears, under the microphone's
    // label and not a speaker's name.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->label(), "마이크");
    EXPECT_EQ(rows[0]->text(), "어디가 불편하세요?");
}

TEST_F(ConversationViewTest, TheWritingCardThenTheStreamedText) {
    consulttest::addRecording(*catalog, "consult-a", "임플란트 상담");
    // The server holds its answer at two points: with 0 no text has arrived and the card stands in
    // for it; with 1 some text is there and takes the card's place.
    for (const int hold : {0, 1}) {
        auto plan = consulttest::answer(note);
        plan["hold"] = hold;
        serve(nlohmann::json::array({plan}));
        auto run = make();
        auto view = show(run);
        steps(run, *view, 0, 1);
        auto writing = quarn::Task<void>::run([run] { run->run(2); });
        QWidget* expected = hold == 0 ? static_cast<QWidget*>(view->writingCard()) : view->partialText();
        const bool shown =
            apptest::spinUntil([&] { return expected->isVisible(); }, std::chrono::seconds(60));
        // Comes before the assertion on purpose: a failed one leaves at once, and the local task,
        // run and view are destroyed before TearDown reaches its own release.
        server->release();
        ASSERT_TRUE(shown) << hold;
        EXPECT_FALSE(view->paneHint()->isVisible());
        if (hold == 0) {
            EXPECT_EQ(view->writingCard()->title(), "m:1 · " + QString(look::writingTask))
                << view->writingCard()->title().toStdString();
        } else {
            EXPECT_FALSE(view->partialText()->text().isEmpty());
            EXPECT_FALSE(view->writingCard()->isVisible());
        }
        ASSERT_TRUE(apptest::spinUntil([&] { return writing.isReady(); }, std::chrono::seconds(60)));
        settle(*view);
        EXPECT_TRUE(view->noteCards()->isVisible());
        EXPECT_FALSE(view->partialText()->isVisible());
        EXPECT_FALSE(view->pdfSection()->isVisible()) << "no PDF before the saving step";
    }
}

// Follows the scroll position through three saves: a first file, the same file again, and a new
// one after a restart. Two answers are scripted because the writing step runs twice.
TEST_F(ConversationViewTest, ASavedNoteShowsTheFormAndThePdfScrollingOncePerNewFile) {
    consulttest::addRecording(*catalog, "consult-a", "임플란트 상담");
    serve(nlohmann::json::array({consulttest::answer(note), consulttest::answer(note)}));
    auto run = make();
    auto view = show(run);
    EXPECT_EQ(view->scrollCount(), 0);
    steps(run, *view, 0, 3);
    // Prints the error of step 2, the writing, since a save that did not happen may have its cause
    // there.
    ASSERT_EQ(run->state().statusOf(3), StepStatus::done()) << run->state().statusOf(2).error;
    EXPECT_TRUE(view->playbackBar()->isVisible());
    const auto rows = view->transcript()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->label(), "원장");
    EXPECT_FALSE(rows[0]->onRight());
    EXPECT_TRUE(rows[1]->onRight());
    EXPECT_TRUE(view->noteCards()->isVisible());
    EXPECT_EQ(view->noteCards()->columns(), 1);
    ASSERT_TRUE(view->pdfSection()->isVisible());
    EXPECT_TRUE(view->pdfPreview()->hasDocument());
    EXPECT_EQ(view->pdfPreview()->height(), look::previewHeight);
    EXPECT_TRUE(view->pdfHeader()->findChild<SectionTitle*>());
    EXPECT_EQ(view->pdfHeader()->findChild<SectionTitle*>()->text(), "저장한 상담 기록 PDF");
    EXPECT_EQ(view->scrollCount(), 1);
    auto* bar = view->side()->verticalScrollBar();
    // Measured in the coordinates of the scrolled content, the same scale as the bar's value, so
    // the two can be compared directly.
    const int headerTop = view->pdfHeader()->mapTo(view->side()->widget(), QPoint(0, 0)).y();
    EXPECT_GT(bar->value(), 0);
    // The bar cannot pass its maximum: a header at 900 with a maximum of 700 stops at 700, and one
    // at 500 comes right to the top.
    EXPECT_EQ(bar->value(), std::min(headerTop, bar->maximum()));

    // The same file written again: no scroll.
    bar->setValue(0);
    steps(run, *view, 3, 3);
    EXPECT_EQ(view->scrollCount(), 1);
    // The bar was put back to 0 by hand, so any scroll would show here even if the counter missed
    // it.
    EXPECT_EQ(bar->value(), 0);

    // Cleared and saved anew: each change counts, the new file scrolls.
    steps(run, *view, 0, 3);
    EXPECT_GE(view->scrollCount(), 2);
    // Reuses the height measured after the first save, which holds because the same note is
    // answered again and the content above the header comes out the same.
    EXPECT_EQ(bar->value(), std::min(headerTop, bar->maximum()));
}

} // namespace
} // namespace dravik
