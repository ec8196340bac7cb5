// The document question-answering screen in document mode, offscreen, on a real run against the stand-in
// model server: the source card, drops and picks of real files, the guard of a drop under way, and the
// conversation with its newest turn open.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/App/DocumentReader.h"
#include "Dravik/Model/Screens/RagLook.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Components/FilePicker.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/RagView.h"
#include "Dravik/UI/Screens/SourceCard.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "FakeOllama.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "common/FakeEngine.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace DocumentReader = dravik::DocumentReader;
using nlohmann::json;
using vel::StepStatus;

// Runs the document question-answering screen on a real run, with embeddings from a local fake
// server and answers from a scripted engine. The fixture writes an index for a sample corpus of
// two documents. The tests then bring in further documents, through the card's drag events and
// picker or by calling takeDocuments() directly, and wait for the indexing to end before they
// compare the run with the widgets. Some tests hold a read or an embedding halfway to look at the
// screen in between. The tag below goes into the index file, the model plan and the server's model
// list alike.
constexpr const char* embedTag = "embed:1";

fs::path fixture(const std::string& name) {
    return fs::path(QUARN_SOURCE_DIR) / "tests/Dravik/Screens/dropped-documents/fixtures" / name;
}

// Makes numbered documents, 0.md, 1.md and so on, with the same short body, for tests in which the
// count matters and the content does not.
std::vector<vel::Corpus::Doc> someDocs(size_t count) {
    std::vector<vel::Corpus::Doc> docs;
    for (size_t index = 0; index < count; ++index)
        docs.push_back({std::to_string(index) + ".md", "문서 " + std::to_string(index), "MD", "본문"});
    return docs;
}

// Sends a drag over `target` and, when `drop`, drops it there.
void dragFiles(QWidget* target, const std::vector<fs::path>& paths, bool drop) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    data.setUrls(urls);
    const QPoint middle = target->rect().center();
    // The enter event comes first, as in a real drag, and the drop then uses the same data. With
    // `drop` false nothing follows, not even a leave event, so the target stays in its hover state
    // for the caller to look at.
    QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!drop) return;
    QDropEvent dropped(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

class RagDocuments : public testing::Test {
  protected:
    // The home variable is set before indexFile() is asked for its path, so the index lands in the
    // test's own folder, and it is written before a test makes its run.
    void SetUp() override {
        kittest::application();
        ::setenv("DRAVIK_HOME", dir.path().c_str(), 1);
        vel::RagIndexFile file{.corpus = corpus.id, .embed = embedTag, .version = "v"};
        for (const auto& doc : corpus.docs) {
            // One chunk for each document, named by the document id with "#0" added. The vectors
            // are appended in the same pass, so the two lists keep the same order and length.
            file.chunks.push_back({doc.id + "#0", doc.id, doc.title, doc.kind, doc.text});
            // A vector of length one, since 0.36 + 0.64 = 1. Every document of the sample gets the
            // same one.
            const std::vector<float> vector{0.6F, 0.8F};
            file.vectors.push_back(vel::RagVectors::encode(vector));
        }
        const fs::path path = vel::AppPaths::indexFile(corpus.id);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << json(file).dump();
    }
    void TearDown() override {
        // Work still under way is cancelled while the server and the folder exist, because the
        // members are destroyed only after TearDown. The check is needed because the tests that
        // use a card alone make no run.
        if (run) run->cancelAll();
        ::unsetenv("DRAVIK_HOME");
    }

    // Builds a run from a scenario written here, with the corpus in a catalog of its own, and
    // replaces the fixture's `run`. The tests rely on the order of its steps: 0 finds the evidence
    // and 1 writes the answer.
    std::shared_ptr<vel::RagRun> makeRun() {
        auto catalog = std::make_shared<vel::Catalog>();
        catalog->corpora[corpus.id] = corpus;
        vel::Scenario scenario{.id = "academy-mydocs", .title = "우리 학원 문서", .flow = vel::FlowKind::rag};
        scenario.steps = {{"근거 찾기", ""}, {"답 쓰기", ""}};
        // `examples` belongs to the sample and `userExamples` to documents brought in. The
        // question held by the run is the first of the list in use, so the tests read from it
        // which of the two modes the run is in.
        scenario.config = vel::RagConfig{.corpus = corpus.id,
                                         .examples = {"아파서 결석하면 보강이 되나요?"},
                                         .userExamples = std::vector<std::string>{"이 문서의 요점은?"},
                                         .allowUserDocs = true,
                                         .instructions = "너는 상담 직원이다."};
        quarn::ModelPlan plan;
        plan.main = "main:1";
        plan.embed = embedTag;
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                    false, true);
        run = std::dynamic_pointer_cast<vel::RagRun>(
            vel::DemoRunFactory::make(scenario, vel::RunContext{.catalog = catalog, .hub = hub}));
        // Answers come from the scripted engine from here on, while embeddings still go to the
        // fake server.
        run->setAnswerer(engine);
        return run;
    }

    // Keeps the event loop running while it polls, so that results posted to the main thread can
    // arrive. It gives up after ten seconds and returns false.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

    // A fresh run's screen, shown at the size of a presenter's window.
    dravik::RagView& shownView() {
        makeRun();
        view = std::make_unique<dravik::RagView>(run, Qt::blue, picker);
        view->resize(1100, 800);
        view->show();
        return *view;
    }

    // Both conditions are needed: the flag also falls when a drop adds nothing, and the count
    // alone does not tell that the indexing is over. takeDocuments() raises the flag before it
    // returns, so a wait started right after it cannot pass too early.
    bool indexed(size_t count) {
        return waitFor([&] { return !run->indexing().get() && run->userDocs().get().size() == count; });
    }

    // Drops `paths` on the view's card once the card takes drops, and waits for that drop's own end: the
    // indexing the drop began is over and the card shows it. False when the drop did not begin.
    bool dropped(dravik::RagView& view, const std::vector<fs::path>& paths) {
        auto* card = view.sourceCard();
        if (!waitFor([&] { return card->pickerButton()->isEnabled(); })) return false;
        dragFiles(card, paths, true);
        // Events are handled before dragFiles() returns, so a drop that was taken has already
        // raised the flag. Without this check the wait below would pass at once for a refused drop
        // and look like success.
        if (!run->indexing().get()) return false;
        return waitFor([&] { return !run->indexing().get() && card->pickerButton()->isEnabled(); });
    }

    // The drop zone's line for a file left out.
    static QString line(const std::string& name, std::string_view reason) {
        return QString::fromStdString(dravik::RagLook::leftOutLine({name, std::string(reason)}));
    }

    quarntest::TempDir dir;
    fakeollama::FakeOllama server{fakeollama::FakeOllama::withModels({embedTag, "main:1"})};
    vel::Corpus corpus{.id = "academy-handbook",
                       .title = "한빛수학학원 안내문 모음",
                       .docs = {{"makeup", "결석과 보강", "규정", "병결은 토요일 오전에 보강합니다."},
                                {"refund", "환불 규정", "규정", "수강 시작 전에는 전액 환불합니다."}}};
    // Two turns are scripted, enough for the tests that ask two questions of one run.
    std::shared_ptr<quarntest::FakeEngine> engine =
        std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{
            quarntest::FakeEngine::answer({"첫 답 [1]."}), quarntest::FakeEngine::answer({"둘째 답 [1]."})});
    dravik::RecordingFilePicker picker;
    std::shared_ptr<vel::RagRun> run;
    // Declared last and therefore destroyed first, before the run it shows, the picker it was
    // given and the server.
    std::unique_ptr<dravik::RagView> view;
};

TEST_F(RagDocuments, TheSampleCardBeforeAnyDocument) {
    makeRun();
    dravik::RagView view(run, Qt::blue, picker);
    view.resize(1100, 800);
    view.show();
    auto* card = view.sourceCard();
    ASSERT_NE(card, nullptr);
    // The sample takes one row as a whole, and its two documents appear only as the count in the
    // subtitle.
    EXPECT_EQ(card->rowTitles(), std::vector<QString>{"한빛수학학원 안내문 모음"});
    EXPECT_EQ(card->rowSubtitles(), std::vector<QString>{"샘플 · 문서 2개"});
    EXPECT_FALSE(card->backButton()->isVisible());
    EXPECT_FALSE(card->moreLabel()->isVisible());
    EXPECT_EQ(card->dropLabel().toStdString(),
              "고객 문서나 폴더를 여기에 끌어다 놓으세요 (txt·md·pdf·docx·rtf, 여러 개도 됩니다)");
    EXPECT_EQ(card->pickerButton()->text().toStdString(), "파일 관리자에서 고르기…");
    EXPECT_EQ(view.askButton()->text().toStdString(), "묻기");
    // Asking needs no drop: with the sample's index in place the button is enabled from the start.
    EXPECT_TRUE(view.askButton()->isEnabled());
    EXPECT_FALSE(view.currentCard()->isVisible());
    ASSERT_NE(view.documentHint(), nullptr);
    EXPECT_TRUE(view.documentHint()->isVisible());
    EXPECT_EQ(view.answerCard()->isVisible(), false);
}

TEST_F(RagDocuments, TheGridShowsEightAndCountsTheRest) {
    // The card works here without a run, since display() hands it what to show. Its last two
    // arguments are the indexing and busy flags.
    dravik::SourceCard card(Qt::blue, picker);
    card.resize(900, 400);
    card.show();
    struct Case {
        size_t count;
        std::string more;
    };
    // The grid stops at eight rows and the label counts the remainder: 9 - 8 = 1 and 20 - 8 = 12.
    // With exactly eight there is nothing left to count and the label is hidden.
    for (const auto& each : std::vector<Case>{{8, ""}, {9, "외 1개"}, {20, "외 12개"}}) {
        card.display("샘플", 0, someDocs(each.count), false, false);
        EXPECT_EQ(card.rowTitles().size(), 8U) << each.count;
        EXPECT_EQ(card.moreLabel()->text().toStdString(), each.more);
        EXPECT_EQ(card.moreLabel()->isVisible(), !each.more.empty());
    }
    EXPECT_TRUE(card.backButton()->isVisible());
    EXPECT_EQ(card.pickerButton()->text().toStdString(), "파일 관리자에서 더 고르기…");
    EXPECT_EQ(card.dropLabel().toStdString(), "더 넣을 문서나 폴더를 여기에 끌어다 놓으세요");
    // For a document brought in, the subtitle gives its kind and the length of its text, with a
    // comma at the thousands: 1234 characters read as 1,234.
    card.display("샘플", 0, {{"a.md", "a", "MD", std::string(1234, 'x')}}, false, false);
    EXPECT_EQ(card.rowSubtitles(), std::vector<QString>{"MD · 1,234자"});
    EXPECT_EQ(card.rowTitles(), std::vector<QString>{"a"});
}

TEST_F(RagDocuments, DropsWaitWhileIndexingOrAStepRunsButTheHintStillSwitches) {
    dravik::SourceCard card(Qt::blue, picker);
    card.show();
    int calls = 0;
    // Counts the calls, which shows whether a drop got past the card.
    card.onDocs = [&](std::vector<fs::path>) { ++calls; };
    struct Case {
        bool indexing;
        bool busy;
        std::vector<vel::Corpus::Doc> docs;
        std::string hovering;
    };
    // The text under a hovering drag does not tell whether the drop would be taken. Indexing has a
    // text of its own; a busy card keeps the usual ones, which speak of replacing the sample when
    // there are no documents and of adding when there are some.
    const std::vector<Case> cases{{true, false, {}, "이 컴퓨터 안에서 색인하는 중…"},
                                  {false, true, {}, "놓으면 샘플 대신 이 문서에 묻습니다"},
                                  {false, true, someDocs(1), "놓으면 이 문서를 더합니다"}};
    for (const auto& each : cases) {
        card.display("샘플", 0, each.docs, each.indexing, each.busy);
        dragFiles(&card, {fixture("notes.md")}, false);
        EXPECT_TRUE(card.isTargeted());
        EXPECT_EQ(card.dropLabel().toStdString(), each.hovering);
        EXPECT_EQ(card.spinner()->isVisible(), each.indexing);
        EXPECT_FALSE(card.pickerButton()->isEnabled());
        // The drop ends the hover state even though the card does not pass the files on; otherwise
        // the card would stay highlighted after the drag is over.
        dragFiles(&card, {fixture("notes.md")}, true);
        EXPECT_FALSE(card.isTargeted());
    }
    EXPECT_EQ(calls, 0);
    card.display("샘플", 0, {}, false, false);
    // With both flags down the same card takes the drop. A file and a folder dropped together make
    // one call, not two.
    dragFiles(&card, {fixture("notes.md"), fixture("nested")}, true);
    EXPECT_EQ(calls, 1);
}

TEST_F(RagDocuments, DroppedFilesAreReadIndexedAndShown) {
    auto& view = shownView();
    auto* card = view.sourceCard();
    // Two of the three files can be read. The spreadsheet is left out without stopping the others.
    ASSERT_TRUE(dropped(view, {fixture("notes.md"), fixture("셔틀.docx"), fixture("sheet.xlsx")}));
    EXPECT_EQ(run->userDocs().get().size(), 2U);
    // The indexing is measured as the button's work.
    ASSERT_FALSE(run->state().calls().get().empty());
    EXPECT_EQ(run->state().calls().get().back().what, "내 문서 2개 색인");
    EXPECT_EQ(run->state().calls().get().back().origin, vel::CallOrigin::button());
    EXPECT_EQ(card->rowTitles(), (std::vector<QString>{"notes", "셔틀"}));
    EXPECT_TRUE(card->backButton()->isVisible());
    // The first documents brought in switch the question from the sample's example to the one
    // meant for user documents.
    EXPECT_EQ(run->question().get(), "이 문서의 요점은?");
    EXPECT_EQ(view.documentHint()->text().toStdString(),
              "질문을 고르고 [시작]을 누르면 넣은 문서 2개에서 찾습니다");
    // The file left out is named with its reason, though the others were read.
    EXPECT_EQ(card->leftOutLines(),
              std::vector<QString>{line("sheet.xlsx", DocumentReader::Reason::notAccepted)});

    // The same file again adds nothing; a file whose text changed is added again, under a name of its own.
    ASSERT_TRUE(dropped(view, {fixture("notes.md")}));
    EXPECT_EQ(run->userDocs().get().size(), 2U);
    EXPECT_TRUE(card->leftOutLines().empty());
    // This file has the name of the fixture file but another folder and another text, so what sets
    // it apart from the copy already in use is its content.
    quarntest::writeFile(dir / "drop/notes.md", "# 바뀐 보강 규정");
    ASSERT_TRUE(dropped(view, {dir / "drop/notes.md"}));
    ASSERT_EQ(run->userDocs().get().size(), 3U);
    // New documents are added at the end, so index 2 is the changed file, and the earlier notes.md
    // stays in use beside it.
    EXPECT_EQ(run->userDocs().get()[2].text, "# 바뀐 보강 규정");
    // Two documents of one name are each titled with their extension.
    EXPECT_EQ(card->rowTitles(), (std::vector<QString>{"notes.md", "셔틀", "notes (2).md"}));

    // Nothing readable changes nothing.
    ASSERT_TRUE(dropped(view, {fixture("sheet.xlsx")}));
    EXPECT_EQ(run->userDocs().get().size(), 3U);
    // A drop that brings nothing is reported in the drop zone; the run's general message stays
    // empty.
    EXPECT_FALSE(run->state().message().get().has_value());
    EXPECT_EQ(card->dropLabel().toStdString(), vel::RagRun::noReadableDocument);

    // The click takes effect before it returns, so the checks need no wait. The sample's own
    // example question comes back with the sample.
    card->backButton()->click();
    EXPECT_TRUE(run->userDocs().get().empty());
    EXPECT_EQ(run->question().get(), "아파서 결석하면 보강이 되나요?");
}

// One drop of a Korean office's files: what can be read is, and every file left out has its line in the
// drop zone, in the order dropped.
TEST_F(RagDocuments, EveryFileADropLeavesOutIsNamedWithItsReason) {
    auto& view = shownView();
    quarntest::TempDir office;
    quarntest::writeFile(office / "안내.txt", "수강 안내");
    // "가나다" in UTF-16 with its byte order mark, as Notepad saves it.
    quarntest::writeFile(office / "메모.txt", std::string("\xFF\xFE\x00\xAC\x98\xB0\xE4\xB2", 8));
    // "가나다" in CP949.
    quarntest::writeFile(office / "시간표.csv", "\xB0\xA1,\xB3\xAA,\xB4\xD9");
    // Here the type alone leads to the reason, whatever the bytes are. The empty PDF below has an
    // accepted type and is therefore reported as empty instead.
    quarntest::writeFile(office / "매출.xlsx", "PK");
    quarntest::writeFile(office / "스캔.pdf", "");
    // The first line is UTF-8 and the second holds two CP949 characters. Such a mixture is left
    // out as a whole with the reason unknownEncoding, so no half-garbled text is indexed.
    quarntest::writeFile(office / "섞인.txt", "한빛수학학원 안내\n\xB0\xA1\xB3\xAA");
    // The spreadsheet stands between files that can be read, which shows that the read goes on
    // after a file it leaves out.
    ASSERT_TRUE(dropped(view, {office / "안내.txt", office / "메모.txt", office / "매출.xlsx",
                               office / "시간표.csv", office / "스캔.pdf", office / "섞인.txt"}));
    auto* card = view.sourceCard();
    EXPECT_EQ(card->rowTitles(), (std::vector<QString>{"안내", "메모", "시간표"}));
    // Both encodings arrive as UTF-8 text, and the byte order mark is not part of it.
    EXPECT_EQ(run->userDocs().get()[1].text, "가나다");
    EXPECT_EQ(run->userDocs().get()[2].text, "가,나,다");
    EXPECT_EQ(card->leftOutLines(),
              (std::vector<QString>{line("매출.xlsx", DocumentReader::Reason::notAccepted),
                                    line("스캔.pdf", DocumentReader::Reason::empty),
                                    line("섞인.txt", DocumentReader::Reason::unknownEncoding)}));
    // As long as something was read, the zone keeps its usual invitation, and only the lines for
    // the single files tell what is missing.
    EXPECT_EQ(card->dropLabel().toStdString(), "더 넣을 문서나 폴더를 여기에 끌어다 놓으세요");

    // Nothing read: the zone says so above the lines.
    ASSERT_TRUE(dropped(view, {office / "매출.xlsx"}));
    EXPECT_EQ(card->dropLabel().toStdString(), vel::RagRun::noReadableDocument);
    EXPECT_EQ(card->leftOutLines(),
              std::vector<QString>{line("매출.xlsx", DocumentReader::Reason::notAccepted)});
    EXPECT_EQ(run->userDocs().get().size(), 3U);
}

// The way back wins over a drop still being read: it takes effect at once, and what the read brings
// afterwards is dropped.
TEST_F(RagDocuments, TheWayBackWinsOverADropUnderWay) {
    auto& view = shownView();
    // A first document puts the screen into document mode, so that there is something to go back
    // from.
    ASSERT_TRUE(run->takeDocuments([] { return vel::DocumentDrop{.docs = {{"a.md", "a", "MD", "하나"}}}; }));
    ASSERT_TRUE(indexed(1));
    // The mutex guards the two flags shared by the reading thread and the test: `reading` says
    // that the read has begun, `release` lets it end.
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool release = false;
    ASSERT_TRUE(run->takeDocuments([&] {
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        // The wait gives up the lock, so the test can set `release`. The condition is checked
        // again at each wake-up, and the ten seconds bound the wait if the release never comes.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        return vel::DocumentDrop{.docs = {{"late.md", "late", "MD", "늦은 드롭"}},
                                 .leftOut = {{"late.xlsx", "읽을 수 없어요"}}};
    }));
    {
        std::unique_lock lock(mutex);
        // The click has to fall in the middle of the read, so the test goes on only once the read
        // has begun.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    auto* back = view.sourceCard()->backButton();
    // The spinner shows that the view has caught up with the indexing. The back button has to be
    // enabled in just this state.
    ASSERT_TRUE(waitFor([&] { return view.sourceCard()->spinner()->isVisible(); }));
    EXPECT_TRUE(back->isEnabled());
    back->click();
    // There is no wait before these checks: the documents, the flag and the question have to be
    // right as soon as click() returns, while the read is still held.
    EXPECT_TRUE(run->userDocs().get().empty());
    EXPECT_FALSE(run->indexing().get());
    EXPECT_EQ(run->question().get(), "아파서 결석하면 보강이 되나요?");

    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the reader cannot miss it between checking the flag and going to
        // sleep.
        release = true;
    }
    changed.notify_all();
    // The read's task, under way since before the click, ends; its documents stay out.
    ASSERT_TRUE(waitFor([&] { return run->state().launchedCount() == 0; }));
    // The end of the task is not enough. What it posted to the main thread has to run as well, or
    // a late document could still turn up after the checks.
    ASSERT_TRUE(apptest::runUntilQuiet());
    EXPECT_TRUE(run->userDocs().get().empty());
    EXPECT_TRUE(run->leftOut().get().empty());
    EXPECT_EQ(run->question().get(), "아파서 결석하면 보강이 되나요?");
    EXPECT_FALSE(run->index().get());
}

TEST_F(RagDocuments, TheFileManagerPicksFilesAndFolders) {
    makeRun();
    dravik::RagView view(run, Qt::blue, picker);
    view.show();
    // The answers are queued and used in order: the first click gets an empty list, as from a
    // cancelled dialog, and the second gets a folder and a file.
    picker.answer({});
    picker.answer({fixture("nested"), fixture("legacy.doc")});
    view.sourceCard()->pickerButton()->click();
    // The dialog's empty answer has come back and all it led to has run.
    ASSERT_EQ(picker.requests().size(), 1U);
    ASSERT_TRUE(apptest::runUntilQuiet());
    EXPECT_EQ(run->state().launchedCount(), 0U) << "a cancelled dialog does nothing";
    view.sourceCard()->pickerButton()->click();
    // Two paths were picked and three documents come out, because a folder is read for the files
    // in it.
    ASSERT_TRUE(indexed(3));
    ASSERT_EQ(picker.requests().size(), 2U);
    const auto& request = picker.requests().front();
    EXPECT_TRUE(request.files);
    EXPECT_TRUE(request.folders);
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.title.toStdString(), "고객 문서나 폴더를 고르세요 (txt · md · pdf · docx · rtf)");
    EXPECT_EQ(request.acceptLabel.toStdString(), "선택");
    // The five patterns share one filter entry, so the dialog shows all these types together
    // instead of one at a time.
    ASSERT_EQ(request.nameFilters.size(), 1);
    for (const char* type : {"*.txt", "*.md", "*.pdf", "*.docx", "*.rtf"})
        EXPECT_TRUE(request.nameFilters.front().contains(type)) << type;
}

TEST_F(RagDocuments, ASecondDropWhileTheFirstIsReadIsRefused) {
    makeRun();
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool release = false;
    // Used as the first drop's read. It reports that it has begun and then blocks, which keeps the
    // indexing flag up while the second drop is tried.
    const auto heldRead = [&] {
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        // Bounded: a test that forgot the release still ends.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        return vel::DocumentDrop{.docs = {{"first.md", "first", "MD", "첫 드롭"}}};
    };
    ASSERT_TRUE(run->takeDocuments(heldRead));
    // takeDocuments() has returned although the read is not over, and the flag is up already. This
    // flag is what the second drop runs into.
    EXPECT_TRUE(run->indexing().get());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    // Stays false only if the refused read is not called at all, which is stricter than checking
    // that its document is absent.
    bool secondRead = false;
    EXPECT_FALSE(run->takeDocuments([&] {
        secondRead = true;
        return vel::DocumentDrop{.docs = {{"second.md", "second", "MD", "둘째 드롭"}}};
    }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(indexed(1));
    EXPECT_EQ(run->userDocs().get().front().id, "first.md");
    EXPECT_FALSE(secondRead);
    EXPECT_FALSE(run->indexing().get());
}

// A drop that adds nothing says why in the drop zone and keeps the documents in use; the next drop or the
// way back to the sample clears it.
TEST_F(RagDocuments, ADropThatAddsNothingSaysWhyAndKeepsTheDocuments) {
    auto& view = shownView();
    auto* card = view.sourceCard();
    ASSERT_TRUE(run->takeDocuments([] { return vel::DocumentDrop{.docs = {{"a.md", "a", "MD", "하나"}}}; }));
    ASSERT_TRUE(indexed(1));
    EXPECT_EQ(run->dropProblem().get(), "");

    // The queued reply is for the next embedding request, so this drop is read without trouble and
    // fails in the indexing that follows.
    server.enqueue("/api/embed", json{{"status", 500}, {"body", {{"error", "embedding failed"}}}});
    ASSERT_TRUE(run->takeDocuments([] { return vel::DocumentDrop{.docs = {{"b.md", "b", "MD", "둘"}}}; }));
    // The count stays at one whether the work is over or not, so the wait looks at the task and
    // the flag instead.
    ASSERT_TRUE(waitFor([&] { return run->state().launchedCount() == 0 && !run->indexing().get(); }));
    EXPECT_EQ(run->userDocs().get().size(), 1U);
    EXPECT_FALSE(run->state().message().get().has_value());
    const std::string failed = run->dropProblem().get();
    // The problem text has two parts: the fixed opening for a failed indexing, followed by the
    // reason.
    EXPECT_TRUE(failed.starts_with(vel::RagRun::indexingFailed)) << failed;
    // What happened and what to do, in the presenter's words; the server's own are the log's.
    EXPECT_NE(failed.find("로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("embedding failed"), std::string::npos) << failed;
    // The text is set on the run first and reaches the card with a later update of the view, hence
    // the wait.
    ASSERT_TRUE(waitFor([&] { return card->dropLabel().toStdString() == failed; }));

    // Nothing readable in the drop.
    quarntest::TempDir junk;
    // The extension is accepted, but 64 zero bytes are not text. The folder is what gets dropped,
    // and the line names the file found inside it.
    quarntest::writeFile(junk / "zeros.txt", std::string(64, '\0'));
    ASSERT_TRUE(dropped(view, {junk.path()}));
    EXPECT_EQ(run->dropProblem().get(), vel::RagRun::noReadableDocument);
    EXPECT_EQ(card->dropLabel().toStdString(), vel::RagRun::noReadableDocument);
    EXPECT_EQ(card->leftOutLines(), std::vector<QString>{line("zeros.txt", DocumentReader::Reason::notText)});
    EXPECT_EQ(run->userDocs().get().size(), 1U);

    // Called on the run itself, not through the button: clearing the documents also clears the
    // problem text and the list of files left out.
    run->clearUserDocuments();
    EXPECT_EQ(run->dropProblem().get(), "");
    EXPECT_TRUE(run->leftOut().get().empty());
}

// One file whose name is not UTF-8 (a Latin-1 name from a USB stick) loses nothing of the drop.
TEST_F(RagDocuments, AFolderWithANameThatIsNotUTF8IsIndexedWhole) {
    makeRun();
    dravik::RagView view(run, Qt::blue, picker);
    view.resize(1100, 800);
    view.show();
    quarntest::TempDir drop;
    quarntest::writeFile(drop / "a.txt", "하나");
    quarntest::writeFile(drop / "b.txt", "둘");
    quarntest::writeFile(drop / "\xe9t\xe9.txt", "셋");
    // Hands the folder to the card's callback directly, without a drag event in between.
    view.sourceCard()->onDocs({drop.path()});
    ASSERT_TRUE(indexed(3)) << run->dropProblem().get();
    EXPECT_EQ(run->dropProblem().get(), "");
    ASSERT_TRUE(waitFor([&] { return view.sourceCard()->rowTitles().size() == 3; }));
    std::vector<QString> titles = view.sourceCard()->rowTitles();
    // Sorted so that the check does not depend on the order in which the folder's files are read.
    std::sort(titles.begin(), titles.end());
    // The byte E9 is a letter in Latin-1 but not valid UTF-8 here. Each of the two becomes the
    // replacement character U+FFFD, with the plain "t" kept between them.
    EXPECT_EQ(titles, (std::vector<QString>{"a", "b", QString::fromUtf8("\uFFFDt\uFFFD")}));
}

TEST_F(RagDocuments, TheNewestTurnIsOpenAndEarlierOnesFolded) {
    makeRun();
    dravik::RagView view(run, Qt::blue, picker);
    view.resize(1100, 900);
    view.show();
    ASSERT_TRUE(run->takeDocuments([] {
        return vel::DocumentDrop{
            .docs = {{"a.md", "a", "MD", "보강은 토요일입니다."}, {"b.md", "b", "MD", "환불은 전액입니다."}}};
    }));
    ASSERT_TRUE(indexed(2));

    // A click on a disabled button does nothing, and the view enables the button only when it has
    // seen the indexing end. Without this wait the question might not be asked.
    ASSERT_TRUE(waitFor([&] { return view.askButton()->isEnabled(); }));
    view.askButton()->click();
    ASSERT_TRUE(waitFor([&] { return run->turns().get().size() == 1 && view.turnCards().size() == 1; }))
        << run->state().statusOf(0).error << " / " << run->state().statusOf(1).error;
    ASSERT_TRUE(waitFor([&] { return !view.currentCard()->isVisible(); }));
    auto first = view.turnCards();
    EXPECT_TRUE(first[0]->isLatest());
    // The newest turn has no foldable group, so the pointer is null and its two passages stand
    // open as rows.
    EXPECT_EQ(first[0]->closedSources(), nullptr);
    EXPECT_EQ(first[0]->passageRows().size(), 2U);
    EXPECT_EQ(first[0]->questionText().toStdString(), "Q. 이 문서의 요점은?");
    EXPECT_FALSE(view.documentHint()->isVisible());

    // Set on the run, as if typed; the click below asks it as a second turn of the same
    // conversation.
    run->question("환불은요?");
    ASSERT_TRUE(waitFor([&] { return view.askButton()->isEnabled(); }));
    view.askButton()->click();
    ASSERT_TRUE(waitFor([&] { return run->turns().get().size() == 2 && !view.currentCard()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return view.turnCards().size() == 2; }));
    // The cards are fetched anew because the newest turn comes first: the earlier turn has moved
    // from index 0 to index 1 and now keeps its two passages in a closed group.
    const auto cards = view.turnCards();
    EXPECT_TRUE(cards[0]->isLatest());
    EXPECT_EQ(cards[0]->questionText().toStdString(), "Q. 환불은요?");
    EXPECT_FALSE(cards[1]->isLatest());
    ASSERT_NE(cards[1]->closedSources(), nullptr);
    EXPECT_FALSE(cards[1]->closedSources()->isExpanded());
    EXPECT_EQ(cards[1]->closedSources()->header()->text().toStdString(), "찾은 근거 2개");
}

TEST_F(RagDocuments, TheEvidenceFoundShowsUntilItsAnswerIsWritten) {
    makeRun();
    dravik::RagView view(run, Qt::blue, picker);
    view.resize(1100, 900);
    view.show();
    ASSERT_TRUE(run->takeDocuments([] { return vel::DocumentDrop{.docs = {{"a.md", "a", "MD", "본문"}}}; }));
    ASSERT_TRUE(indexed(1));
    // Only the search, as autoplay takes the steps one at a time.
    run->launch([run = run] { run->run(0); });
    // Step 0 is done and nothing runs, so the answer step has not begun. This is the state between
    // evidence and answer that the checks below look at.
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(0).isDone() && !run->state().isRunning(); }));
    ASSERT_TRUE(
        waitFor([&] { return view.currentSources() != nullptr && view.currentSources()->isVisible(); }));
    EXPECT_TRUE(view.currentCard()->isVisible());
    // The row that announces the search gives way to the evidence, while the card around them
    // stays.
    EXPECT_FALSE(view.searchingRow()->isVisible());
    EXPECT_FALSE(view.documentHint()->isVisible());
}

TEST_F(RagDocuments, WhileAQuestionIsAnsweredNoTurnIsTheLatest) {
    makeRun();
    dravik::RagView view(run, Qt::blue, picker);
    view.resize(1100, 900);
    view.show();
    ASSERT_TRUE(run->takeDocuments([] { return vel::DocumentDrop{.docs = {{"a.md", "a", "MD", "본문"}}}; }));
    ASSERT_TRUE(indexed(1));
    ASSERT_TRUE(waitFor([&] { return view.askButton()->isEnabled(); }));
    view.askButton()->click();
    // The first turn has to have its card before the second question, so that there is a card that
    // can lose its latest mark.
    ASSERT_TRUE(waitFor([&] { return view.turnCards().size() == 1; }));
    // The question's embedding is held: step 0 stays running with the current card up.
    server.enqueue(
        "/api/embed",
        json{{"lines", json::array({json{{"embeddings", json::array({std::vector<float>(8, 0.35F)})}}})},
             {"hold", 0}});
    // The held reply is queued before this click; otherwise the request would be answered at once
    // and the running state could not be observed.
    view.askButton()->click();
    ASSERT_TRUE(waitFor([&] { return view.currentCard()->isVisible(); }));
    EXPECT_TRUE(view.searchingRow()->isVisible());
    EXPECT_FALSE(view.askButton()->isEnabled());
    // The earlier card stays on the screen, but while the new question is being answered it no
    // longer counts as the latest.
    ASSERT_TRUE(waitFor([&] { return !view.turnCards().empty() && !view.turnCards()[0]->isLatest(); }));
    // A drop now waits.
    dragFiles(view.sourceCard(), {fixture("notes.md")}, true);
    // A drop that was taken would have raised this flag before dragFiles() returned, so no wait is
    // needed to see that it was turned down.
    EXPECT_FALSE(run->indexing().get());
    server.release();
    ASSERT_TRUE(waitFor([&] { return run->turns().get().size() == 2 && !view.currentCard()->isVisible(); }));
    // Still one document after the answer is finished: the drop made while a step ran was refused,
    // not kept for later.
    EXPECT_EQ(run->userDocs().get().size(), 1U);
}

} // namespace
