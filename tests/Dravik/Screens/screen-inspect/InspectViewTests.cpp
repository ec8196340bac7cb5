// The photo inspection screen offscreen, on runs of the catalog's photo scenarios put into fixed states.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Dravik/Camera/camera/FakeCameraBackend.h"
#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/Shell/app-base/ScreenFit.h"
#include "Dravik/UI/Camera/CameraModel.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Demo/ZoomScope.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/InspectView.h"
#include "Dravik/UI/Screens/ReconcileView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/WorkerPool.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"
#include "common/ClaimingPNG.h"
#include "common/FakeEngine.h"

namespace {

using dravik::InspectView;
using dravik::SystemColor;
using dravik::Theme::color;
using vel::InspectConfig;
using vel::InspectRun;
using Kind = vel::StepStatus::Kind;

QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

vel::Scenario photoScenario(const std::string& id) {
    for (const char* file : {"cafe.json", "sales.json"}) {
        std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios" / file);
        for (const auto& entry : nlohmann::json::parse(in)) {
            if (entry.at("id") == id) return entry.get<vel::Scenario>();
        }
    }
    throw std::runtime_error("no scenario " + id);
}

vel::PersonCheck examined(double x, bool head, bool helmet, bool vest, std::string note) {
    vel::PersonCheck person;
    person.box = {x, 0.2, 0.2, 0.7};
    person.headVisible = head;
    person.helmet = helmet;
    person.vest = vest;
    person.note = std::move(note);
    return person;
}

quarn::JSONValue siteJSON(const char* text) {
    return quarn::JSONValue::fromJSON(nlohmann::json::parse(text));
}

class InspectScreen : public testing::Test {
  protected:
    void SetUp() override {
        application();
        reconciletest::ensureMainQueue();
    }

    void open(const std::string& id, const std::function<void(InspectConfig&)>& change = {}) {
        const vel::Scenario found = photoScenario(id);
        InspectConfig config = std::get<InspectConfig>(found.config.storage());
        if (change) change(config);
        vel::RunContext context;
        context.hub = reconciletest::hubAt("http://127.0.0.1:9");
        context.catalog = std::make_shared<vel::Catalog>(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog");
        run = std::make_shared<InspectRun>(found, std::move(config), context);
        view = std::make_unique<InspectView>(run, QColor("#f97316"));
        view->resize(1300, 820);
        view->show();
        // The sample pictures are decoded on workers and reach the screen through the main queue.
        ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(30)));
        settle();
    }

    void settle() {
        QCoreApplication::processEvents();
        view->binding().flush();
    }

    // Until every dropped file read so far has reached the main queue, and past it.
    void letDropsLand() {
        ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(30)));
        settle();
    }

    bool drop(const std::vector<std::filesystem::path>& files) {
        QList<QUrl> urls;
        for (const auto& file : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the photo: outside a real drag the application does not route drop events.
        static_cast<QObject*>(view->photo())->event(&event);
        return event.isAccepted();
    }

    // Runs one step as the control bar would, and waits for it to end (again, when it ran before).
    void runStep(int step) {
        const auto runs = run->state().runs().get();
        const int begun = runs.count(step) ? runs.at(step) : 0;
        run->startWork(step, [] { return false; });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto now = run->state().runs().get();
                return now.count(step) && now.at(step) > begun;
            },
            30000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto kind = run->state().statusOf(step).kind;
                return kind == Kind::done || kind == Kind::failed;
            },
            30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !run->isBusy(); }, 30000));
        settle();
    }

    // The description step run again, ending with `description` whole.
    void describe(const std::string& description) {
        run->state().begin(1);
        run->adopt({{}, std::nullopt, description});
        run->state().finish(1);
        settle();
    }

    // A description grown one sentence at a time (`sentence(n)`, n from 0, at most `most` of them) until it
    // is as tall as the result panel's view in the font it is drawn in here, so that what comes below it
    // starts out of view.
    void describeAsTallAsTheView(size_t most, const std::function<std::string(size_t)>& sentence) {
        QScrollArea* panel = view->resultPanel();
        std::string description;
        for (size_t n = 0; n < most && view->description()->height() < panel->viewport()->height(); ++n) {
            description += sentence(n);
            run->adopt({{}, std::nullopt, description});
            settle();
            view->description()->flush();
            settle();
        }
    }

    std::vector<QString> metricTexts() const {
        std::vector<QString> texts;
        for (auto* metric : view->metrics()) {
            if (!metric->isHidden()) texts.push_back(metric->title() + "=" + metric->value());
        }
        return texts;
    }

    static QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

    reconciletest::DataHome home;
    std::shared_ptr<InspectRun> run;
    std::unique_ptr<InspectView> view;
};

TEST_F(InspectScreen, IsTheScreenOfTheRun) {
    open("sales-ppe");
    dravik::registerFlowScreens();
    std::unique_ptr<QWidget> made(dravik::ScreenRegistry::shared().make(run, QColor("#f97316")));
    EXPECT_TRUE(dynamic_cast<InspectView*>(made.get()));
}

TEST_F(InspectScreen, ANewRunOutlinesTheFirstSampleAndShowsItWithoutFrames) {
    open("sales-ppe");
    ASSERT_EQ(view->tiles().size(), 3u);
    EXPECT_TRUE(view->tiles()[0]->isOutlined());
    EXPECT_FALSE(view->tiles()[1]->isOutlined());
    for (auto* tile : view->tiles()) {
        EXPECT_TRUE(tile->hasPicture());
        EXPECT_EQ(tile->shownTitle(), tile->text()) << "the whole title stays on its line";
    }
    EXPECT_EQ(view->cameraTile()->text(), "카메라");
    EXPECT_EQ(apptest::symbolOf(view->cameraTile()), "camera.fill");
    EXPECT_TRUE(view->photo()->isVisible());
    EXPECT_FALSE(view->photo()->image().isNull());
    EXPECT_TRUE(view->photo()->boxes().empty());
    EXPECT_TRUE(view->siteHint()->isVisible());
    EXPECT_EQ(view->siteHint()->text(), "사진을 고르고 [시작] → [다음: 착용 점검]");
    EXPECT_FALSE(view->metrics().at(0)->isVisible());
}

TEST_F(InspectScreen, TheSiteCheckShowsFiguresVerdictFramesAndPeople) {
    open("sales-ppe", [](InspectConfig& config) {
        config.fields.clear();
        for (const char* name : {"people", "helmet_missing", "vest_missing", "verdict", "action"}) {
            quarn::FieldSpec field;
            field.name = name;
            field.title = name == std::string("action") ? "조치" : name;
            config.fields.push_back(field);
        }
    });
    // The site says 2 people; three were examined: the larger count wins.
    run->adopt(
        {{examined(0.05, true, true, true, "랙 앞에서 작업"), examined(0.4, true, true, false, "케이블 정리"),
          examined(0.7, true, true, true, "사다리 옆")},
         siteJSON(
             R"({"people":2,"helmet_missing":0,"vest_missing":1,"verdict":"적합","action":"조끼 착용"})"),
         {}});
    settle();
    EXPECT_FALSE(view->siteHint()->isVisible());
    EXPECT_EQ(metricTexts(), (std::vector<QString>{"사람=3", "안전모 미착용=0", "조끼 미착용=1"}));
    EXPECT_TRUE(view->verdictLabel()->isVisible());
    EXPECT_EQ(view->verdictLabel()->text(), "적합");
    EXPECT_EQ(textColor(view->verdictLabel()), dravik::Theme::textColor(color(SystemColor::green)));
    EXPECT_EQ(view->verdictLabel()->font().pixelSize(), 34);
    ASSERT_EQ(view->fieldCards()->values().size(), 1u) << "only the field the figures do not show";
    EXPECT_TRUE(view->fieldCards()->isVisible());

    const auto& boxes = view->photo()->boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].label, "1 ⛑");
    EXPECT_EQ(boxes[0].color, color(SystemColor::green));
    EXPECT_EQ(boxes[1].label, "2 ⛑ · 조끼 ✗");
    EXPECT_EQ(boxes[1].color, color(SystemColor::red));
    EXPECT_EQ(boxes[1].rect, QRectF(0.4, 0.2, 0.2, 0.7));
    const auto rows = view->personRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->text(), "2번: 케이블 정리");
    EXPECT_EQ(apptest::symbolOf(rows[1]), "xmark.octagon");
    EXPECT_EQ(apptest::symbolOf(rows[0]), "checkmark.circle");

    // A hidden head without a vest: gray, counted as unclear and without a vest, not without a hard hat.
    run->adopt({{examined(0.1, false, false, false, "뒷모습")}, siteJSON(R"({"verdict":"부적합"})"), {}});
    settle();
    EXPECT_EQ(metricTexts(),
              (std::vector<QString>{"사람=1", "안전모 미착용=0", "조끼 미착용=1", "판단 불가=1"}));
    EXPECT_EQ(view->photo()->boxes().at(0).label, "1 판단 불가 · 조끼 ✗");
    EXPECT_EQ(view->photo()->boxes().at(0).color, color(SystemColor::gray));
    ASSERT_EQ(view->personRows().size(), 1u);
    EXPECT_EQ(view->personRows()[0]->text(), "1번: 머리가 안 보여 판단 불가");
    EXPECT_EQ(apptest::symbolOf(view->personRows()[0]), "questionmark.circle");
    EXPECT_EQ(textColor(view->verdictLabel()), dravik::Theme::textColor(color(SystemColor::red)));

    // Only the site's counts: its figures, no unclear tile, no rows; no verdict, no line.
    run->adopt({{}, siteJSON(R"({"people":4,"helmet_missing":2,"vest_missing":0})"), {}});
    settle();
    EXPECT_EQ(metricTexts(), (std::vector<QString>{"사람=4", "안전모 미착용=2", "조끼 미착용=0"}));
    EXPECT_TRUE(view->personRows().empty());
    EXPECT_TRUE(view->photo()->boxes().empty());
    EXPECT_FALSE(view->verdictLabel()->isVisible());
    EXPECT_TRUE(view->fieldCards()->isVisible());
}

TEST_F(InspectScreen, ChoosingASampleClearsTheResultsUnlessItIsTheSameOne) {
    open("sales-ppe");
    run->adopt({{examined(0.1, true, false, true, "작업 중")}, siteJSON(R"({"people":1})"), {}});
    settle();
    view->tiles()[0]->click();
    settle();
    EXPECT_EQ(run->people().get().size(), 1u) << "the chosen tile again changes nothing";
    EXPECT_EQ(view->photo()->boxes().size(), 1u);

    const QImage first = view->photo()->image();
    view->tiles()[2]->click();
    settle();
    EXPECT_EQ(run->selected().get(), 2);
    EXPECT_TRUE(view->tiles()[2]->isOutlined());
    EXPECT_FALSE(view->tiles()[0]->isOutlined());
    EXPECT_TRUE(run->people().get().empty());
    EXPECT_TRUE(view->photo()->boxes().empty());
    EXPECT_NE(view->photo()->image(), first);
    EXPECT_TRUE(view->siteHint()->isVisible());
}

TEST_F(InspectScreen, TheStripAndTheDropAreLockedWhileAStepRuns) {
    open("sales-ppe");
    quarntest::TempDir folder;
    const auto photo = folder.path() / "site.png";
    quarn::OCREngine::writePNG(*quarn::Image::filled(64, 48, 0x336699ff), photo);

    run->state().begin(1);
    settle();
    EXPECT_FALSE(view->strip()->isEnabled());
    EXPECT_FALSE(view->cameraTile()->isEnabled());
    EXPECT_FALSE(drop({photo})) << "refused while a step runs";
    letDropsLand();
    EXPECT_EQ(run->custom().get(), nullptr);
    run->state().finish(1);
    settle();
    EXPECT_TRUE(view->strip()->isEnabled());
    EXPECT_TRUE(view->cameraTile()->isEnabled());
}

TEST_F(InspectScreen, ADropTakesTheFirstPictureAndOneReadAfterAStepStartedIsDiscarded) {
    open("sales-ppe");
    quarntest::TempDir folder;
    const auto memo = folder.path() / "memo.txt";
    std::ofstream(memo) << "사진이 아닙니다";
    const auto huge = folder.path() / "huge.png";
    std::ofstream(huge, std::ios::binary) << quarntest::claimingPNG(100000, 100000);
    const auto wide = folder.path() / "wide.png";
    quarn::OCREngine::writePNG(*quarn::Image::filled(120, 40, 0x202020ff), wide);
    const auto tall = folder.path() / "tall.png";
    quarn::OCREngine::writePNG(*quarn::Image::filled(40, 90, 0x202020ff), tall);

    // No picture, a picture too large to read, a picture after a text file: nothing.
    EXPECT_TRUE(drop({memo, wide}));
    EXPECT_TRUE(drop({huge}));
    letDropsLand();
    EXPECT_EQ(run->custom().get(), nullptr);

    EXPECT_TRUE(drop({tall, wide}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->custom().get() != nullptr; }, 30000));
    settle();
    EXPECT_EQ(run->custom().get()->width, 40);
    EXPECT_EQ(view->photo()->image().size(), QSize(40, 90));
    for (auto* tile : view->tiles())
        EXPECT_FALSE(tile->isOutlined()) << "a photo of one's own outlines no sample";

    // Dropped while nothing ran, read after a step began: the step keeps its photo.
    const auto taken = run->custom().get();
    EXPECT_TRUE(drop({wide}));
    run->state().begin(0);
    letDropsLand();
    EXPECT_EQ(run->custom().get(), taken);
    EXPECT_EQ(view->photo()->image().size(), QSize(40, 90));
    run->state().finish(0);
    settle();

    // A sample tile takes the sample back.
    view->tiles()[1]->click();
    settle();
    EXPECT_EQ(run->custom().get(), nullptr);
    EXPECT_TRUE(view->tiles()[1]->isOutlined());
}

TEST_F(InspectScreen, ASampleNameOutsideTheImagesShowsItsTitleAloneAndNoPhoto) {
    open("sales-ppe", [](InspectConfig& config) { config.samples[0].file = "../scenarios/sales.json"; });
    EXPECT_FALSE(view->tiles()[0]->hasPicture());
    EXPECT_TRUE(view->tiles()[1]->hasPicture());
    EXPECT_FALSE(view->photo()->isVisible()) << "no photo and nothing to drop on";
    view->tiles()[1]->click();
    settle();
    EXPECT_TRUE(view->photo()->isVisible());
}

TEST_F(InspectScreen, TheDescriptionAndItsQuestionsFollowTheSteps) {
    open("cafe-space");
    EXPECT_EQ(view->description()->placeholder(),
              "사진을 고르고 [시작] → [다음: 사진 설명]을 누르면 로컬 모델이 사진을 설명합니다");
    EXPECT_TRUE(view->description()->showsPlaceholder());
    EXPECT_FALSE(view->askCard()->isVisible());

    runStep(0);
    ASSERT_EQ(run->state().statusOf(0).kind, Kind::done) << run->state().statusOf(0).error;
    run->state().begin(1);
    settle();
    EXPECT_EQ(view->description()->placeholder(), "사진을 보는 중…");
    EXPECT_FALSE(view->askCard()->isVisible());
    run->state().fail(1, std::runtime_error("모델 없음"));
    settle();
    EXPECT_EQ(view->description()->placeholder(),
              "설명하지 못했어요. [다시: 사진 설명]을 눌러 다시 해 보세요");

    describe("창가에 2인용 테이블 네 개가 있습니다.");
    view->description()->flush();
    EXPECT_EQ(view->description()->text(), "창가에 2인용 테이블 네 개가 있습니다.");
    ASSERT_TRUE(view->askCard()->isVisible());
    EXPECT_EQ(view->questionField()->text(), "콘센트 자리가 있을까요?") << "the sample's first question";
    EXPECT_TRUE(view->askButton()->isEnabled());
    EXPECT_FALSE(view->answerBox()->isVisible());
    ASSERT_EQ(view->suggestionButtons().size(), 2u);
    EXPECT_TRUE(view->suggestionButtons()[1]->isEnabled());

    // An empty question cannot be asked; spaces can.
    view->questionField()->clear();
    run->setQuestion("");
    settle();
    EXPECT_FALSE(view->askButton()->isEnabled());
    view->ask();
    settle();
    EXPECT_EQ(run->state().statusOf(2).kind, Kind::waiting);
    QTest::keyClicks(view->questionField(), "  ");
    settle();
    EXPECT_EQ(run->question().get(), "  ");
    EXPECT_TRUE(view->askButton()->isEnabled());

    // While the answer runs the card stays, with the question asked over the waiting answer.
    run->setQuestion("몇 명이 앉을 수 있나요?");
    run->state().begin(2);
    settle();
    EXPECT_TRUE(view->askCard()->isVisible());
    EXPECT_TRUE(view->answerBox()->isVisible());
    EXPECT_EQ(view->askedLabel()->text(), "Q. 몇 명이 앉을 수 있나요?");
    EXPECT_TRUE(view->answer()->showsPlaceholder());
    EXPECT_EQ(view->answer()->placeholder(), "사진을 다시 보는 중…");
    EXPECT_FALSE(view->askButton()->isEnabled());
    EXPECT_FALSE(view->suggestionButtons()[0]->isEnabled());
    EXPECT_FALSE(view->strip()->isEnabled());
    run->state().finish(2);
    settle();
}

TEST_F(InspectScreen, ASuggestedQuestionIsAskedAndOnlyTheAnswerStepRuns) {
    open("cafe-space");
    auto engine = std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{
        quarntest::FakeEngine::answer({"네 명이 ", "앉을 수 있어요."})});
    run->setAnswerer(engine);
    runStep(0);
    run->state().markDone(1);
    run->adopt({{}, std::nullopt, "창가 좌석입니다."});
    settle();
    ASSERT_EQ(view->suggestionButtons().size(), 2u);
    view->suggestionButtons()[1]->click();
    EXPECT_EQ(run->question().get(), "몇 명이 앉을 수 있나요?");
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->state().statusOf(2).kind == Kind::done; }, 30000))
        << run->state().statusOf(2).error;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->isBusy(); }, 30000));
    settle();
    view->answer()->flush();
    EXPECT_EQ(view->questionField()->text(), "몇 명이 앉을 수 있나요?");
    EXPECT_EQ(view->askedLabel()->text(), "Q. 몇 명이 앉을 수 있나요?");
    EXPECT_EQ(view->answer()->text(), "네 명이 앉을 수 있어요.");
    EXPECT_TRUE(view->answerBox()->isVisible());
    EXPECT_EQ(engine->requests().size(), 1u);
    EXPECT_EQ(run->state().statusOf(1).kind, Kind::done) << "the description was not made again";
}

// Once a step failed, its result place says so and names the button that takes it again, whatever part of
// its text had arrived: a description or answer that stopped part-way is none, and the words stand in its
// place; a whole answer (the step failed after it, saving) stands under them, marked as whole for the screen
// check.
TEST_F(InspectScreen, AFailedStepsResultPlaceSaysSoWhateverPartHadArrived) {
    open("cafe-space");
    runStep(0);
    // The description streams in part-way, then its step fails.
    run->state().begin(1);
    run->adopt({{}, std::nullopt, "창가에 2인용 테이블"});
    settle();
    view->description()->flush();
    ASSERT_EQ(view->description()->text(), "창가에 2인용 테이블");
    run->state().fail(1, std::runtime_error("모델 서버가 답 도중에 멈췄다"));
    settle();
    EXPECT_EQ(view->description()->text(), "");
    EXPECT_EQ(view->description()->placeholder(),
              "설명하지 못했어요. [다시: 사진 설명]을 눌러 다시 해 보세요");

    describe("창가에 2인용 테이블 네 개가 있습니다.");
    const std::string answerFailure = dravik::failedStepText(run->state().scenario, 2);
    ASSERT_NE(answerFailure.find("[다시: 결과 저장]"), std::string::npos) << answerFailure;

    // The answer streams in part-way, then the server stops it.
    quarntest::FakeEngine::Turn stopped = quarntest::FakeEngine::answer({"네 명이 "});
    stopped.events.pop_back();
    stopped.error = std::make_exception_ptr(quarn::QuarnError("모델 서버가 답 도중에 멈췄다"));
    run->setAnswerer(
        std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{stopped}));
    runStep(2);
    ASSERT_EQ(run->state().statusOf(2).kind, Kind::failed);
    // What had arrived reaches the run through the main queue.
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return run->answer().get() == "네 명이 ";
    }));
    view->answer()->flush();
    EXPECT_TRUE(view->answerBox()->isVisible());
    EXPECT_EQ(view->answer()->text(), "");
    EXPECT_EQ(view->answer()->placeholder().toStdString(), answerFailure);
    EXPECT_TRUE(view->answerFailure()->isHidden()) << "said once, in the answer's place";

    // The answer comes whole, then its save fails: a file where the scenario's run folders go.
    run->setAnswerer(std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{
        quarntest::FakeEngine::answer({"네 명이 ", "앉을 수 있어요."})}));
    std::filesystem::create_directories(home.path() / "outputs");
    std::ofstream(home.path() / "outputs" / "cafe-space") << "no folder";
    runStep(2);
    ASSERT_EQ(run->state().statusOf(2).kind, Kind::failed);
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return run->answered().get() == run->asked().get();
    }));
    view->answer()->flush();
    EXPECT_EQ(view->answer()->text(), "네 명이 앉을 수 있어요.");
    EXPECT_TRUE(view->answer()->property("finished").toBool());
    EXPECT_TRUE(view->answerFailure()->isVisible());
    EXPECT_EQ(view->answerFailure()->text().toStdString(), answerFailure);
}

// Under a description that fills the panel's view by itself, on a 1280 × 800 window's screen, the answer
// written comes whole into the panel's view.
TEST_F(InspectScreen, TheAnswerWrittenComesWholeIntoView) {
    open("cafe-space");
    view->resize(980, 505);
    auto engine = std::make_shared<quarntest::FakeEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer(
            {"콘센트는 보이지 않아요. ", "창가 바 테이블 아래쪽에 있을 수 있으니 직원에게 "
                                         "물어보세요."})});
    run->setAnswerer(engine);
    runStep(0);
    run->state().markDone(1);
    QScrollArea* panel = view->resultPanel();
    // As long as this machine's fonts need: the description alone is at least as tall as the view, so the
    // answer below it starts out of view.
    // Sentences that differ, as a description's do: one sentence said over and over is a loop, no answer.
    const char* things[] = {"나무 바 테이블", "낮은 소파", "큰 화분", "책장",        "노란 조명",
                            "액자",           "벽시계",    "메뉴판",  "유리 진열장", "원형 테이블",
                            "긴 벤치",        "커피 머신", "계산대",  "우산꽂이"};
    const char* places[] = {"창가",        "입구 옆",   "안쪽 벽", "계단 아래", "기둥 뒤",
                            "화장실 앞",   "주방 쪽",   "구석",    "가운데",    "천장 아래",
                            "바닥 가까이", "문 맞은편", "선반 위", "창문 아래"};
    describeAsTallAsTheView(std::size(things) * std::size(places), [&](size_t sentence) {
        return std::string(places[sentence % std::size(places)]) + "에 " +
               things[(sentence / std::size(places) + sentence) % std::size(things)] + "이 보입니다. ";
    });
    ASSERT_GE(view->description()->height(), panel->viewport()->height());
    ASSERT_EQ(view->suggestionButtons().size(), 2u);
    view->suggestionButtons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->state().statusOf(2).kind == Kind::done; }, 30000))
        << run->state().statusOf(2).error;
    auto wholeInView = [&] {
        settle();
        const QRect box(view->answerBox()->mapTo(panel->viewport(), QPoint(0, 0)), view->answerBox()->size());
        return view->answer()->text() ==
                   "콘센트는 보이지 않아요. 창가 바 테이블 아래쪽에 있을 수 있으니 직원에게 물어보세요." &&
               box.top() >= 0 && box.bottom() <= panel->viewport()->height();
    };
    EXPECT_TRUE(QTest::qWaitFor(wholeInView, 10000));
}

// An answer brought into view stays whole in view when its height changes afterwards, on whatever turn of
// the event loop its layout ends: its lines grow (as when a font or width arrives late), or the panel's
// view gets shorter. Nothing but the layout's change moves the panel.
TEST_F(InspectScreen, TheAnswerStaysWholeInViewWhenItsLayoutChangesLater) {
    open("cafe-space");
    view->resize(980, 505);
    runStep(0);
    run->state().markDone(1);
    QScrollArea* panel = view->resultPanel();
    describeAsTallAsTheView(200, [](size_t index) {
        const size_t sentence = index + 1;
        return std::to_string(sentence) + "번째 자리에는 나무 의자가 " + std::to_string(sentence % 7 + 1) +
               "개 놓여 있습니다. ";
    });
    ASSERT_GE(view->description()->height(), panel->viewport()->height()) << "the answer starts out of view";
    run->setAnswerer(std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{
        quarntest::FakeEngine::answer({"콘센트는 보이지 않아요. ", "직원에게 물어보세요."})}));
    view->suggestionButtons()[0]->click();
    // The status read once: two reads may straddle the step's start, waiting in one and running in the other.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto kind = run->state().statusOf(2).kind;
            return kind == Kind::done || kind == Kind::failed;
        },
        30000));
    ASSERT_EQ(run->state().statusOf(2).kind, Kind::done) << run->state().statusOf(2).error;
    auto box = [&] {
        return QRect(view->answerBox()->mapTo(panel->viewport(), QPoint(0, 0)), view->answerBox()->size());
    };
    auto wholeInView = [&] {
        settle();
        return box().top() >= 0 && box().bottom() <= panel->viewport()->height();
    };
    ASSERT_TRUE(apptest::spinUntil(wholeInView));

    // Its lines grow once it is in view. Laid out at once, before any later turn: now cut at the fold.
    const int before = box().height();
    view->answer()->setPointSize(InspectView::answerSize * 2);
    dravik::settleLayout(panel);
    ASSERT_GT(box().height(), before);
    ASSERT_GT(box().bottom(), panel->viewport()->height()) << "the grown answer reaches below the view";
    ASSERT_LE(box().height(), panel->viewport()->height()) << "and fits in it";
    EXPECT_TRUE(apptest::spinUntil(wholeInView));

    // The panel's view gets shorter: the answer's bottom follows the view's.
    const int room = panel->viewport()->height();
    view->resize(view->width(), view->height() - box().height() / 2);
    ASSERT_TRUE(apptest::spinUntil([&] { return panel->viewport()->height() < room; }));
    if (box().height() <= panel->viewport()->height()) EXPECT_TRUE(apptest::spinUntil(wholeInView));
}

TEST_F(InspectScreen, TheProductFormAndItsTextsAreAlwaysThere) {
    open("cafe-product");
    EXPECT_EQ(view->askCard(), nullptr);
    EXPECT_EQ(view->siteHint(), nullptr);
    ASSERT_EQ(view->outputTexts().size(), 2u);
    for (auto* text : view->outputTexts()) {
        EXPECT_TRUE(text->isVisible());
        EXPECT_EQ(text->placeholder(), "마지막 단계에서 씁니다");
    }
    run->adopt({{}, siteJSON(R"({"name":"카페라테","color":"갈색","garnish":"라테 아트"})"), {}});
    settle();
    EXPECT_TRUE(view->photo()->boxes().empty());
    EXPECT_TRUE(view->outputTexts()[0]->showsPlaceholder());
}

TEST_F(InspectScreen, TheCameraTileOpensTheSheetWhoseShotBecomesThePhoto) {
    open("sales-ppe");
    std::vector<std::shared_ptr<cameratest::FakeCamera>> cameras;
    view->setCameraBackends([&cameras]() -> std::unique_ptr<dravik::CameraBackend> {
        auto camera = std::make_shared<cameratest::FakeCamera>();
        camera->frames = {cameratest::frameOf(64, 36, 0x4080c0ff)};
        cameras.push_back(camera);
        return std::make_unique<cameratest::FakeCameraBackend>(camera);
    });
    run->adopt({{examined(0.1, true, true, true, "작업 중")}, std::nullopt, {}});
    settle();

    // Cancelled: nothing changes, and the camera stops.
    view->cameraTile()->click();
    ASSERT_TRUE(view->isCameraShown());
    ASSERT_NE(view->cameraSheet(), nullptr);
    view->cameraSheet()->cancelButton()->click();
    EXPECT_FALSE(view->isCameraShown());
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_FALSE(cameras[0]->streaming);
    EXPECT_EQ(run->people().get().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->cameraSheet() == nullptr; }, 30000));

    // The shutter hands over the latest frame: the run's own photo, the results cleared, the sheet closed.
    view->cameraTile()->click();
    ASSERT_TRUE(view->isCameraShown());
    auto* sheet = view->cameraSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model() && sheet->model()->latest().get(); }, 30000));
    const auto frame = sheet->model()->latest().get();
    sheet->shutterButton()->click();
    settle();
    EXPECT_EQ(run->custom().get(), frame);
    EXPECT_FALSE(view->isCameraShown());
    EXPECT_TRUE(run->people().get().empty());
    EXPECT_EQ(view->photo()->image().size(), QSize(64, 36));
    for (auto* tile : view->tiles())
        EXPECT_FALSE(tile->isOutlined());
    ASSERT_EQ(cameras.size(), 2u) << "a new camera for each showing";
    EXPECT_FALSE(cameras[1]->streaming);

    // Not while a step runs.
    run->state().begin(0);
    settle();
    view->openCamera();
    EXPECT_FALSE(view->isCameraShown());
    EXPECT_EQ(cameras.size(), 2u);
    run->state().finish(0);
}

TEST(InspectFrames, ALabelStaysWholeOnThePhotoAtItsEdges) {
    using dravik::BoxedImage;
    const QRectF shown(10, 10, 400, 300);
    const QSizeF label(120, 20);
    EXPECT_EQ(BoxedImage::labelRect({100, 100, 50, 80}, label, shown), QRectF(100, 80, 120, 20));
    EXPECT_EQ(BoxedImage::labelRect({350, 100, 60, 80}, label, shown), QRectF(290, 100, 120, 20))
        << "moved left into the frame at the right edge, clear of its neighbours' labels";
    EXPECT_EQ(BoxedImage::labelRect({20, 10, 60, 80}, label, shown), QRectF(20, 10, 120, 20))
        << "moved down at the top edge";
    EXPECT_EQ(BoxedImage::labelRect({5, 50, 60, 80}, QSizeF(600, 20), shown).left(), 10)
        << "a label wider than the photo starts at its left edge";
}

TEST_F(InspectScreen, EverySymbolOfTheScreenIsDrawn) {
    for (const char* name : {"camera.fill", "text.viewfinder", "questionmark.bubble", "questionmark.circle",
                             "checkmark.circle", "xmark.octagon"}) {
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(name)) << name;
        EXPECT_NE(dravik::SymbolIcon::source(name), dravik::SymbolIcon::Source::fallback) << name;
    }
}

// With INSPECT_SCREEN_KEEP set, the three modes' pictures are written there for a reviewer to open.
// The photo fills its column's width unless its height stops it first, and the "크게 보기" button sits in
// the drawn picture's corner, at the screen's sizes in windows from 1280 to 1920 points wide.
TEST_F(InspectScreen, TheZoomButtonSitsOnTheDrawnPhoto) {
    dravik::DemoZoom zoom;
    QWidget area;
    auto* column = new QVBoxLayout(&area);
    column->setContentsMargins(0, 0, 0, 0);
    open("sales-ppe");
    column->addWidget(view.get());
    dravik::ZoomScope::install(&area, zoom);
    for (const QSize size : {QSize(980, 540), QSize(1140, 640), QSize(1620, 860), QSize(800, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        area.resize(size);
        area.show();
        settle();
        QCoreApplication::processEvents();
        auto* photo = view->photo();
        ASSERT_TRUE(photo->isVisible());
        const QRect drawn = photo->shownImageRect().toAlignedRect();
        // Fitted: as wide as the widget, or as tall.
        EXPECT_TRUE(drawn.width() >= photo->width() - 1 || drawn.height() >= photo->height() - 1);
        auto parts = dravik::Zoomable::within(photo);
        ASSERT_EQ(parts.size(), 1u);
        auto* button = parts[0]->button();
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(drawn.contains(button->geometry()))
            << "button " << button->geometry().x() << "," << button->geometry().y() << " drawn " << drawn.x()
            << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height();
    }
    view->setParent(nullptr);
}

// The product's fields keep their values whole at the sizes of the screen in windows from 1280 to 1920
// points wide, also once the texts below them make the panel scroll.
TEST_F(InspectScreen, TheProductFieldsStayWholeWhenThePanelScrolls) {
    open("cafe-product");
    run->adopt(
        {{},
         siteJSON(R"({"name":"카페라테","color":"갈색","garnish":"라테 아트","mood":"따뜻하고 차분함"})"),
         {}});
    for (const QSize size : {QSize(980, 520), QSize(1140, 640), QSize(1620, 860)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        view->resize(size);
        settle();
        QCoreApplication::processEvents();
        for (const auto& fault : apptest::screenfit::squeezed(view.get()))
            ADD_FAILURE() << fault;
    }
}

TEST_F(InspectScreen, Pictures) {
    const char* keep = std::getenv("INSPECT_SCREEN_KEEP");
    const auto save = [&](const char* name) {
        settle();
        // The layout's own requests, posted by what the refresh changed.
        QCoreApplication::processEvents();
        const QImage picture = view->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        if (keep && *keep)
            picture.save(QString::fromStdString((std::filesystem::path(keep) / name).string()));
    };
    open("sales-ppe");
    save("ppe-start.png");
    run->adopt({{examined(0.16, true, true, true, "랙 앞에서 케이블을 정리하고 있어요"),
                 examined(0.55, true, false, true, "안전모 없이 랙을 옮기고 있어요"),
                 examined(0.8, false, false, false, "뒷모습만 보여요")},
                siteJSON(R"({"people":3,"helmet_missing":1,"vest_missing":1,"verdict":"부적합"})"),
                {}});
    save("ppe-checked.png");
    // The smallest demo window with its side panel open leaves the screen this much.
    view->resize(800, 600);
    save("ppe-narrow.png");
    open("cafe-space");
    runStep(0);
    run->state().markDone(1);
    run->adopt(
        {{}, std::nullopt, "창가를 따라 2인용 테이블 네 개가 놓여 있고, 벽에는 작은 그림이 걸려 있습니다."});
    run->state().begin(2);
    save("describe-asking.png");
    run->state().finish(2);
    run->state().invalidate(2);
    settle();
    // A long answer wraps over several lines, all of them shown.
    const std::string answer =
        "사진에서는 콘센트가 보이지 않아요. 창가 바 테이블 아래쪽에 있을 수 있으니 직원에게 "
        "물어보세요. 노트북을 쓰실 분은 창가 끝자리를 권해요.";
    run->setAnswerer(std::make_shared<quarntest::FakeEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({answer})}));
    view->ask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->state().statusOf(2).kind == Kind::done; }, 30000))
        << run->state().statusOf(2).error;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->isBusy(); }, 30000));
    // The whole answer is shown once the layout has followed the text.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            view->answer()->flush();
            QCoreApplication::processEvents();
            return view->answer()->text() == answer &&
                   view->answer()->height() >= view->answer()->heightForWidth(view->answer()->width());
        },
        10000))
        << view->answer()->height() << " of " << view->answer()->heightForWidth(view->answer()->width());
    save("describe-answered.png");
    open("cafe-product");
    run->adopt({{}, siteJSON(R"({"name":"카페라테","color":"갈색","garnish":"라테 아트"})"), {}});
    save("product.png");
}

} // namespace
