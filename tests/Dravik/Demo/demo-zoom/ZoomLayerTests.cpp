/*
 * Checks the layer that shows an enlarged copy of a part over a window's content area: its
 * geometry, buttons, panning, pinching, closing and teardown. The zoom state is the common ground:
 * clicks, gestures and direct calls change `shown`, `scale` or `scrollTo`, and the layer follows
 * with a new layout, takes the scroll request and writes `offset` and `viewport` back. Part of
 * this happens later in the event loop, so tests wait before they check. The results of many waits
 * are dropped, and the checks that follow repeat the condition and report the actual values.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "Dravik/Demo/demo-zoom/ZoomTestSupport.h"

using zoomtest::settle;
using zoomtest::ZoomWindow;

namespace {

class ZoomLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        part = fixture.addPart("photo");
        fixture.show();
    }

    // The layer open on the photo at `scale`, settled.
    void openAt(double scale) {
        // Expects a closed zoom at scale 1.0, so a test that opens repeatedly has to close in
        // between.
        fixture.open("photo");
        if (scale != 1.0) fixture.zoom.zoom(scale, std::nullopt);
        // The scroll request taken and carried out.
        apptest::spinUntil([this] { return !fixture.zoom.scrollTo().get(); });
        settle();
        // In a helper a failed ASSERT leaves just the helper; the calling test goes on.
        ASSERT_TRUE(fixture.layer()->isVisible());
    }

    QScrollBar* horizontal() const { return fixture.layer()->zoomArea()->horizontalScrollBar(); }

    // Builds the native gesture events by hand and sends them in the order of a real pinch: begin,
    // the steps, end. The begin event marks the scale from which the pinch is followed.
    void pinch(QWidget* at, std::vector<double> steps) {
        const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
        QPointF local(20, 20);
        QPointF global = at->mapToGlobal(local);
        auto send = [&](Qt::NativeGestureType type, double value) {
            QNativeGestureEvent event(type, device, 2, local, local, global, value, QPointF());
            QApplication::sendEvent(at, &event);
        };
        send(Qt::BeginNativeGesture, 0);
        for (double step : steps)
            send(Qt::ZoomNativeGesture, step);
        send(Qt::EndNativeGesture, 0);
    }

    void drag(QWidget* at, QPoint from, QPoint by) {
        auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
            // The fourth argument is the button that the event is about, the fifth the buttons
            // still held, which is why the release passes none.
            QMouseEvent event(type, QPointF(local), at->mapToGlobal(QPointF(local)), Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(at, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // Under the threshold first: no pan yet.
        send(QEvent::MouseMove, from + QPoint(by.x() > 0 ? 1 : -1, 0), Qt::LeftButton);
        // The full distance is measured from `from`, so the small first move is not added to it.
        send(QEvent::MouseMove, from + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }

    ZoomWindow fixture;
    // Owned by the window's widget tree. Deleting it also unregisters the part.
    QWidget* part = nullptr;
};

} // namespace

TEST_F(ZoomLayerTest, NothingShownMeansNoLayer) {
    // The layer exists from the start and is merely hidden, with no copy made yet.
    EXPECT_FALSE(fixture.layer()->isVisible());
    EXPECT_EQ(fixture.layer()->copy(), nullptr);
    // Clicks reach the screen below.
    auto* label = part->findChild<QLabel*>("label");
    // childAt() passes over hidden widgets, so it finds the label unless something visible lies on
    // top.
    EXPECT_EQ(fixture.window->childAt(label->mapTo(fixture.window.get(), label->rect().center())), label);
}

TEST_F(ZoomLayerTest, ItCoversTheAreaOnlyAndLaysTheCopyOutAtTheAreaTimesTheScale) {
    openAt(1.0);
    auto* layer = fixture.layer();
    EXPECT_EQ(layer->geometry(), fixture.area->rect());
    // The layer's geometry is relative to the area and the header's to the window, so the first is
    // shifted before they are compared.
    EXPECT_FALSE(layer->geometry().translated(fixture.area->pos()).intersects(fixture.header->geometry()));
    QScrollArea* area = layer->zoomArea();
    // At 1.0 the copy fits exactly, which leaves nothing to scroll.
    EXPECT_EQ(layer->copy()->size(), area->size());
    EXPECT_EQ(horizontal()->maximum(), 0);
    EXPECT_EQ(layer->hint()->text(), "Ctrl+스크롤 확대 · 드래그 이동 · Esc 닫기");

    // The viewport is published in window coordinates, the ones in which pointer positions are
    // compared with it.
    QPoint origin = area->mapTo(fixture.window.get(), QPoint(0, 0));
    EXPECT_EQ(fixture.zoom.viewport().get(),
              (dravik::ZoomRect{double(origin.x()), double(origin.y()), double(area->width()),
                                double(area->height())}));
    // Below the header, inset 32 from the area's edges.
    EXPECT_EQ(origin, QPoint(32, 60 + 32));

    fixture.zoom.zoom(2.0, std::nullopt);
    // The copy's size and the scroll range may change at different moments, so the wait covers
    // both.
    apptest::spinUntil(
        [&] { return layer->copy()->size() == area->size() * 2 && horizontal()->maximum() > 0; });
    EXPECT_EQ(layer->copy()->size(), area->size() * 2);
    EXPECT_GT(horizontal()->maximum(), 0);
}

TEST_F(ZoomLayerTest, APercentageForEveryStepAndButtonsOffAtTheLimits) {
    openAt(1.0);
    auto* layer = fixture.layer();
    EXPECT_FALSE(layer->minusButton()->isEnabled());
    EXPECT_TRUE(layer->plusButton()->isEnabled());
    // Powers of 1.25 rounded to whole percents: 1.5625 gives 156%, 3.8147 gives 381%. The next
    // step would be 4.77 and is cut to the limit of 4.
    const char* expected[] = {"100%", "125%", "156%", "195%", "244%", "305%", "381%", "400%"};
    for (const char* text : expected) {
        apptest::spinUntil([&] { return layer->percentButton()->text() == text; });
        EXPECT_EQ(layer->percentButton()->text(), text);
        // The seventh click reaches 400%. The eighth falls on a button that is already disabled
        // and changes nothing.
        QTest::mouseClick(layer->plusButton(), Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(fixture.zoom.scale().get(), 4.0);
    EXPECT_FALSE(layer->plusButton()->isEnabled());
    EXPECT_TRUE(layer->minusButton()->isEnabled());
    QTest::mouseClick(layer->minusButton(), Qt::LeftButton);
    settle();
    // One step down from the limit is 4 / 1.25 = 3.2, not a return to the 381% before it.
    EXPECT_DOUBLE_EQ(fixture.zoom.scale().get(), 3.2);
}

TEST_F(ZoomLayerTest, ThePercentageResetsToOneHundredAndLeavesAPendingRequest) {
    // Four steps of 1.25 from 1.0.
    openAt(2.44140625);
    auto* layer = fixture.layer();
    EXPECT_EQ(layer->percentButton()->text(), "244%");
    // Set by hand so that a request is pending at the moment of the click. The reset changes the
    // scale and must leave the request as it is.
    fixture.zoom.setScrollTo(dravik::ZoomPoint{40, 30});
    QTest::mouseClick(layer->percentButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
    EXPECT_EQ(fixture.zoom.scrollTo().get(), (dravik::ZoomPoint{40, 30}));
    apptest::spinUntil([&] { return layer->percentButton()->text() == "100%"; });
    EXPECT_EQ(layer->percentButton()->text(), "100%");
}

TEST_F(ZoomLayerTest, AScrollRequestIsTakenAndScrolledToAfterTheRelayout) {
    openAt(1.0);
    dravik::ZoomRect viewport = fixture.zoom.viewport().get();
    fixture.zoom.zoom(1.25, std::nullopt);
    // A positive offset means that the request has been carried out, which needs the larger
    // layout: at 1.0 there is no range to scroll in.
    apptest::spinUntil([&] { return fixture.zoom.offset().get().x > 0; });
    EXPECT_EQ(fixture.zoom.scrollTo().get(), std::nullopt);
    // About the middle of the area: half its size times 0.25.
    auto offset = fixture.zoom.offset().get();
    // The middle of the area, w/2, lands at 1.25 * w/2, so the offset is w/8: 100 for a width of
    // 800. Scroll bars hold whole pixels, hence the tolerance of 1.
    EXPECT_NEAR(offset.x, viewport.width * 0.5 * 0.25, 1.0);
    EXPECT_NEAR(offset.y, viewport.height * 0.5 * 0.25, 1.0);
}

TEST_F(ZoomLayerTest, ABackdropClickAFreeAreaClickSpaceAndEscapeEachClose) {
    // Opens at 2.0 so that the return to 1.0 is a visible part of closing.
    auto close = [&](const std::function<void()>& how) {
        openAt(2.0);
        how();
        apptest::spinUntil([&] { return !fixture.zoom.shown().get() && fixture.zoom.scale().get() == 1.0; });
        EXPECT_EQ(fixture.zoom.shown().get(), std::nullopt);
        EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
    };
    // The scroll area is inset by 32, so (8, 8) lies on the backdrop beside it.
    close([&] { QTest::mouseClick(fixture.layer(), Qt::LeftButton, {}, QPoint(8, 8)); });
    close([&] { QTest::mouseClick(fixture.layer()->copy(), Qt::LeftButton, {}, QPoint(30, 30)); });
    close([&] { QTest::keyClick(fixture.window.get(), Qt::Key_Space); });
    close([&] { QTest::keyClick(fixture.window.get(), Qt::Key_Escape); });
    // Space and Escape closed the layer without also reaching the window.
    EXPECT_TRUE(fixture.window->keys.empty());
    // A click on the bar is the bar's.
    openAt(2.0);
    QWidget* bar = fixture.layer()->findChild<QWidget*>("zoom.bar");
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 4, bar->height() / 2));
    // Gives a click that was wrongly taken as a closing one time to take effect before the check.
    settle();
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));
}

TEST_F(ZoomLayerTest, APinchFollowsFromItsStartWithinTheLimits) {
    // The steps multiply: 1.5 with 0.5 and 1/3 is 1.5 * 1.5 * 4/3 = 3. Results are held between 1
    // and 4, so 1.5 * 3 = 4.5 becomes 4 and 2 * 0.25 = 0.5 becomes 1. A step as small as 0.005
    // leaves the scale at exactly 2.
    struct Case {
        double from;
        std::vector<double> steps;
        double expected;
    };
    // Qt reports each step as an increase over the previous one.
    const Case cases[] = {
        {1.5, {1.0}, 3.0}, {1.5, {0.5, 1.0 / 3.0}, 3.0}, {1.0, {2.0}, 3.0},
        {1.5, {2.0}, 4.0}, {2.0, {-0.75}, 1.0},          {2.0, {0.005}, 2.0},
    };
    for (const auto& c : cases) {
        openAt(c.from);
        pinch(fixture.layer()->copy(), c.steps);
        EXPECT_DOUBLE_EQ(fixture.zoom.scale().get(), c.expected) << c.from << " " << c.steps.front();
        // Closing resets the scale, so the next case starts from 1.0 again.
        fixture.zoom.setShown(std::nullopt);
        settle();
    }
}

TEST_F(ZoomLayerTest, ADragPansWithinTheContent) {
    openAt(2.0);
    // Zooming about the middle has left the content scrolled, so both bars are put back to the
    // origin.
    horizontal()->setValue(0);
    fixture.layer()->zoomArea()->verticalScrollBar()->setValue(0);
    QWidget* copy = fixture.layer()->copy();
    // Pulling right and down at the origin asks for a negative offset, which is held at 0.
    drag(copy, {100, 100}, {80, 40});
    settle();
    EXPECT_EQ(fixture.zoom.offset().get(), (dravik::ZoomPoint{0, 0}));
    // The release at the end of a drag must not count as the click that closes the layer.
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));

    // Moving a bar directly also updates the zoom's offset, at once and without a wait.
    horizontal()->setValue(50);
    EXPECT_EQ(fixture.zoom.offset().get(), (dravik::ZoomPoint{50, 0}));
    // The content follows the pointer: 120 to the left raises the offset from 50 to 170.
    drag(copy, {300, 100}, {-120, 0});
    apptest::spinUntil([&] { return fixture.zoom.offset().get() == dravik::ZoomPoint{170, 0}; });
    EXPECT_EQ(fixture.zoom.offset().get(), (dravik::ZoomPoint{170, 0}));

    // Far past the right edge: it stops there.
    drag(copy, {900, 100}, {-5000, 0});
    apptest::spinUntil([&] { return fixture.zoom.offset().get().x == horizontal()->maximum(); });
    EXPECT_EQ(fixture.zoom.offset().get().x, horizontal()->maximum());
}

TEST_F(ZoomLayerTest, UnregisteringTheShownPartCloses) {
    openAt(2.0);
    // Deleting the widget is what unregisters the part; no separate call is made.
    delete part;
    apptest::spinUntil([&] { return !fixture.zoom.shown().get() && fixture.zoom.scale().get() == 1.0; });
    EXPECT_EQ(fixture.zoom.shown().get(), std::nullopt);
    EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
    // The layer may disappear later than the state changes, so it gets a wait of its own.
    apptest::spinUntil([&] { return !fixture.layer()->isVisible(); });
    EXPECT_FALSE(fixture.layer()->isVisible());
}

TEST_F(ZoomLayerTest, AnIdWithoutAPartDrawsNothingButTheKeysStillAct) {
    // No part was registered under this name, so there is nothing to copy.
    fixture.zoom.setShown("poster");
    settle();
    EXPECT_FALSE(fixture.layer()->isVisible());
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("poster"));
    // The keys go by the zoom's state and not by whether the layer is visible, so the presenter
    // can still leave with Escape.
    QTest::keyClick(fixture.window.get(), Qt::Key_Equal);
    EXPECT_EQ(fixture.zoom.scale().get(), 1.25);
    QTest::keyClick(fixture.window.get(), Qt::Key_Escape);
    EXPECT_EQ(fixture.zoom.shown().get(), std::nullopt);
    EXPECT_TRUE(fixture.window->keys.empty());
}

TEST_F(ZoomLayerTest, ShowingAPartTakesTheFocusFromALineEdit) {
    auto* field = new QLineEdit();
    fixture.areaColumn->addWidget(field);
    field->show();
    // A widget gets the keyboard focus only in an active window, so the activation has to come
    // before setFocus().
    fixture.window->activateWindow();
    ASSERT_TRUE(apptest::spinUntil([&] { return QApplication::activeWindow() == fixture.window.get(); }));
    field->setFocus();
    ASSERT_TRUE(apptest::spinUntil([&] { return QApplication::focusWidget() == field; }));
    fixture.open("photo");
    // The focus is cleared and not handed to another widget, so typed keys no longer go to the
    // field.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(ZoomLayerTest, ItStaysOverWidgetsPlacedInTheAreaLater) {
    openAt(1.0);
    auto* late = new QLabel("side panel");
    // Qt stacks a newly added child above its older siblings, so the layer has to come back to the
    // top by itself.
    fixture.areaColumn->addWidget(late);
    late->show();
    auto coveredBy = [&] {
        QWidget* top = fixture.area->childAt(late->geometry().center());
        // The topmost widget may be the layer itself or something inside it; both mean that the
        // label is covered.
        return top == fixture.layer() || fixture.layer()->isAncestorOf(top);
    };
    // Adding the label also changes the layout, so the wait covers the layer's size as well as its
    // place in the stack.
    apptest::spinUntil(
        [&] { return fixture.layer()->geometry().contains(late->geometry().center()) && coveredBy(); });
    EXPECT_TRUE(fixture.layer()->geometry().contains(late->geometry().center()));
    EXPECT_TRUE(coveredBy());
}

TEST_F(ZoomLayerTest, TheDimmedAreaCoversThePartAndItsButtonButNotTheHeader) {
    auto* button = part->findChild<QAbstractButton*>("zoom.open");
    ASSERT_NE(button, nullptr);
    QPoint onButton = button->mapTo(fixture.window.get(), button->rect().center());
    QPoint onHeader = fixture.header->geometry().center();
    // Taken before opening, as the reference for both pixel comparisons.
    QImage before = fixture.window->grab().toImage();
    openAt(1.0);
    // Waits until the layer has no graphics effect left, so that the second picture shows it in
    // full.
    apptest::spinUntil([&] { return fixture.layer()->graphicsEffect() == nullptr; });
    QImage after = fixture.window->grab().toImage();
    EXPECT_EQ(after.pixel(onHeader), before.pixel(onHeader));
    // The header's pixel must be identical, while the one on the button has to lose more than 40%
    // of its lightness.
    EXPECT_LT(QColor(after.pixel(onButton)).lightness(), QColor(before.pixel(onButton)).lightness() * 0.6);
}

// The demo window's own order: its zoom state goes before the widgets of its middle row.
TEST(ZoomTeardown, TheAreaMayOutliveTheZoomStateItServed) {
    // This test has no fixture, and the application has to exist before the first widget is made.
    zoomtest::application();
    // State and window are held separately so that the test can choose the order in which they are
    // destroyed.
    auto zoom = std::make_unique<dravik::DemoZoom>();
    auto window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    auto* area = new QWidget();
    auto* areaColumn = new QVBoxLayout(area);
    column->addWidget(area);
    auto* part = new QLabel("photo");
    areaColumn->addWidget(part);
    dravik::Zoomable::attach(part, "photo", [] { return std::make_unique<QLabel>("copy"); });
    auto presenter = dravik::installPresenterZoom(area, *zoom);
    window->resize(800, 600);
    window->show();
    ASSERT_TRUE(apptest::spinUntil([&] { return window->isVisible(); }));
    zoom->setShown("photo");
    ASSERT_TRUE(apptest::spinUntil([&] { return presenter.layer->isVisible() && presenter.layer->copy(); }));
    zoom->zoom(2.0, std::nullopt);
    // The scroll request is carried out after the relayout for the new scale.
    auto* scrollBar = presenter.layer->zoomArea()->horizontalScrollBar();
    apptest::spinUntil([&] { return scrollBar->value() > 0; });
    // The layer is open, enlarged and scrolled at this point, so the teardown below meets it in
    // full use.
    ASSERT_GT(scrollBar->value(), 0);
    // The state goes first, and the widgets that were tied to it are then destroyed without it.
    // They must not reach back into it on the way.
    zoom.reset();
    window.reset();
    // Runs what is still queued after both are gone. There is no check here: the test passes by
    // getting through.
    settle();
}
