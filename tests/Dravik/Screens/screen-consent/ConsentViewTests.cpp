#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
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

TEST_F(ConsentViewTest, PadsStoreTheirPicturesAndAClickLeavesADot) {
    auto run = makeRun({"en"});
    dravik::ConsentView view(run, Qt::darkCyan);
    view.resize(1600, 1000);
    view.show();
    QTest::mouseClick(view.staffPad(), Qt::LeftButton, {}, QPoint(170, 60));
    settle();
    const auto staff = run->staffSignature().get();
    ASSERT_TRUE(staff);
    EXPECT_EQ(staff->width, 680);
    EXPECT_EQ(staff->height, 240);
    // The click is one point: it must still show ink where it landed.
    const uint8_t* ink = staff->pixel(340, 120);
    EXPECT_LT(ink[0], 128);
    EXPECT_TRUE(view.handOverButton()->isEnabled());

    QTest::mousePress(view.chartPad(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view.chartPad(), QPoint(200, 150));
    QTest::mouseRelease(view.chartPad(), Qt::LeftButton, {}, QPoint(200, 150));
    settle();
    const auto drawing = run->drawing().get();
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->width, 1440);
    EXPECT_EQ(drawing->height, 633);
}

TEST_F(ConsentViewTest, HandOverUnlocksThePatientAndLocksTheStaffPad) {
    auto run = makeRun({"en"});
    dravik::ConsentView view(run, Qt::darkCyan);
    view.resize(1600, 1000);
    view.show();
    EXPECT_FALSE(view.patientPad()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());
    // The treated spot marked on the chart first: the sign-off wants it too.
    QTest::mouseClick(view.chartPad(), Qt::LeftButton, {}, QPoint(120, 90));
    QTest::mouseClick(view.staffPad(), Qt::LeftButton, {}, QPoint(50, 50));
    settle();
    QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
    EXPECT_TRUE(view.isHandedOver());
    EXPECT_TRUE(view.patientPad()->isEnabled());
    EXPECT_FALSE(view.staffPad()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());
    EXPECT_FALSE(view.saveButton()->isEnabled());
    EXPECT_EQ(view.statusText()->text(), "환자 서명을 기다립니다");
    QTest::mouseClick(view.patientPad(), Qt::LeftButton, {}, QPoint(60, 60));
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
    QTest::mouseClick(view.chartPad(), Qt::LeftButton, {}, QPoint(120, 90));
    ASSERT_TRUE(apptest::spinUntil([&] { return marking.isReady(); }));
    EXPECT_EQ(run->state().statusOf(2), vel::StepStatus::done());

    auto signing = run->launch([run] { run->run(3); });
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return run->state().awaited().get() == std::string("직원 서명을 기다립니다") &&
               view.statusText()->text() == "직원 서명을 기다립니다";
    }));
    QTest::mouseClick(view.staffPad(), Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseClick(view.handOverButton(), Qt::LeftButton);
    ASSERT_TRUE(apptest::spinUntil([&] {
        settle();
        return view.statusText()->text() == "환자 서명을 기다립니다";
    }));
    EXPECT_EQ(run->state().statusOf(3), vel::StepStatus::running());
    QTest::mouseClick(view.patientPad(), Qt::LeftButton, {}, QPoint(60, 60));
    ASSERT_TRUE(apptest::spinUntil([&] { return signing.isReady(); }));
    EXPECT_EQ(run->state().statusOf(3), vel::StepStatus::done());
    settle();
    EXPECT_TRUE(view.saveButton()->isEnabled());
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
