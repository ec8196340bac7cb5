#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/DrawingPad.h"
#include "Dravik/UI/Components/ImageConversion.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Screens/ConsentView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Pill.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/RunState.h"
#include "common/TempDir.h"

namespace {

QApplication& consentApplication() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

class ConsentViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        consentApplication();
        ::setenv("DRAVIK_HOME", folder.path().c_str(), 1);
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        vel::VelDocument form;
        form.id = "form";
        form.title = "임플란트 시술 동의서";
        form.sections = {{"a", std::string("1. 목적"), "본문 하나", std::nullopt},
                         {"b", std::string("2. 위험"), "본문 둘", std::nullopt}};
        catalog->documents["form"] = form;
    }
    void TearDown() override { ::unsetenv("DRAVIK_HOME"); }

    std::shared_ptr<vel::ConsentRun> makeRun(std::vector<std::string> targets) {
        vel::Scenario scenario;
        scenario.id = "t-consent";
        for (const char* title : {"쉬운 말", "번역", "그림", "서명", "PDF"})
            scenario.steps.push_back({title, {}});
        vel::ConsentConfig config{"form", "en", targets, "박미경 실장", "Nguyen Thi Lan"};
        scenario.config = vel::FlowConfig(config);
        auto run = std::make_shared<vel::ConsentRun>(scenario, config, vel::RunContext{.catalog = catalog});
        run->setTranslate([](const std::vector<std::string>& texts, const std::string& language) {
            quarn::TranslationResult result{language, quarn::TranslationRoute::ai, {}, 0.1};
            for (const auto& text : texts)
                result.texts.push_back("(" + language + ") " + text);
            return result;
        });
        return run;
    }

    static void settle() {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    // A line drawn with the mouse from `from` to `to`, in the pad's widget pixels: the moves go to the pad
    // with the button held, as they do while a person draws.
    static void drag(dravik::DrawingPad* pad, QPoint from, QPoint to) {
        QTest::mousePress(pad, Qt::LeftButton, {}, from);
        for (const QPoint point : {(from + to) / 2, to}) {
            QMouseEvent move(QEvent::MouseMove, QPointF(point), pad->mapToGlobal(QPointF(point)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pad, &move);
        }
        QTest::mouseRelease(pad, Qt::LeftButton, {}, to);
    }
    // A signature across most of a pad.
    static void signOn(dravik::DrawingPad* pad) { drag(pad, QPoint(20, 30), QPoint(pad->width() - 30, 70)); }
    // A line over a tooth of the chart, as wide as a tooth.
    static void markOn(dravik::DrawingPad* pad) { drag(pad, QPoint(110, 80), QPoint(140, 100)); }

    // The steps before the pads, as if they had run: the form explained and translated.
    static void explainAndTranslate(vel::ConsentRun& run) {
        run.state().markDone(0);
        run.state().markDone(1);
    }

    quarntest::TempDir folder;
    std::shared_ptr<vel::Catalog> catalog;
};

TEST_F(ConsentViewTest, OneTargetShowsNoPickerSeveralDo) {
    auto single = makeRun({"en"});
    dravik::ConsentView one(single, Qt::darkCyan);
    EXPECT_EQ(one.languagePicker(), nullptr);
    auto several = makeRun({"en", "zh", "vi"});
    dravik::ConsentView many(several, Qt::darkCyan);
    ASSERT_NE(many.languagePicker(), nullptr);
    EXPECT_EQ(many.languagePicker()->count(), 3);
    EXPECT_EQ(many.languagePicker()->itemText(2), "베트남어");
}

TEST_F(ConsentViewTest, TranslatedBlocksAndTheRoutePillFollowTheRun) {
    auto run = makeRun({"en", "vi"});
    dravik::ConsentView view(run, Qt::darkCyan);
    EXPECT_TRUE(view.translatedBlocks()[0]->isHidden());
    EXPECT_TRUE(view.routePill()->isHidden());
    auto step = run->launch([run] { run->run(1); });
    ASSERT_TRUE(apptest::spinUntil([&] { return step.isReady(); }));
    ASSERT_TRUE(apptest::spinUntil([&] { return !view.translatedBlocks()[0]->isHidden(); }));
    settle();
    EXPECT_EQ(view.routePill()->text(), "영어 병기: AI 번역 · 검수 필요");
    EXPECT_FALSE(view.routePill()->filled());
}

TEST_F(ConsentViewTest, PadsStoreTheirPicturesOfALine) {
    auto run = makeRun({"en"});
    dravik::ConsentView view(run, Qt::darkCyan);
    view.resize(1600, 1000);
    view.show();
    explainAndTranslate(*run);
    settle();
    // The site first: nobody signs before it is marked.
    drag(view.chartPad(), QPoint(100, 100), QPoint(200, 150));
    settle();
    const auto drawing = run->drawing().get();
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->width, 1440);
    EXPECT_EQ(drawing->height, 633);

    drag(view.staffPad(), QPoint(100, 60), QPoint(240, 60));
    settle();
    settle();
    const auto staff = run->staffSignature().get();
    ASSERT_TRUE(staff);
    EXPECT_EQ(staff->width, 680);
    EXPECT_EQ(staff->height, 240);
    // The line shows ink where it ran.
    const uint8_t* ink = staff->pixel(340, 120);
    EXPECT_LT(ink[0], 128);
    EXPECT_TRUE(run->staffSignedAt().get().has_value());
    EXPECT_TRUE(view.handOverButton()->isEnabled());
}

TEST_F(ConsentViewTest, HandOverUnlocksThePatientAndLocksTheStaffPad) {
    auto run = makeRun({"en"});
    dravik::ConsentView view(run, Qt::darkCyan);
    view.resize(1600, 1000);
    view.show();
    explainAndTranslate(*run);
    settle();
    EXPECT_FALSE(view.patientPad()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());
    // The treated spot marked on the chart first: nobody signs before.
    markOn(view.chartPad());
    settle();
    signOn(view.staffPad());
    settle();
    QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
    EXPECT_TRUE(view.isHandedOver());
    EXPECT_TRUE(view.patientPad()->isEnabled());
    EXPECT_FALSE(view.staffPad()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());
    EXPECT_FALSE(view.saveButton()->isEnabled());
    // Nothing runs: no step waits, so nothing is said to be awaited.
    EXPECT_TRUE(view.statusText()->isHidden());
    signOn(view.patientPad());
    settle();
    EXPECT_TRUE(run->patientSignature().get());
    EXPECT_TRUE(view.saveButton()->isEnabled());
}

TEST_F(ConsentViewTest, SavingShowsTheSignedPDF) {
    auto run = makeRun({"en"});
    dravik::ConsentView view(run, Qt::darkCyan);
    view.resize(1600, 1000);
    auto step = run->launch([run] { run->run(1); });
    ASSERT_TRUE(apptest::spinUntil([&] { return step.isReady(); }));
    // Saving runs every step not done from the first; this run has no engines, so the summary counts as
    // written.
    run->state().markDone(0);
    run->setDrawing(*dravik::toImage(QImage(1440, 633, QImage::Format_ARGB32)));
    run->state().markDone(1);
    run->setStaffSignature(*dravik::toImage(QImage(680, 240, QImage::Format_ARGB32)));
    run->setPatientSignature(*dravik::toImage(QImage(680, 240, QImage::Format_ARGB32)));
    settle();
    ASSERT_TRUE(view.saveButton()->isEnabled());
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(apptest::spinUntil([&] { return run->pdf().get().has_value() && !run->saving().get(); }));
    settle();
    EXPECT_TRUE(view.signingPage()->isHidden());
    EXPECT_EQ(view.preview()->path(), *run->pdf().get());
}

// The marking and signing steps wait for the people in front of the screen: the signing column says what
// each waits for, and a stroke on the chart, then one on each pad, lets them end.
TEST_F(ConsentViewTest, TheWaitingStepsSayWhatTheyWaitForAndEndOnThePeoplesStrokes) {
    auto run = makeRun({"en"});
    dravik::ConsentView view(run, Qt::darkCyan);
    view.resize(1600, 1000);
    view.show();
    run->state().markDone(0);
    run->state().markDone(1);
    auto marking = run->launch([run] { run->run(2); });
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return view.statusText()->text() == "시술 부위 표시를 기다립니다";
    }));
    EXPECT_FALSE(view.saveButton()->isEnabled());
    markOn(view.chartPad());
    ASSERT_TRUE(apptest::spinUntil([&] { return marking.isReady(); }));
    EXPECT_EQ(run->state().statusOf(2), vel::StepStatus::done());

    auto signing = run->launch([run] { run->run(3); });
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return run->state().awaited().get() == std::string("직원 서명을 기다립니다") &&
               view.statusText()->text() == "직원 서명을 기다립니다";
    }));
    signOn(view.staffPad());
    QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return view.statusText()->text() == "환자 서명을 기다립니다";
    }));
    EXPECT_EQ(run->state().statusOf(3), vel::StepStatus::running());
    signOn(view.patientPad());
    ASSERT_TRUE(apptest::spinUntil([&] { return signing.isReady(); }));
    EXPECT_EQ(run->state().statusOf(3), vel::StepStatus::done());
    settle();
    EXPECT_TRUE(view.saveButton()->isEnabled());
}

// Played by hand out of the expected order: what the screen takes, what the run keeps and what the signing
// column says. Each row starts on a fresh run and screen, as [처음부터] leaves them.
TEST_F(ConsentViewTest, OutOfOrderTheScreenTakesOnlyWhatTheFormAllows) {
    struct Row {
        std::string name;
        std::function<void(vel::ConsentRun&, dravik::ConsentView&)> play;
        std::function<void(vel::ConsentRun&, dravik::ConsentView&)> expect;
    };
    const std::vector<Row> rows{
        {"erasing the mark undoes the marking step",
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             explainAndTranslate(run);
             drag(view.chartPad(), QPoint(100, 100), QPoint(160, 130));
             run.run(vel::ConsentRun::markingStep);
             EXPECT_EQ(run.state().statusOf(vel::ConsentRun::markingStep), vel::StepStatus::done());
             QTest::mouseClick(view.findChild<QPushButton*>("consentClear"), Qt::LeftButton);
             signOn(view.staffPad());
             QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
             signOn(view.patientPad());
         },
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             EXPECT_FALSE(run.drawing().get());
             EXPECT_EQ(run.state().statusOf(vel::ConsentRun::markingStep), vel::StepStatus::waiting());
             // Nobody signed over a chart without its mark, and the screen says what comes first.
             EXPECT_FALSE(run.staffSignature().get());
             EXPECT_FALSE(run.patientSignature().get());
             EXPECT_FALSE(view.staffPad()->isEnabled());
             EXPECT_EQ(view.statusText()->text().toStdString(),
                       "시술 부위 표시가 지워졌어요 — 치아 그림에 다시 표시해야 서명할 수 있어요");
             EXPECT_FALSE(view.saveButton()->isEnabled());
             EXPECT_FALSE(run.savePDF());
             // The sign-off step itself refuses a form without the marked site.
             run.state().markDone(vel::ConsentRun::markingStep);
             run.state().markDone(vel::ConsentRun::signingStep);
             run.run(4);
             EXPECT_EQ(run.state().statusOf(4).kind, vel::StepStatus::Kind::failed);
             EXPECT_FALSE(run.pdf().get());
         }},
        {"erasing the mark while the signing step waits clears both signatures and the hand-over, and the "
         "form is signed anew over the next mark",
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             explainAndTranslate(run);
             markOn(view.chartPad());
             run.run(vel::ConsentRun::markingStep);
             auto signing = run.launch([&run] { run.run(vel::ConsentRun::signingStep); });
             ASSERT_TRUE(apptest::spinUntil([&] { return run.state().awaited().get().has_value(); }));
             // The pads take ink once the screen has shown the mark.
             settle();
             ASSERT_TRUE(view.staffPad()->isEnabled());
             signOn(view.staffPad());
             QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
             ASSERT_TRUE(apptest::spinUntil(
                 [&] { return run.state().awaited().get() == std::string("환자 서명을 기다립니다"); }));
             ASSERT_TRUE(view.isHandedOver());
             QTest::mouseClick(view.findChild<QPushButton*>("consentClear"), Qt::LeftButton);
             ASSERT_TRUE(apptest::spinUntil([&] { return signing.isReady(); }));
             settle();
             EXPECT_FALSE(run.staffSignature().get());
             EXPECT_FALSE(run.patientSignature().get());
             EXPECT_FALSE(view.isHandedOver());
             EXPECT_FALSE(view.staffPad()->isEnabled());
             EXPECT_FALSE(view.patientPad()->isEnabled());
             EXPECT_FALSE(view.handOverButton()->isEnabled());
             EXPECT_EQ(run.state().statusOf(vel::ConsentRun::signingStep), vel::StepStatus::waiting());
             EXPECT_EQ(view.statusText()->text().toStdString(),
                       "시술 부위 표시가 지워졌어요 — 치아 그림에 다시 표시해야 서명할 수 있어요");
             // The pads are empty again: what they hold now is what is signed over the next mark.
             const auto before = vel::ConsentRun::Clock::now();
             signOn(view.staffPad());
             EXPECT_FALSE(run.staffSignature().get());
             markOn(view.chartPad());
             settle();
             EXPECT_TRUE(view.statusText()->isHidden()) << view.statusText()->text().toStdString();
             EXPECT_TRUE(view.staffPad()->isEnabled());
             EXPECT_FALSE(view.saveButton()->isEnabled()) << "nobody has signed over the new mark";
             signOn(view.staffPad());
             QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
             signOn(view.patientPad());
             settle();
             ASSERT_TRUE(view.saveButton()->isEnabled());
             QTest::mouseClick(view.saveButton(), Qt::LeftButton);
             ASSERT_TRUE(
                 apptest::spinUntil([&] { return run.pdf().get().has_value() && !run.saving().get(); }));
             EXPECT_GE(*run.staffSignedAt().get(), before);
         },
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             EXPECT_TRUE(view.signingPage()->isHidden());
             for (int step = vel::ConsentRun::markingStep; step < 5; ++step)
                 EXPECT_EQ(run.state().statusOf(step), vel::StepStatus::done()) << step;
         }},
        {"a tap on the chart marks nothing and says so",
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             explainAndTranslate(run);
             settle();
             QTest::mouseClick(view.chartPad(), Qt::LeftButton, {}, QPoint(120, 90));
         },
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             EXPECT_FALSE(run.drawing().get());
             EXPECT_TRUE(view.markTooSmall()->isVisible());
             EXPECT_EQ(view.markTooSmall()->text().toStdString(),
                       "표시가 너무 작아요 — 시술 부위에 동그라미를 그려 표시하세요");
             EXPECT_FALSE(view.staffPad()->isEnabled());
             EXPECT_EQ(view.statusText()->text().toStdString(),
                       "치아 그림에 시술 부위를 표시해야 서명할 수 있어요");
             // A line shorter than the narrowest tooth is no mark either; one as wide, or one down a tooth's
             // height, marks the site and the note goes.
             drag(view.chartPad(), QPoint(200, 100), QPoint(210, 104));
             EXPECT_FALSE(run.drawing().get());
             EXPECT_TRUE(view.markTooSmall()->isVisible());
             drag(view.chartPad(), QPoint(300, 60), QPoint(301, 100));
             EXPECT_TRUE(run.drawing().get());
             EXPECT_FALSE(view.markTooSmall()->isVisible());
             QTest::mouseClick(view.findChild<QPushButton*>("consentClear"), Qt::LeftButton);
             markOn(view.chartPad());
             EXPECT_TRUE(run.drawing().get());
             settle();
             EXPECT_TRUE(view.staffPad()->isEnabled());
             EXPECT_TRUE(view.statusText()->isHidden());
         }},
        {"signing before the form is explained and translated",
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             drag(view.chartPad(), QPoint(100, 100), QPoint(160, 130));
             signOn(view.staffPad());
             QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
             signOn(view.patientPad());
             QTest::mouseClick(view.saveButton(), Qt::LeftButton);
             // Explained: the staff member signs; not yet translated: the patient cannot.
             run.state().markDone(0);
             settle();
             EXPECT_TRUE(view.staffPad()->isEnabled());
             signOn(view.staffPad());
             QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
             EXPECT_TRUE(view.isHandedOver());
             signOn(view.patientPad());
             EXPECT_FALSE(run.patientSignature().get());
             run.state().markDone(1);
             settle();
             signOn(view.patientPad());
         },
         [](vel::ConsentRun& run, dravik::ConsentView&) {
             EXPECT_FALSE(run.pdf().get());
             EXPECT_TRUE(run.state().runs().get().empty()) << "no step ran for ink made too early";
             ASSERT_TRUE(run.staffSignature().get());
             ASSERT_TRUE(run.patientSignature().get());
             // Each signature keeps the time it was made, the staff member's first.
             ASSERT_TRUE(run.staffSignedAt().get());
             ASSERT_TRUE(run.patientSignedAt().get());
             EXPECT_LE(*run.staffSignedAt().get(), *run.patientSignedAt().get());
         }},
        {"a tap on each pad",
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             explainAndTranslate(run);
             markOn(view.chartPad());
             settle();
             QTest::mouseClick(view.staffPad(), Qt::LeftButton, {}, QPoint(60, 50));
         },
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             EXPECT_FALSE(run.staffSignature().get());
             EXPECT_TRUE(view.staffTooShort()->isVisible());
             EXPECT_EQ(view.staffTooShort()->text(), "서명이 너무 짧아요");
             EXPECT_FALSE(view.handOverButton()->isEnabled());
             // Two taps far apart are no line either; a line is a signature and the note goes.
             QTest::mouseClick(view.staffPad(), Qt::LeftButton, {},
                               QPoint(view.staffPad()->width() - 20, 90));
             EXPECT_FALSE(run.staffSignature().get());
             signOn(view.staffPad());
             EXPECT_TRUE(run.staffSignature().get());
             EXPECT_FALSE(view.staffTooShort()->isVisible());
         }},
        {"the wait is said only while a step waits",
         [](vel::ConsentRun& run, dravik::ConsentView&) {
             explainAndTranslate(run);
             auto marking = run.launch([&run] { run.run(vel::ConsentRun::markingStep); });
             ASSERT_TRUE(apptest::spinUntil([&] { return run.state().awaited().get().has_value(); }));
             run.cancelAll();
             ASSERT_TRUE(apptest::spinUntil([&] { return marking.isReady(); }));
         },
         [](vel::ConsentRun& run, dravik::ConsentView& view) {
             EXPECT_EQ(run.state().statusOf(vel::ConsentRun::markingStep).kind,
                       vel::StepStatus::Kind::failed);
             EXPECT_EQ(
                 view.statusText()->text().toStdString(),
                 "‘그림’ 단계가 실패했어요. 이유는 아래 막대에 있고, [다시: 그림]을 누르면 다시 합니다");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = makeRun({"en"});
        dravik::ConsentView view(run, Qt::darkCyan);
        view.resize(1600, 1000);
        view.show();
        settle();
        // Before anything: no pad takes ink and nothing is said to be awaited.
        EXPECT_FALSE(view.staffPad()->isEnabled());
        EXPECT_FALSE(view.patientPad()->isEnabled());
        EXPECT_TRUE(view.statusText()->isHidden()) << view.statusText()->text().toStdString();
        row.play(*run, view);
        settle();
        row.expect(*run, view);
    }
}

TEST_F(ConsentViewTest, BothColumnsAreUsableInTheDemoWindowsTwoSizes) {
    // The screen's room beside the side panel in a 1280 × 800 and a 1440 × 920 window.
    for (const QSize size : {QSize(980, 505), QSize(1140, 600)}) {
        SCOPED_TRACE(size.width());
        auto run = makeRun({"en"});
        dravik::ConsentView view(run, Qt::darkCyan);
        view.resize(size);
        view.show();
        settle();
        // The form keeps a readable width; the signing column gives way, never past the design's width.
        EXPECT_GE(view.formColumn()->width(), dravik::ConsentView::formMinimumWidth);
        EXPECT_LE(view.signingColumn()->width(), 780);
        EXPECT_LE(view.formColumn()->width() + view.signingColumn()->width(), size.width());
        // The form's texts wrap inside it: nothing runs past its right edge.
        QWidget* form = view.formColumn()->widget();
        EXPECT_LE(form->width(), view.formColumn()->viewport()->width());
        // The chart and both pads fit across the signing column, their aspect kept.
        QWidget* viewport = view.signingScroll()->viewport();
        for (auto* pad : {view.chartPad(), view.staffPad(), view.patientPad()}) {
            const QRect place(pad->mapTo(viewport, QPoint(0, 0)), pad->size());
            EXPECT_GE(place.left(), 0);
            EXPECT_LE(place.right(), viewport->width()) << pad->objectName().toStdString();
            EXPECT_NEAR(pad->height() / double(pad->width()),
                        pad->pointSize().height() / pad->pointSize().width(), 0.01);
        }
        if (size.width() == 1140) EXPECT_EQ(view.chartPad()->width(), 720);
        // The hand-over and the sign-off stay in sight whatever the column scrolls to.
        for (QWidget* button :
             {static_cast<QWidget*>(view.handOverButton()), static_cast<QWidget*>(view.saveButton())}) {
            EXPECT_TRUE(button->isVisible());
            const QRect place(button->mapTo(&view, QPoint(0, 0)), button->size());
            EXPECT_TRUE(view.rect().contains(place)) << button->objectName().toStdString();
        }
        // The pads below the chart come into view when the signing step comes.
        const auto patientPlace = [&] {
            return QRect(view.patientPad()->mapTo(viewport, QPoint(0, 0)), view.patientPad()->size());
        };
        run->state().begin(dravik::ConsentView::signingStep - 1);
        run->state().finish(dravik::ConsentView::signingStep - 1);
        settle();
        run->state().begin(dravik::ConsentView::signingStep);
        ASSERT_TRUE(apptest::spinUntil([&] {
            settle();
            return viewport->rect().contains(patientPlace());
        }));
        EXPECT_TRUE(viewport->rect().contains(patientPlace()));
        run->state().finish(dravik::ConsentView::signingStep);
        settle();

        // A stroke on the shown chart lands in the chart's own points, and its picture keeps the full size.
        const double scale = view.chartPad()->scale();
        QTest::mousePress(view.chartPad(), Qt::LeftButton, {}, (QPointF(100, 100) * scale).toPoint());
        QTest::mouseMove(view.chartPad(), (QPointF(200, 150) * scale).toPoint());
        QTest::mouseRelease(view.chartPad(), Qt::LeftButton, {}, (QPointF(200, 150) * scale).toPoint());
        settle();
        ASSERT_EQ(view.drawingStrokes().size(), 1u);
        EXPECT_NEAR(view.drawingStrokes()[0].points.back().x(), 200, 2);
        const auto drawing = run->drawing().get();
        ASSERT_TRUE(drawing);
        EXPECT_EQ(drawing->width, 1440);
        EXPECT_EQ(drawing->height, 633);
    }
}

} // namespace
