// The document question-answering screen in sample mode, offscreen, on a real run against the stand-in
// model server: the question row, the examples, the answer card, the passages and the test panel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/RagLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Screens/RagExamPanel.h"
#include "Dravik/UI/Screens/RagView.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/Theme.h"
#include "FakeOllama.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "common/FakeEngine.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vel::StepStatus;

// The index file, the run's model plan and the fake server's model list share this tag, so the
// three agree on one embedding model.
constexpr const char* embedTag = "embed:1";

// Gives a two-dimensional unit vector whose dot product with {1, 0} is the score: 0.73 becomes
// about {0.73, 0.683}. A question embedded as {1, 0} then meets each passage at a similarity fixed
// in advance. The score must lie between -1 and 1, or the square root has no real value.
std::vector<float> scored(float score) {
    return {score, std::sqrt(1 - score * score)};
}

// Holds a run over a corpus of two passages. Question vectors come from the fake server's queue
// and the answer text from a scripted engine, so a test decides both what is found and what is
// written. SetUp writes the index but makes no run, which leaves a test room to change the engine
// or the index before it calls makeRun.
class RagScreen : public testing::Test {
  protected:
    void SetUp() override {
        // The application has to exist before a test constructs its first widget.
        kittest::application();
        ::setenv("DRAVIK_HOME", dir.path().c_str(), 1);
        // The exam questions name the passage expected to answer them, by document id. They are
        // added here, before makeRun copies the corpus into the catalog.
        corpus.evals = {{"보강 되나요?", {"makeup"}}, {"환불 되나요?", {"refund"}}};
        vel::RagIndexFile file{.corpus = corpus.id, .embed = embedTag, .version = "v"};
        // One score per document, matched by position in the loop below. A third document in the
        // corpus needs a third score here, or the loop reads past the end.
        const std::vector<float> scores{0.73F, -0.05F};
        for (size_t index = 0; index < corpus.docs.size(); ++index) {
            const auto& doc = corpus.docs[index];
            // A document becomes a single chunk, and its vector is pushed in the same pass, so
            // chunks and vectors stay aligned by index.
            file.chunks.push_back({doc.id + "#0", doc.id, doc.title, doc.kind, doc.text});
            file.vectors.push_back(vel::RagVectors::encode(scored(scores[index])));
        }
        const fs::path path = vel::AppPaths::indexFile(corpus.id);
        // An output stream does not create missing folders, so the parent has to exist before the
        // file is opened.
        fs::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the whole index is on
        // disk before a run reads it.
        std::ofstream(path) << json(file).dump();
    }
    // The run is null when a test ended before makeRun, hence the check. Work still going is
    // cancelled while the server and the temporary folder exist.
    void TearDown() override {
        if (run) run->cancelAll();
        ::unsetenv("DRAVIK_HOME");
    }

    // Builds the run through the same factory and scenario types as the library, then swaps in the
    // scripted engine for answers. Corpus and engine are read at the time of the call, so a test
    // that replaces either does so first. Of the three steps, 0 searches, 1 answers and 2 runs the
    // exam questions.
    std::shared_ptr<vel::RagRun> makeRun() {
        auto catalog = std::make_shared<vel::Catalog>();
        catalog->corpora[corpus.id] = corpus;
        vel::Scenario scenario{.id = "academy-rag", .title = "학원 규정", .flow = vel::FlowKind::rag};
        for (int step = 0; step < 3; ++step)
            scenario.steps.push_back({"단계 " + std::to_string(step), ""});
        scenario.config =
            vel::RagConfig{.corpus = corpus.id,
                           .examples = {"아파서 결석하면 보강이 되나요?", "환불은 어떻게 계산해요?"},
                           .instructions = "너는 상담 직원이다."};
        quarn::ModelPlan plan;
        plan.main = "main:1";
        plan.embed = embedTag;
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                    false, true);
        // The cast yields a RagRun because the scenario's flow is rag; another flow kind would
        // leave the pointer null for the next line.
        run = std::dynamic_pointer_cast<vel::RagRun>(
            vel::DemoRunFactory::make(scenario, vel::RunContext{.catalog = catalog, .hub = hub}));
        run->setAnswerer(engine);
        return run;
    }

    // Waits on the event loop until `done`, at most ten seconds.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

    // Queues one reply for the embedding endpoint, holding one vector per embedded text. It has to
    // be queued before the key press or click that sends the request. With {{1, 0}} the body is
    // {"embeddings": [[1, 0]]}.
    void nextEmbedding(const std::vector<std::vector<float>>& vectors) {
        server.enqueue("/api/embed", json{{"body", {{"embeddings", vectors}}}});
    }

    // Members are destroyed in reverse order of declaration, so the fixture lets go of its run
    // first and of the folder and server after it.
    quarntest::TempDir dir;
    fakeollama::FakeOllama server{fakeollama::FakeOllama::withModels({embedTag, "main:1"})};
    vel::Corpus corpus{.id = "academy-handbook",
                       .title = "한빛수학학원 안내문 모음",
                       .docs = {{"makeup", "결석과 보강", "규정", "병결은 토요일 오전에 보강합니다."},
                                {"refund", "환불 규정", "규정", "수강 시작 전에는 전액 환불합니다."}}};
    // The answer is scripted in two pieces, to be joined on the screen into one sentence. The
    // shared pointer lets a test put another engine in its place before makeRun.
    std::shared_ptr<quarntest::FakeEngine> engine =
        std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{
            quarntest::FakeEngine::answer({"네, 토요일에 ", "보강합니다 [1]."})});
    std::shared_ptr<vel::RagRun> run;
};

TEST_F(RagScreen, RegisteredForTheRun) {
    dravik::registerFlowScreens();
    makeRun();
    // The registry hands back a plain widget that the test owns. The cast below gives null if the
    // run's type was registered with a different screen.
    std::unique_ptr<QWidget> screen(dravik::ScreenRegistry::shared().make(run, Qt::blue));
    EXPECT_NE(dynamic_cast<dravik::RagView*>(screen.get()), nullptr);
}

TEST_F(RagScreen, BeforeTheFirstQuestionShowsTheHintAndTheExamples) {
    makeRun();
    dravik::RagView view(run, Qt::blue);
    view.resize(1100, 800);
    view.show();
    // The field starts out on the scenario's first example, so Return can ask straight away in the
    // tests below.
    EXPECT_EQ(view.questionField()->text().toStdString(), "아파서 결석하면 보강이 되나요?");
    EXPECT_EQ(view.questionField()->placeholderText().toStdString(), "질문");
    // Stops the test here on a wrong count, since the click below reads index 1.
    ASSERT_EQ(view.exampleButtons().size(), 2U);
    EXPECT_FALSE(view.answerCard()->isVisible());
    EXPECT_TRUE(view.hint()->isVisible());
    EXPECT_EQ(view.hint()->text().toStdString(), "질문을 고르고 [시작]을 누르세요");
    EXPECT_FALSE(view.examPanel()->isVisible());

    // An example only fills the question.
    QTest::mouseClick(static_cast<QPushButton*>(view.exampleButtons()[1]), Qt::LeftButton);
    // The click writes the run's question and the field catches up through the event loop, so the
    // field needs a wait. By the time it shows the text, the run holds it too.
    EXPECT_TRUE(waitFor([&] { return view.questionField()->text() == "환불은 어떻게 계산해요?"; }));
    EXPECT_EQ(run->question().get(), "환불은 어떻게 계산해요?");
    // Step 0 still waiting shows that the click did not start a search.
    EXPECT_EQ(run->state().statusOf(0), StepStatus::waiting());
    // Typing writes the question.
    view.questionField()->clear();
    // QTest sends typed characters as Latin-1, so the text here is ASCII and not Korean.
    QTest::keyClicks(view.questionField(), "bus?");
    EXPECT_EQ(run->question().get(), "bus?");
}

TEST_F(RagScreen, ReturnAsksAndShowsTheAnswerPassagesAndTheTestPanel) {
    makeRun();
    dravik::RagView view(run, Qt::blue);
    view.resize(1200, 800);
    view.show();
    // Against {1, 0} the two stored vectors give 0.73 and -0.05, which fixes both the order of the
    // passages and the percentages checked below.
    nextEmbedding({{1, 0}});
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    // One Return carries the run through the search and on to the answer, so waiting for step 1
    // covers both. On failure the step's own error is printed.
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(1).isDone(); })) << run->state().statusOf(1).error;
    // The run's state changes before the widgets do, so the screen gets its own wait after the
    // step is done.
    ASSERT_TRUE(waitFor([&] { return view.answerCard()->isVisible() && view.examPanel()->isVisible(); }));
    EXPECT_EQ(view.answerText()->text(), "네, 토요일에 보강합니다 [1].");
    EXPECT_FALSE(view.writingRow()->isVisible());
    EXPECT_FALSE(view.hint()->isVisible());
    EXPECT_TRUE(view.passages()->isVisible());
    const auto rows = view.passageRows();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0]->title().toStdString(), "[1] 결석과 보강");
    EXPECT_EQ(rows[0]->scoreText().toStdString(), "유사도 73%");
    // A negative score: an empty bar, nothing alike.
    EXPECT_EQ(rows[1]->scoreText().toStdString(), "유사도 0%");
    // The bar's fill is held at zero for -0.05, in line with the 0% in the text.
    EXPECT_EQ(rows[1]->fill(), 0.0);
    EXPECT_EQ(view.examPanel()->title().toStdString(), "질문 2개로 시험");
    // The exam has not run yet: the panel offers its two questions, and results come with step 2.
    EXPECT_FALSE(view.examPanel()->showsResults());
}

// Return is not held back by a blank field. The run starts, step 0 fails with a message the user
// can read, and step 1 stays untouched.
TEST_F(RagScreen, ReturnWithABlankQuestionLetsTheRunSayWhatIsMissing) {
    makeRun();
    dravik::RagView view(run, Qt::blue);
    view.show();
    view.questionField()->clear();
    QTest::keyClicks(view.questionField(), "   ");
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(0).kind == StepStatus::Kind::failed; }));
    EXPECT_EQ(run->state().statusOf(0).error, "질문을 입력하세요");
    // The step is marked as failed before its launched work has wound down, so the count of
    // launches is waited for as well.
    EXPECT_TRUE(waitFor([&] { return run->state().launchedCount() == 0; }));
    EXPECT_EQ(run->state().statusOf(1), StepStatus::waiting());
}

TEST_F(RagScreen, ReturnDuringAStepStartsNothing) {
    makeRun();
    dravik::RagView view(run, Qt::blue);
    view.show();
    // The question's embedding is held, so step 0 stays running.
    server.enqueue("/api/embed", json{{"lines", json::array({json{{"embeddings", {{1, 0}}}}})}, {"hold", 0}});
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    // Wait until the step is running before pressing again; otherwise the extra presses could
    // arrive before there is anything to block them.
    ASSERT_TRUE(waitFor([&] { return run->state().isRunning(); }));
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    EXPECT_EQ(run->state().launchedCount(), 1U);
    // Lets the held reply go. Without it step 0 would stay running and the wait below would run
    // out.
    server.release();
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(1).isDone(); }));
    // Step 0 was begun once, so the two extra presses were dropped and not saved up for later.
    EXPECT_EQ(run->state().runs().get().at(0), 1);
}

TEST_F(RagScreen, ExamPanelShowsResultsAndRowsAskTheirQuestion) {
    makeRun();
    dravik::RagExamPanel panel(Qt::blue);
    std::vector<std::string> asked;
    // The panel only reports which question was clicked. Collecting the reports in a list shows
    // both that a click arrived and that a blocked one did not.
    panel.onAsk = [&](const std::string& question) { asked.push_back(question); };
    panel.resize(dravik::RagExamPanel::width, 700);
    // The third argument says the exam is running, which shows the steps and the spinner; the
    // fourth says some step is running, which blocks the rows.
    panel.display(corpus, {}, true, true);
    panel.show();
    EXPECT_EQ(panel.title().toStdString(), "질문 2개로 시험");
    ASSERT_EQ(panel.steps().size(), 3U);
    EXPECT_EQ(panel.steps()[1]->text().toStdString(), "AI가 2개를 한꺼번에 찾아봅니다.");
    EXPECT_TRUE(panel.spinner()->isVisible());

    // The first question's passage came out at rank 1 and counts as found; the second's came at
    // rank 5 and does not. That gives the score of 1 out of 2.
    std::vector<vel::RagEval> evals{vel::RagEval{"보강 되나요?", {"makeup"}, 1, "결석과 보강"},
                                    vel::RagEval{"환불 되나요?", {"refund"}, 5, "환불 규정"}};
    panel.display(corpus, evals, false, false);
    EXPECT_TRUE(panel.showsResults());
    EXPECT_EQ(panel.score()->text().toStdString(), "1");
    // The system colour as text, darkened to read on the panel.
    EXPECT_EQ(panel.score()->palette().color(QPalette::WindowText),
              dravik::Theme::textColor(dravik::Theme::color(dravik::SystemColor::orange)));
    EXPECT_EQ(panel.verdict()->text().toStdString(), "AI가 질문 2개 중 1개에서만 답이 들어 있는 자료를 "
                                                     "찾아왔습니다. 찾지 못한 1개는 답이 틀릴 수 있습니다.");
    ASSERT_EQ(panel.rows().size(), 2U);
    QTest::mouseClick(panel.rows()[1], Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<std::string>{"환불 되나요?"});
    // While a step runs the rows take no clicks.
    panel.display(corpus, evals, false, true);
    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    EXPECT_EQ(asked.size(), 1U);
    // Rank 2 still counts as found, so both questions now pass and the colour turns from orange to
    // green. The panel is given the list again to pick up the change.
    evals[1].rank = 2;
    panel.display(corpus, evals, false, false);
    // The system colour as text, darkened to read on the panel.
    EXPECT_EQ(panel.score()->palette().color(QPalette::WindowText),
              dravik::Theme::textColor(dravik::Theme::color(dravik::SystemColor::green)));
}

// At the screen area of a 1280×800 window, beside the test panel, a long answer is written smaller so the
// found passages under it show whole rows; at 1440×920 the answer keeps its size and the rows show too.
TEST_F(RagScreen, FoundPassagesStayInSightAtBothWindowSizes) {
    const std::string longAnswer =
        "네, 아파서 빠진 수업은 보강해 드립니다 [1]. 진단서나 처방전 사진을 보내 주시면 같은 주 "
        "토요일 오전 보강반에서 보강합니다 [1]. 보강 신청은 결석 다음 날까지 담임 선생님께 "
        "문자로 해 주세요 [1]. 개인 사정으로 빠진 수업은 녹화 강의로 대신합니다. (근거: 결석과 "
        "보강 규정)";
    // Replaces the fixture's engine before makeRun hands it to the run.
    engine = std::make_shared<quarntest::FakeEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({longAnswer})});
    // Passages of several lines, as the handbook's are.
    vel::RagIndexFile file = json::parse(std::ifstream(vel::AppPaths::indexFile(corpus.id)));
    // Only the text changes. The vectors stay as SetUp wrote them, so the search still gives 0.73
    // and -0.05.
    for (auto& chunk : file.chunks)
        chunk.text =
            "병결은 진단서나 처방전 사진을 보내 주시면 같은 주 토요일 오전 보강반에서 보강합니다. 개인 사정 "
            "결석은 녹화 강의로 대신합니다. 보강 신청은 결석 다음 날까지 담임 선생님께 문자로 해 주세요. "
            "방학 중에는 보강반이 열리지 않으니 개학 첫 주에 몰아서 보강합니다.";
    std::ofstream(vel::AppPaths::indexFile(corpus.id)) << json(file).dump();
    makeRun();
    dravik::RagView view(run, Qt::blue);
    view.resize(979, 523);
    view.show();
    nextEmbedding({{1, 0}});
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(1).isDone(); })) << run->state().statusOf(1).error;
    ASSERT_TRUE(waitFor([&] { return view.examPanel()->isVisible() && view.passageRows().size() == 2; }));
    // Brings out the whole answer at once, so the heights measured below belong to the full text
    // and not to a part of it.
    view.answerText()->flush();

    // Pairs a screen size with the answer's point size expected there. Going from the small room
    // to the large one also checks that the text grows back.
    const struct {
        QSize size;
        int answerSize;
    } rooms[] = {{{979, 523}, dravik::RagView::shortAnswerSize}, {{1139, 644}, dravik::RagView::answerSize}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(room.size.width());
        view.resize(room.size);
        // The first pass delivers the resize; the second handles layout work that the first one
        // posted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(view.answerText()->pointSize(), room.answerSize);
        EXPECT_EQ(view.answerText()->text(), longAnswer);
        // The whole answer in its card.
        EXPECT_GE(view.answerText()->height() + 1,
                  view.answerText()->heightForWidth(view.answerText()->width()));
        auto* area = view.passages()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        for (auto* row : view.passageRows()) {
            // Takes the row's rectangle into the viewport's coordinates. QRect's bottom is the
            // last pixel inside, so it is compared with the height minus 1: a row at 100 that is
            // 100 high ends at 199 and just fits a viewport of 200.
            const QRect shown(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
            EXPECT_GE(shown.top(), 0);
            EXPECT_LE(shown.bottom(), area->viewport()->height() - 1) << row->title().toStdString();
            EXPECT_LE(shown.right(), area->viewport()->width() - 1);
        }
    }
}

TEST_F(RagScreen, ExamRowAsksOnTheLeft) {
    makeRun();
    dravik::RagView view(run, Qt::blue);
    view.resize(1200, 800);
    view.show();
    nextEmbedding({{1, 0}});
    QTest::keyClick(view.questionField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(1).isDone(); }));
    // The exam embeds both questions, so the reply carries two vectors, in the order of the
    // corpus's exam questions.
    nextEmbedding({{1, 0}, {0, 1}});
    // The lambda keeps its own shared pointer, so the run stays alive for as long as the launched
    // work does.
    run->launch([shown = run] { shown->run(2); });
    // Rows exist before they accept clicks; they are enabled once no step is running.
    ASSERT_TRUE(waitFor(
        [&] { return view.examPanel()->rows().size() == 2 && view.examPanel()->rows()[1]->isEnabled(); }));
    // This vector scores about 0.75 against the first passage and 0.98 against the second, so the
    // refund passage comes first.
    nextEmbedding({{0.1F, 0.99F}});
    QTest::mouseClick(view.examPanel()->rows()[1], Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return view.questionField()->text() == "환불 되나요?"; }));
    // Step 1 was already done from the first question. Waiting for its second run keeps the old
    // result from passing as the new one.
    ASSERT_TRUE(
        waitFor([&] { return run->state().runs().get().at(1) == 2 && run->state().statusOf(1).isDone(); }));
    EXPECT_EQ(run->hits().get()[0].chunk.doc, "refund");
}

// Checks the screen's rules as plain functions, without a widget or a run.
TEST(RagLook, Rules) {
    using dravik::RagLook::askAllowed;
    EXPECT_TRUE(askAllowed(false, false, "보강?"));
    EXPECT_FALSE(askAllowed(false, false, " \t "));
    // A line break is not blank for the button.
    EXPECT_TRUE(askAllowed(false, false, "\n"));
    EXPECT_FALSE(askAllowed(true, false, "보강?"));
    EXPECT_FALSE(askAllowed(false, true, "보강?"));
    // Return looks at the two blocking flags and not at the text, which is why a blank question
    // reaches the run.
    EXPECT_TRUE(dravik::RagLook::returnAsks(false, false));
    EXPECT_FALSE(dravik::RagLook::returnAsks(true, false));
    EXPECT_FALSE(dravik::RagLook::returnAsks(false, true));

    // One row pairs the states of the search and answer steps with whether the current card shows
    // and whether it still says it is searching.
    struct Current {
        StepStatus searching, answering;
        bool shown, searchingShown;
    };
    for (const auto& each : std::vector<Current>{
             {StepStatus::waiting(), StepStatus::waiting(), false, false},
             {StepStatus::running(), StepStatus::waiting(), true, true},
             // The evidence found shows until the answer comes.
             {StepStatus::done(), StepStatus::waiting(), true, false},
             {StepStatus::done(), StepStatus::running(), true, true},
             {StepStatus::done(), StepStatus::done(), false, false},
             // The answer failed: the evidence found, a done step's result, stays.
             {StepStatus::done(), StepStatus::failed("x"), true, false},
             {StepStatus::failed("x"), StepStatus::waiting(), false, false},
         }) {
        EXPECT_EQ(dravik::RagLook::currentCardShown(each.searching, each.answering), each.shown);
        EXPECT_EQ(dravik::RagLook::stillSearching(each.searching, each.answering), each.searchingShown);
    }

    // An empty answer shows its card only while the step runs; text already written keeps the card
    // up whatever the step's state.
    EXPECT_TRUE(dravik::RagLook::answerCardShown("", StepStatus::running()));
    EXPECT_FALSE(dravik::RagLook::answerCardShown("", StepStatus::done()));
    EXPECT_TRUE(dravik::RagLook::answerCardShown("답", StepStatus::waiting()));
    // Passages win when there are some. With none, the hint fills the space until there is an
    // answer, and then nothing does.
    EXPECT_EQ(dravik::RagLook::sampleArea(0, ""), dravik::RagLook::SampleArea::hint);
    EXPECT_EQ(dravik::RagLook::sampleArea(0, "답"), dravik::RagLook::SampleArea::nothing);
    EXPECT_EQ(dravik::RagLook::sampleArea(2, ""), dravik::RagLook::SampleArea::passages);

    EXPECT_EQ(dravik::RagLook::sampleTitle(std::nullopt), "샘플");
    EXPECT_EQ(dravik::RagLook::sampleCount(std::nullopt), 0U);
    // The fill is cut off at zero below but not at one above: 1.25 comes back unchanged.
    EXPECT_EQ(dravik::RagLook::scoreFill(-0.05F), 0.0);
    EXPECT_DOUBLE_EQ(dravik::RagLook::scoreFill(1.25F), 1.25);
    EXPECT_EQ(dravik::RagLook::sourcesTitle(6), "찾은 근거 6개");
    // Seconds are cut and not rounded, so 12.9 reads as 12.
    EXPECT_EQ(dravik::RagLook::writingLine("Qwen3.5 9B가 근거 4개를 읽고 답을 쓰는 중", 12.9),
              "Qwen3.5 9B가 근거 4개를 읽고 답을 쓰는 중… 12초");
    EXPECT_EQ(dravik::RagLook::hintText(true, 3), "질문을 고르고 [시작]을 누르면 넣은 문서 3개에서 찾습니다");
    EXPECT_EQ(dravik::RagLook::examCount(std::nullopt, {}), 0U);
    EXPECT_EQ(dravik::RagLook::examTitle(0), "질문 0개로 시험");
    EXPECT_EQ(dravik::retrievalResultMark(true).symbol, "checkmark.circle.fill");
    EXPECT_EQ(dravik::retrievalResultMark(false).tint, dravik::SystemColor::red);
}

TEST(RagWritingRow, ANewTextStartsTheSecondsAgain) {
    // This test has no fixture to do it, so it sets up the application itself before making a
    // widget.
    kittest::application();
    dravik::WritingRow row;
    row.setWriting("엔진가 근거 4개를 읽고 답을 쓰는 중");
    EXPECT_EQ(row.text().toStdString(), "엔진가 근거 4개를 읽고 답을 쓰는 중… 0초");
    row.setWriting("다른 엔진가 근거 4개를 읽고 답을 쓰는 중");
    EXPECT_EQ(row.text().toStdString(), "다른 엔진가 근거 4개를 읽고 답을 쓰는 중… 0초");
}

} // namespace
