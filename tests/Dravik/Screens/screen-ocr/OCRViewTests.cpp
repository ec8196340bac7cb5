// The document recognition screen offscreen, on a run put into fixed states.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <fstream>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Screens/OCRView.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"

namespace {

using dravik::OCRView;
using vel::OCRRun;
using Kind = vel::StepStatus::Kind;

// Drives the real recognition view offscreen over a real run whose recognition step is not
// executed: the tests set step states and results by hand, then read the widgets back. The fixture
// writes two sample pages into a data home, builds the run from a scenario and shows the view on
// it. After a change to the run, settle() handles the pending events and flushes the view's
// binding, so the tests call it before they look at the widgets. The function below makes the
// application and installs the main queue on its first call; later calls return the same
// application.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

// Builds a result by hand: two lines with their rectangles, the same two texts as paragraphs and,
// on request, one table of two rows with two cells each.
quarn::OCRDocument readDocument(bool withTable) {
    quarn::OCRDocument document;
    document.lines = {{"견적서", {0.1, 0.1, 0.3, 0.05}, 0.9f},
                      {"합계 12,000원", {0.1, 0.8, 0.5, 0.05}, 0.9f}};
    document.paragraphs = {"견적서", "합계 12,000원"};
    if (withTable) document.tables.push_back({{{"품목", "금액"}, {"복사용지", "12,000"}}, {}});
    document.seconds = 1.2;
    return document;
}

class OCRScreen : public testing::Test {
  protected:
    // The order matters: the application has to exist before any widget, and the page pictures and
    // the scan list are written before the run is built, because the run is then expected to have
    // two pages.
    void SetUp() override {
        application();
        vel::ScanSet scans;
        scans.templateName = "ocr";
        scans.pages = {{"quote.jpg", vel::ScanLevel::clean, "견적서", {}},
                       {"memo.jpg", vel::ScanLevel::clean, "메모", {}}};
        for (const auto& page : scans.pages) {
            std::filesystem::create_directories(home.sampleFolder(set));
            // The pages are flat light grey pictures of 300 by 400. Nothing can be read on them;
            // the recognised text in the tests comes from readDocument().
            quarn::OCREngine::writeJPEG(*quarn::Image::filled(300, 400, 0xf0f0f0ff),
                                        home.sampleFolder(set) / page.file, 0.8);
        }
        reconciletest::writeScans(home, set, scans);
        reconciletest::ensureMainQueue();
        const vel::Scenario found = reconciletest::scenario("sales-ocr");
        vel::RunContext context;
        context.hub = reconciletest::hubAt("http://127.0.0.1:9");
        run = std::make_shared<OCRRun>(found, std::get<vel::OCRConfig>(found.config.storage()), context);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // view.
        ASSERT_EQ(run->pages().size(), 2u);
        makeView();
    }

    // Replaces the current view. The new one is built before the old one is destroyed, so for a
    // moment both exist on the same run.
    void makeView() {
        view = std::make_unique<OCRView>(run, QColor("#0ea5e9"));
        view->resize(1300, 800);
        view->show();
    }

    // Lets the run's changes reach the screen.
    void settle() {
        QCoreApplication::processEvents();
        view->binding().flush();
    }

    void drop(const std::vector<std::filesystem::path>& files) {
        QList<QUrl> urls;
        for (const auto& file : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        // The event holds only a pointer to this data, so `data` has to live until the event has
        // been handled.
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the picture: outside a real drag the application does not route drop events.
        static_cast<QObject*>(view->picture())->event(&event);
        // The event counts as accepted even when its first file is a text file, so acceptance does
        // not tell whether a picture will be read.
        EXPECT_TRUE(event.isAccepted());
    }

    // Members are destroyed in reverse order: the view goes first, then the fixture's hold on the
    // run, then the data home with the page files.
    reconciletest::DataHome home;
    const std::string set = "sales-documents";
    std::shared_ptr<OCRRun> run;
    std::unique_ptr<OCRView> view;
};

TEST_F(OCRScreen, IsTheScreenOfTheRun) {
    dravik::registerFlowScreens();
    std::unique_ptr<QWidget> made(dravik::ScreenRegistry::shared().make(run, QColor("#0ea5e9")));
    // The cast gives null for a missing widget as well as for a screen of another type, so one
    // check covers both.
    EXPECT_TRUE(dynamic_cast<OCRView*>(made.get()));
}

TEST_F(OCRScreen, TheHintShowsWhateverTheTabUntilSomethingIsRead) {
    const QString notStarted =
        "아직 읽은 내용이 없어요. [시작] → [다음: 글자와 표 읽기]를 누르면 Tesseract가 글과 표를 찾습니다";
    EXPECT_EQ(view->hint()->text(), notStarted);
    for (int tab : {0, 1, 2}) {
        view->setTab(tab);
        EXPECT_TRUE(view->hint()->isVisible());
        EXPECT_FALSE(view->paragraphsPane()->isVisible());
        EXPECT_FALSE(view->tablesPane()->isVisible());
        EXPECT_FALSE(view->questionPane()->isVisible());
    }
    // Step 0 is the start, step 1 the recognition and step 2 the answer. The tests below address
    // the steps by these numbers.
    run->state().markDone(0);
    run->state().begin(1);
    settle();
    EXPECT_EQ(view->hint()->text(), "Tesseract가 글과 표를 찾는 중입니다…");
    EXPECT_FALSE(view->samplePicker()->isEnabled()) << "the sample stays while a step runs";
    EXPECT_TRUE(view->tabPicker()->isEnabled());
    EXPECT_TRUE(view->questionField()->isEnabled());
    // The error's own text does not appear in the hint, which has a fixed sentence for a failed
    // recognition.
    run->state().fail(1, std::runtime_error("안 됨"));
    settle();
    EXPECT_EQ(view->hint()->text(), "글과 표를 찾지 못했어요. [다시: 글자와 표 읽기]를 눌러 다시 해 보세요");
    EXPECT_TRUE(view->samplePicker()->isEnabled());
}

TEST_F(OCRScreen, RecognitionOpensTablesOrParagraphsAndAnsweringTheQuestion) {
    run->state().markDone(0);
    run->state().begin(1);
    // Lets the view see step 1 running, so that the finish below is a change it can react to. A
    // view that first meets a finished run keeps its tab, as AFirstShowMovesNoTab checks.
    settle();
    // The three values are the document, the table accuracy and the answer. 0.933 becomes the
    // 93.3% in the pill, and the empty braces mean there is no answer yet.
    run->adopt({readDocument(true), 0.933, {}});
    run->state().finish(1);
    settle();
    EXPECT_EQ(view->tab(), 1);
    ASSERT_TRUE(view->tablesPane()->isVisible());
    // The nesting is table, row, cell: one table, two rows, two cells in each.
    EXPECT_EQ(view->tableTexts(),
              (std::vector<std::vector<std::vector<QString>>>{{{"품목", "금액"}, {"복사용지", "12,000"}}}));
    EXPECT_FALSE(view->noTables()->isVisible());
    EXPECT_TRUE(view->accuracyPill()->isVisible());
    EXPECT_EQ(view->accuracyPill()->text(), "표 칸 정답 일치 93.3%");
    EXPECT_EQ(view->accuracyPill()->symbol(), "checkmark.seal");
    ASSERT_EQ(view->picture()->boxes().size(), 2u) << "one frame per line";
    EXPECT_EQ(view->picture()->boxes()[0].rect, QRectF(0.1, 0.1, 0.3, 0.05));
    // A colour stores its alpha with limited precision, so 0.6 is compared with a tolerance.
    EXPECT_NEAR(view->picture()->boxes()[0].color.alphaF(), 0.6, 0.01);
    EXPECT_TRUE(view->picture()->framesOutside()) << "the frames leave the small print readable";
    EXPECT_TRUE(view->picture()->boxes()[0].label.isEmpty());

    // A tab chosen by hand stays until the answer starts.
    view->setTab(0);
    EXPECT_EQ(view->paragraphTexts(), (std::vector<QString>{"견적서", "합계 12,000원"}));
    run->state().begin(2);
    settle();
    EXPECT_EQ(view->tab(), 2);
    EXPECT_TRUE(view->questionPane()->isVisible());
    run->adopt({readDocument(true), 0.933, "합계는 12,000원입니다."});
    settle();
    // Flushed before reading, so the check does not depend on when the answer widget brings out
    // new text.
    view->answer()->flush();
    EXPECT_EQ(view->answer()->text(), "합계는 12,000원입니다.");

    // Read again without a table: the paragraphs, and the tables tab says there is none.
    run->state().invalidate(1);
    // The result is cleared and settled before the second read, so the view passes through the
    // unread state and the finish counts as a new change. That moves it from tab 2 to tab 0, since
    // the new document has no table.
    run->adopt({std::nullopt, std::nullopt, {}});
    settle();
    run->state().begin(1);
    settle();
    run->adopt({readDocument(false), std::nullopt, {}});
    run->state().finish(1);
    settle();
    EXPECT_EQ(view->tab(), 0);
    view->setTab(1);
    EXPECT_TRUE(view->noTables()->isVisible());
    EXPECT_FALSE(view->accuracyPill()->isVisible());
}

TEST_F(OCRScreen, AFirstShowMovesNoTab) {
    run->state().markDone(0);
    run->state().markDone(1);
    run->adopt({readDocument(true), std::nullopt, {}});
    // The document has a table, so a view that reacted to the finished step would go to tab 1.
    // Staying on tab 0 shows that the first look only takes the state in.
    makeView();
    settle();
    EXPECT_EQ(view->tab(), 0);
    EXPECT_TRUE(view->paragraphsPane()->isVisible());
}

TEST_F(OCRScreen, AnotherSampleClearsTheOutlinesAndAsksItsFirstQuestion) {
    EXPECT_EQ(view->questionField()->text(), "합계 금액은 얼마인가요?");
    ASSERT_FALSE(view->suggestionLinks().empty());
    EXPECT_FALSE(view->picture()->image().isNull());
    run->state().markDone(0);
    run->state().markDone(1);
    run->adopt({readDocument(true), 1.0, {}});
    settle();
    EXPECT_FALSE(view->picture()->boxes().empty());

    // The second suggestion's link writes it into the question; asking is left to the control bar.
    view->setTab(2);
    auto* second = dynamic_cast<QAbstractButton*>(view->suggestionLinks().at(1));
    ASSERT_TRUE(second);
    second->click();
    settle();
    EXPECT_EQ(run->question().get(), second->text().toStdString());
    EXPECT_EQ(view->questionField()->text(), second->text());
    EXPECT_EQ(run->state().statusOf(2).kind, Kind::waiting);

    // The second button is the memo page. Choosing it discards the result: the outlines go and
    // recognition falls back from done to waiting, which brings the hint back.
    dynamic_cast<QAbstractButton*>(view->samplePicker()->button(1))->click();
    settle();
    EXPECT_EQ(run->selected().get(), 1);
    EXPECT_TRUE(view->picture()->boxes().empty());
    EXPECT_EQ(run->state().statusOf(1).kind, Kind::waiting);
    EXPECT_EQ(view->questionField()->text(), "") << "the memo page has no ready questions";
    EXPECT_TRUE(view->hint()->isVisible());
}

TEST_F(OCRScreen, ADropReadsOnlyTheFirstFileAndAPictureStaysOverTheSamples) {
    quarntest::TempDir folder;
    const auto memo = folder.path() / "memo.txt";
    std::ofstream(memo) << "글입니다";
    const auto wide = folder.path() / "wide.png";
    // The two pictures differ in size, 120 by 40 and 40 by 90, so the size on the screen tells
    // which of them was read.
    quarn::OCREngine::writePNG(*quarn::Image::filled(120, 40, 0x202020ff), wide);
    const auto tall = folder.path() / "tall.png";
    quarn::OCREngine::writePNG(*quarn::Image::filled(40, 90, 0x202020ff), tall);

    // A text file first: nothing, though a picture follows it. The next drop shows it was ignored.
    drop({memo, wide});
    drop({tall, memo});
    // The picture may arrive after the drop has been handled, so the test waits with the event
    // loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->custom().get() != nullptr; }, 30000));
    settle();
    // Had the first drop gone on to the wide picture, the width could be 120 here.
    EXPECT_EQ(run->custom().get()->width, 40);
    EXPECT_EQ(view->picture()->image().size(), QSize(40, 90));
    EXPECT_EQ(view->questionField()->text(), "이 문서는 무슨 문서인가요?") << "the general questions";

    dynamic_cast<QAbstractButton*>(view->samplePicker()->button(1))->click();
    settle();
    // The sample pages are 300 by 400, so this size can only belong to the dropped picture.
    EXPECT_EQ(view->picture()->image().size(), QSize(40, 90)) << "the dropped picture stays shown";
    EXPECT_EQ(run->state().statusOf(1).kind, Kind::waiting);
}

} // namespace
