// The picture and poster screen, offscreen, on a real run: the stand-in model server writes the prompt and
// the copy, the stand-in generator draws. Its rules are tested apart from the widgets.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/Model/Screens/ImageGenLook.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Demo/ZoomScope.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Screens/ImageGenView.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "FakeOllama.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Python/PythonEnvironment.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/WithoutMLX.h"

namespace {

namespace fs = std::filesystem;
using dravik::ImageSlotLook;
using dravik::ImageSlotMark;
using Mark = dravik::ImageSlotMark::Kind;

// In these calls a true third argument gives the filled look even though the last argument names
// slot 1. Without it, a slot whose own index is the last argument is drawing, and otherwise it
// waits.
TEST(ImageGenLook, SlotLooksMarksAndCaptions) {
    EXPECT_EQ(dravik::imageSlotLook(0, 1, true, 1), ImageSlotLook::filled);
    EXPECT_EQ(dravik::imageSlotLook(0, 1, false, std::nullopt), ImageSlotLook::waiting);
    EXPECT_EQ(dravik::imageSlotLook(1, 1, false, 1), ImageSlotLook::drawing);
    EXPECT_EQ(dravik::imageSlotLook(1, 0, false, 0), ImageSlotLook::waiting);

    // The fields follow the argument order of imageSlotMark. An empty mark means the slot shows
    // none: while slot 1 is being drawn even the chosen slot 0 has no pill, and with no poster to
    // make neither slot has a pill or a hint.
    struct Case {
        int index;
        std::optional<int> drawing;
        int chosen;
        bool makesPoster;
        bool hasPoster;
        // The picture the poster carries, or none before one is laid. With posted 0 and chosen 1,
        // slot 1 is not on the poster yet, so its pill speaks of laying again; with both 0 it says
        // the picture is used.
        std::optional<int> posted;
        ImageSlotMark mark;
    } cases[] = {
        {0, std::nullopt, 0, true, false, std::nullopt, {Mark::pill, "포스터에 씀"}},
        {1, std::nullopt, 0, true, false, std::nullopt, {Mark::pickHint, "눌러서 고르기"}},
        {1, std::nullopt, 1, true, true, 0, {Mark::pill, "다시 얹으면 포스터에 씀"}},
        {0, std::nullopt, 0, true, true, 0, {Mark::pill, "포스터에 씀"}},
        {0, 1, 0, true, false, std::nullopt, {}},
        {0, std::nullopt, 0, false, false, std::nullopt, {}},
        {1, std::nullopt, 0, false, false, std::nullopt, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.index);
        EXPECT_EQ(dravik::imageSlotMark(each.index, each.drawing, each.chosen, each.makesPoster,
                                        each.hasPoster, each.posted),
                  each.mark);
    }
    EXPECT_EQ(dravik::placeholderCaption(0, "시드 11"), "그림 1 · 시드 11");
    EXPECT_EQ(dravik::placeholderCaption(1, std::nullopt), "그림 2");
    EXPECT_EQ(dravik::drawingStepsText(2, 4), "4단계 중 2단계");
    // The first argument alone is enough for the editor. Without it the writing form needs both
    // others; either one by itself gives none.
    EXPECT_EQ(dravik::copySectionForm(true, false, false), dravik::CopySectionForm::editor);
    EXPECT_EQ(dravik::copySectionForm(false, true, true), dravik::CopySectionForm::writing);
    EXPECT_EQ(dravik::copySectionForm(false, true, false), dravik::CopySectionForm::none);
    EXPECT_EQ(dravik::copySectionForm(false, false, true), dravik::CopySectionForm::none);
}

TEST(ImageGenLook, TheScreensSymbolsAreDrawn) {
    for (const char* name :
         {"lock", "text.quote", "paintbrush.pointed", "hourglass", "textformat",
          "arrow.triangle.2.circlepath", "checkmark.circle.fill", "info.circle", "checkmark"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(name));
    }
}

class ImageGenScreen : public testing::Test {
  protected:
    void SetUp() override {
        kittest::application();
        ::setenv("DRAVIK_HOME", dir.path().c_str(), 1);
        ::setenv("QUARNCORE_HOME", (dir.path() / "core").c_str(), 1);
        const fs::path bin = quarn::ImageRuntime::executableURL().parent_path();
        fs::create_directories(bin);
        // /bin/true ends with success whatever its arguments, so it can stand in the interpreter's
        // place.
        fs::copy_file("/bin/true", bin / "python", fs::copy_options::overwrite_existing);
        std::ofstream(quarn::PythonRuntime::readyMarker(quarn::PythonEnvironment::mflux))
            << quarn::PythonRuntime::stamp(quarn::PythonEnvironment::mflux);
        fs::copy_file(quarntest::builtTool("fake-mflux"), quarn::ImageRuntime::executableURL(),
                      fs::copy_options::overwrite_existing);
        // An output stream creates a file but no folders, so the model folder has to exist before
        // .complete is written into it.
        fs::create_directories(quarn::ImageRuntime::modelFolder());
        std::ofstream(quarn::ImageRuntime::modelFolder() / ".complete") << "{}";
    }
    void TearDown() override {
        // A test that never called makeRun leaves this null. Work is cancelled while the home
        // variables still point at the temporary folder; with them unset first, a step still going
        // could resolve its paths elsewhere.
        if (run) run->cancelAll();
        ::unsetenv("QUARNCORE_HOME");
        ::unsetenv("DRAVIK_HOME");
    }

    // Returns the run and also keeps it in the fixture, so the view and the test body share one
    // object and TearDown can cancel it. A second call replaces the kept pointer.
    std::shared_ptr<vel::ImageGenRun> makeRun() {
        auto catalog = std::make_shared<vel::Catalog>();
        vel::Scenario scenario{.id = "cafe-poster", .title = "포스터", .flow = vel::FlowKind::imagegen};
        // The position in this list is the number the tests use for a step: 0 the request, 1 the
        // pictures, 2 the poster. So statusOf(2).isDone() means the poster is finished.
        for (const char* title : {"요청", "그림", "포스터"})
            scenario.steps.push_back({title, ""});
        vel::ImageGenConfig config;
        config.presets = {{"가을 신메뉴", "따뜻한 밤 라테"}, {"여름 에이드", "유자 에이드 두 잔"}};
        // This subline differs from the one in the server's reply, so a test that finds "단풍 보며 한
        // 잔" in the run's copy knows it came from the server. The headline is the same in both and
        // cannot tell them apart.
        config.poster = vel::ImageGenConfig::Poster{"가을엔 밤 라테", "시즌 한정", "카페 온도"};
        scenario.config = config;
        quarn::ModelPlan plan;
        plan.main = "main:1";
        plan.embed = "embed:1";
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                    false, true);
        run = std::make_shared<vel::ImageGenRun>(
            scenario, config, vel::RunContext{.catalog = catalog, .hub = hub, .pace = vel::Pace::fast});
        return run;
    }
    // Keeps the event loop turning until the condition holds or 20 seconds pass, and returns
    // whether it held. The widgets follow the run later than the change itself, so a check made at
    // once could still see the old state.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

    static nlohmann::json serverScript() {
        auto script = fakeollama::FakeOllama::withModels({"main:1"});
        // Two chat replies in the order the run asks: first the picture prompt, then the poster
        // copy as JSON text. Swapped, prose would arrive where the copy's JSON is expected.
        script["chat"] = nlohmann::json::array(
            {{{"content", {"A chestnut latte on a wooden table"}}},
             {{"content", {R"({"headline":"가을엔 밤 라테","subline":"단풍 보며 한 잔"})"}}}});
        return script;
    }

    // Members are destroyed in reverse order: the fixture lets go of its run first, then of the
    // server, and the folder goes last.
    quarntest::TempDir dir;
    fakeollama::FakeOllama server{serverScript()};
    std::shared_ptr<vel::ImageGenRun> run;
};

TEST_F(ImageGenScreen, BeforeAnyStepOnlyTheRequestAndTheHint) {
    dravik::ImageGenView view(makeRun(), QColor("#c0392b"));
    view.resize(1100, 800);
    // isVisible() is true only when a widget and its parents are shown, so without this the checks
    // for hidden parts below would pass for the wrong reason.
    view.show();
    EXPECT_EQ(view.requestField()->text(), "따뜻한 밤 라테");
    EXPECT_EQ(view.presetButtons().size(), 2u);
    view.presetButtons()[1]->click();
    EXPECT_EQ(run->request().get(), "유자 에이드 두 잔");
    EXPECT_TRUE(waitFor([&] { return view.requestField()->text() == "유자 에이드 두 잔"; }));
    EXPECT_TRUE(view.startHint()->isVisible());
    EXPECT_FALSE(view.pictureSlots()[0]->isVisible());
    EXPECT_FALSE(view.copyEditor()->isVisible());
    EXPECT_FALSE(view.copyWriting()->isVisible());
    EXPECT_FALSE(view.lockNote()->isVisible());
    EXPECT_FALSE(view.statusText()->isVisible());
    EXPECT_EQ(view.sublineField()->placeholderText(), "한 줄 (줄바꿈: Alt+Return)");
}

// The hint says this computer draws only where something can draw; elsewhere it says why it cannot.
TEST_F(ImageGenScreen, TheHintClaimsDrawingOnlyWhereSomethingDraws) {
    struct Case {
        bool declared;
        std::string hint;
    };
    for (const auto& c : {Case{true, "[시작] → [다음: 그림]을 누르면 이 컴퓨터가 직접 그립니다"},
                          Case{false, "이 컴퓨터에서는 FLUX 그림 도구를 쓸 수 없다 (Apple silicon 전용)"}}) {
        SCOPED_TRACE(c.declared);
        // Engaged only for the case that cannot draw, and before the view is built, since the hint
        // is read right after construction. It ends with each turn of the loop, so one case does
        // not carry over into the next.
        std::optional<quarntest::WithoutMLX> release;
        if (!c.declared) release.emplace("8");
        dravik::ImageGenView view(makeRun(), QColor("#c0392b"));
        EXPECT_EQ(view.startHint()->text().toStdString(), c.hint);
    }
}

TEST_F(ImageGenScreen, ASlotBeingDrawnShowsItsStepsAndTheOtherWaits) {
    dravik::ImageGenView view(makeRun(), QColor("#c0392b"));
    view.resize(1100, 800);
    view.show();
    // The step is driven by hand, so it stays at one point while the checks run: step 1 begins,
    // slot 0 is named as the one being drawn, then 2 of 4 is reported for it, which reads "4단계 중
    // 2단계".
    run->state().begin(1);
    run->startDrawing(0);
    run->reportProgress(2, 4, 0);
    ASSERT_TRUE(waitFor([&] {
        return view.pictureSlots()[0]->look() == ImageSlotLook::drawing &&
               view.pictureSlots()[0]->stepsLabel()->isVisible();
    }));
    EXPECT_EQ(view.pictureSlots()[0]->stepsLabel()->text(), "4단계 중 2단계");
    EXPECT_EQ(view.pictureSlots()[0]->progressBar()->value(), 2);
    EXPECT_EQ(view.pictureSlots()[1]->look(), ImageSlotLook::waiting);
    EXPECT_EQ(view.pictureSlots()[1]->placeholderCaption()->text(), "그림 2 · 시드 29");
    EXPECT_EQ(view.statusText()->text(), "그림 1/2 그리는 중 · 4단계 중 2단계");
    EXPECT_FALSE(view.startHint()->isVisible());
    EXPECT_FALSE(view.presetButtons()[0]->isEnabled());
    EXPECT_FALSE(view.requestField()->isEnabled());
    run->finishDrawing();
    run->state().fail(1, std::make_exception_ptr(quarn::QuarnError("멈춤")));
}

TEST_F(ImageGenScreen, PicturesPosterAndTheCopyEditor) {
    dravik::ImageGenView view(makeRun(), QColor("#c0392b"));
    view.resize(1300, 900);
    view.show();
    run->autoplay();
    // The run can finish before the widgets catch up, so the poster step and then its tile are
    // waited for in turn. On a timeout the message gives the error of step 1, the drawing that
    // comes before the poster.
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(2).isDone(); })) << run->state().statusOf(1).error;
    ASSERT_TRUE(waitFor([&] { return view.posterTile()->isVisible(); }));

    EXPECT_EQ(view.pictureSlots()[0]->look(), ImageSlotLook::filled);
    EXPECT_EQ(view.pictureSlots()[1]->look(), ImageSlotLook::filled);
    EXPECT_TRUE(view.pictureSlots()[0]->pill()->isVisible());
    EXPECT_EQ(view.pictureSlots()[0]->pill()->text(), "포스터에 씀");
    EXPECT_TRUE(view.pictureSlots()[1]->pickHint()->isVisible());
    EXPECT_EQ(view.pictureSlots()[0]->seedCaption()->text(), "시드 11");
    EXPECT_TRUE(view.lockNote()->isVisible());
    EXPECT_EQ(view.promptText()->text(), "A chestnut latte on a wooden table");
    EXPECT_TRUE(view.copyEditor()->isVisible());
    EXPECT_EQ(view.headlineField()->text(), "가을엔 밤 라테");
    EXPECT_FALSE(view.relayButton()->isVisible());
    std::vector<std::string> zoomIds;
    for (auto* part : dravik::Zoomable::within(&view))
        zoomIds.push_back(part->id());
    std::sort(zoomIds.begin(), zoomIds.end());
    EXPECT_EQ(zoomIds, (std::vector<std::string>{"picture-0", "picture-1", "poster"}));

    // A character typed shows "다시 얹기"; deleting it hides it again.
    view.headlineField()->setFocus();
    // With the cursor at the end, Backspace later removes the very character typed. The button
    // then hides because the copy is again what the poster carries, although the field was edited.
    view.headlineField()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.headlineField(), "!");
    EXPECT_TRUE(waitFor([&] { return view.relayButton()->isVisible(); }));
    QTest::keyClick(view.headlineField(), Qt::Key_Backspace);
    EXPECT_TRUE(waitFor([&] { return !view.relayButton()->isVisible(); }));

    // Alt+Return breaks the line in the one-line field.
    view.sublineField()->setFocus();
    view.sublineField()->moveCursor(QTextCursor::End);
    QTest::keyClick(view.sublineField(), Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return run->copy().get()->subline == "단풍 보며 한 잔\n"; }));
    EXPECT_TRUE(waitFor([&] { return view.relayButton()->isVisible(); }));
    QTest::keyClick(view.sublineField(), Qt::Key_Backspace);
    EXPECT_TRUE(waitFor([&] { return !view.relayButton()->isVisible(); }));

    // The other picture: the pill says it will go on when laid again; the button lays it.
    QTest::mouseClick(view.pictureSlots()[1]->picture(), Qt::LeftButton, {}, QPoint(20, 20));
    // Choosing changes only the choice; the poster keeps picture 0 until the button is pressed.
    // That is why the button shows although the copy is unchanged. Autoplay laid version 1, so the
    // press gives version 2.
    EXPECT_EQ(run->chosen().get(), 1);
    ASSERT_TRUE(waitFor([&] { return view.pictureSlots()[1]->pill()->isVisible(); }));
    EXPECT_EQ(view.pictureSlots()[1]->pill()->text(), "다시 얹으면 포스터에 씀");
    EXPECT_TRUE(view.relayButton()->isVisible());
    view.relayButton()->click();
    EXPECT_EQ(run->posterVersion().get(), 2);
    EXPECT_TRUE(waitFor([&] { return view.pictureSlots()[1]->pill()->text() == "포스터에 씀"; }));
    EXPECT_TRUE(waitFor([&] { return !view.relayButton()->isVisible(); }));
}

// The picture's drawn rectangle, in `widget`'s coordinates.
QRect drawnIn(const dravik::RoundedPicture* picture, const QWidget* widget) {
    // toAlignedRect() rounds outward to whole pixels: a picture from 0.4 to 99.6 becomes 0 to 100,
    // so the result never cuts into what is drawn. mapTo needs `widget` to be the picture itself
    // or one of its ancestors.
    const QRect drawn = picture->pictureRect().toAlignedRect();
    return QRect(picture->mapTo(widget, drawn.topLeft()), drawn.size());
}

TEST_F(ImageGenScreen, PicturesFillTheirSlotsWithTheZoomButtonOnThemAndBothHeadlineLinesShow) {
    // Declared before the area so that it outlives the widgets whose zoom scope was given it.
    dravik::DemoZoom zoom;
    QWidget area;
    auto* column = new QVBoxLayout(&area);
    column->setContentsMargins(0, 0, 0, 0);
    // Not deleted here: adding it to the area's layout makes the area its parent, and the parent
    // deletes it.
    auto* view = new dravik::ImageGenView(makeRun(), QColor("#c0392b"));
    column->addWidget(view);
    dravik::ZoomScope::install(&area, zoom);
    area.resize(1000, 900);
    area.show();
    run->autoplay();
    ASSERT_TRUE(waitFor([&] { return run->state().statusOf(2).isDone(); })) << run->state().statusOf(1).error;
    ASSERT_TRUE(waitFor([&] { return view->posterTile()->isVisible(); }));

    // The middle of the window at 1280 and at 1920 points wide.
    for (int width : {1000, 1640}) {
        SCOPED_TRACE(width);
        area.resize(width, 900);
        // Until the layout has followed the width: each picture fills its slot with its button on it.
        waitFor([&] {
            if (view->width() != width) return false;
            for (auto* slot : view->pictureSlots()) {
                auto* button = slot->zoomable()->button();
                if (slot->look() != ImageSlotLook::filled || !button ||
                    drawnIn(slot->picture(), slot).width() < slot->width() - 1 ||
                    !drawnIn(slot->picture(), slot->picture()).contains(button->geometry()))
                    return false;
            }
            return true;
        });
        // The wait above only tells that something did not fit, and its result is dropped. After a
        // timeout these checks still run and name the slot measure that is off.
        for (auto* slot : view->pictureSlots()) {
            ASSERT_EQ(slot->look(), ImageSlotLook::filled);
            const QRect drawn = drawnIn(slot->picture(), slot);
            EXPECT_GE(drawn.width(), slot->width() - 1)
                << "drawn " << drawn.width() << " of " << slot->width();
            EXPECT_LE(drawn.height(), dravik::ImageSlot::maxHeight);
            auto* button = slot->zoomable()->button();
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(drawnIn(slot->picture(), slot->picture()).contains(button->geometry()))
                << "button at " << button->geometry().x() << "," << button->geometry().y();
        }
        auto* poster = view->posterTile();
        auto parts = dravik::Zoomable::within(poster);
        ASSERT_EQ(parts.size(), 1u);
        ASSERT_NE(parts[0]->button(), nullptr);
        EXPECT_TRUE(drawnIn(poster, poster).contains(parts[0]->button()->geometry()));
    }

    // A headline of two lines shows both in its field.
    run->setCopy(vel::ImageGenConfig::Poster{"가을엔\n밤 라테", "단풍 보며 한 잔", "카페 온도"});
    ASSERT_TRUE(waitFor([&] { return view->headlineField()->text() == "가을엔\n밤 라테"; }));
    EXPECT_TRUE(waitFor([&] { return view->headlineField()->visibleLines() == 2; }));
    // Two lines need twice the line spacing of the field's own font, for example 40 pixels at a
    // spacing of 20, so the check holds for whatever font is in use.
    const QFontMetrics metrics(view->headlineField()->font());
    EXPECT_GE(view->headlineField()->viewport()->height(), 2 * metrics.lineSpacing());
    run->cancelAll();
}

TEST_F(ImageGenScreen, TheScreenIsRegisteredForTheRun) {
    // The screens have to be registered before make is asked for one. The widget it returns is
    // given no parent here, so the test deletes it.
    dravik::registerFlowScreens();
    auto* made = dravik::ScreenRegistry::shared().make(makeRun(), QColor("#c0392b"));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<dravik::ImageGenView*>(made), nullptr);
    delete made;
}

} // namespace
