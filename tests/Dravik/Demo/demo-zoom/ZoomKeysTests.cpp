/*
 * Sends keys and wheel turns to a test window and checks which of them drive its presenter zoom
 * and which pass on to the window, a button or a shortcut. SetUp registers the part "photo" and
 * shows the window; openAt() then brings the zoom to a known scale before the events are sent. The
 * outcome is read from two sides: the zoom's `scale` and `shown`, and the window's own record of
 * keys and wheels, which stays empty when the zoom has consumed an event.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <cmath>

#include "Dravik/Demo/demo-zoom/ZoomTestSupport.h"

using zoomtest::settle;
using zoomtest::ZoomWindow;

namespace {

class ZoomKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.addPart("photo");
        fixture.show();
    }

    void openAt(double scale) {
        // Closing first puts the scale back to 1.0, so a case does not inherit the zoom or the
        // scroll position of the one before.
        fixture.zoom.setShown(std::nullopt);
        fixture.open("photo");
        // At 1.0 there is nothing to zoom, so no scroll request is made and the wait below ends at
        // once.
        if (scale != 1.0) fixture.zoom.zoom(scale, std::nullopt);
        // The scroll request taken and carried out.
        apptest::spinUntil([this] { return !fixture.zoom.scrollTo().get(); });
        settle();
    }

    // A wheel turn at `local` in `widget`: angle steps of a mouse wheel, or pixels of a trackpad.
    bool wheel(QWidget* widget, QPoint local, QPoint angle, QPoint pixels, Qt::KeyboardModifiers modifiers) {
        // Qt takes the pixel delta before the angle delta, the reverse of this helper's own
        // parameters.
        QWheelEvent event(QPointF(local), widget->mapToGlobal(QPointF(local)), pixels, angle, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
        return event.isAccepted();
    }

    ZoomWindow fixture;
};

} // namespace

TEST_F(ZoomKeysTest, TheEightKeysActWithOrWithoutCtrlAndAreConsumed) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double from;
        double expected;
    };
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    // Plus multiplies by 1.25 and minus divides by it, so 2.0 goes to 1.6; zero goes straight to
    // 1.0. Plus, underscore and the right parenthesis are what Shift makes of the equal, minus and
    // zero keys on a US keyboard.
    const Case cases[] = {
        {Qt::Key_Equal, {}, 1.0, 1.25},
        {Qt::Key_Plus, Qt::ShiftModifier, 1.0, 1.25},
        {Qt::Key_Plus, keypad, 1.0, 1.25},
        {Qt::Key_Minus, {}, 2.0, 1.6},
        {Qt::Key_Underscore, Qt::ShiftModifier, 2.0, 1.6},
        {Qt::Key_Minus, keypad, 2.0, 1.6},
        {Qt::Key_0, {}, 2.0, 1.0},
        {Qt::Key_ParenRight, Qt::ShiftModifier, 2.0, 1.0},
        {Qt::Key_0, keypad, 2.0, 1.0},
        // Nothing changes at the limits, and the keys are still taken.
        {Qt::Key_Equal, {}, 4.0, 4.0},
        {Qt::Key_Minus, {}, 1.0, 1.0},
    };
    for (Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        for (const auto& c : cases) {
            // Opened anew for each case, since the previous key has changed the scale.
            openAt(c.from);
            QTest::keyClick(fixture.window.get(), c.key, c.modifiers | held);
            EXPECT_DOUBLE_EQ(fixture.zoom.scale().get(), c.expected) << c.key << " from " << c.from;
            EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));
        }
    }
    // After 22 key clicks, 11 cases with and without Ctrl, the window itself has seen none, not
    // even those at the limits.
    EXPECT_TRUE(fixture.window->keys.empty());
}

TEST_F(ZoomKeysTest, RepeatsActAgain) {
    openAt(1.0);
    QTest::keyPress(fixture.window.get(), Qt::Key_Equal);
    // The last argument marks the event as an auto-repeat, as sent while a key is held down; the
    // first press is therefore not released. Two steps give 1.25 * 1.25 = 1.5625.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, "=", true);
    QApplication::sendEvent(fixture.window.get(), &repeat);
    EXPECT_DOUBLE_EQ(fixture.zoom.scale().get(), 1.5625);
}

TEST_F(ZoomKeysTest, AltOrMetaHeldPassesEverythingOn) {
    openAt(2.0);
    for (Qt::KeyboardModifier held : {Qt::AltModifier, Qt::MetaModifier}) {
        // Emptied for each modifier, so that the count of five below belongs to this round.
        fixture.window->keys.clear();
        for (Qt::Key key : {Qt::Key_Equal, Qt::Key_Minus, Qt::Key_0, Qt::Key_Space, Qt::Key_Escape})
            QTest::keyClick(fixture.window.get(), key, held);
        EXPECT_EQ(fixture.window->keys.size(), 5u);
        QWidget* copy = fixture.layer()->copy();
        // With Ctrl alone this turn would zoom. Alt or Meta on top of it must win.
        wheel(copy, {20, 20}, {0, 120}, {}, Qt::ControlModifier | held);
        EXPECT_EQ(fixture.zoom.scale().get(), 2.0);
        EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));
    }
}

TEST_F(ZoomKeysTest, WithNothingShownSpaceReachesTheFocusedButton) {
    auto* button = new QPushButton("다음");
    fixture.areaColumn->addWidget(button);
    button->show();
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    // Space is left out here because it is sent to the button below. With nothing shown these four
    // keys reach the window.
    for (Qt::Key key : {Qt::Key_Equal, Qt::Key_Minus, Qt::Key_0, Qt::Key_Escape})
        QTest::keyClick(fixture.window.get(), key);
    EXPECT_EQ(fixture.window->keys.size(), 4u);
    EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(presses, 1);

    fixture.open("photo");
    // The same key to the same button, now with the photo shown: it closes the zoom and the button
    // does not count a second press.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(fixture.zoom.shown().get(), std::nullopt);
}

TEST_F(ZoomKeysTest, CtrlWheelZoomsAtThePointerAndDoesNotScroll) {
    struct Case {
        QPoint angle;
        QPoint pixels;
        double factor;
    };
    // One notch is 120 angle units and gives a factor of 1.15, or its inverse when turned back.
    // The last case has both deltas: the pixels decide, 30 of them giving exp(0.3), and the angle
    // of 15 is ignored.
    const Case cases[] = {
        {{0, 120}, {}, 1.15},
        {{0, -120}, {}, 1.0 / 1.15},
        {{0, 15}, {0, 30}, std::exp(0.3)},
    };
    for (const auto& c : cases) {
        openAt(2.0);
        auto* area = fixture.layer()->zoomArea();
        // Scrolled away from the origin on both axes by different amounts, so that a result which
        // left out the old offset or swapped the axes would not match.
        area->verticalScrollBar()->setValue(40);
        area->horizontalScrollBar()->setValue(10);
        dravik::ZoomRect viewport = fixture.zoom.viewport().get();
        QWidget* copy = fixture.layer()->copy();
        QPoint local(50, 70);
        // The viewport is kept in window coordinates, so the pointer is brought into them before
        // the two are subtracted.
        QPoint inWindow = copy->mapTo(fixture.window.get(), local);
        EXPECT_TRUE(wheel(copy, local, c.angle, c.pixels, Qt::ControlModifier));
        double scale = 2.0 * c.factor;
        EXPECT_DOUBLE_EQ(fixture.zoom.scale().get(), scale);
        // The point under the pointer stays there.
        auto request = fixture.zoom.scrollTo().get();
        ASSERT_TRUE(request);
        // The pointer's distance from the viewport's edge. With 40 here and 10 already scrolled,
        // the pointer is on content point 50; at 1.15 that point moves to 57.5, so the new offset
        // has to be 17.5 to keep it in place.
        double ax = inWindow.x() - viewport.x;
        double ay = inWindow.y() - viewport.y;
        EXPECT_NEAR(request->x, std::max(0.0, c.factor * (ax + 10) - ax), 1e-9);
        EXPECT_NEAR(request->y, std::max(0.0, c.factor * (ay + 40) - ay), 1e-9);
        // The request is still waiting to be carried out, so an unchanged bar shows that the turn
        // itself did not scroll.
        EXPECT_EQ(area->verticalScrollBar()->value(), 40);
        EXPECT_EQ(fixture.window->wheels, 0);
    }
}

TEST_F(ZoomKeysTest, TheWheelWithoutCtrlScrollsAndCtrlWithOnlyAHorizontalDeltaIsPassedOn) {
    openAt(2.0);
    auto* area = fixture.layer()->zoomArea();
    QWidget* copy = fixture.layer()->copy();
    wheel(copy, {50, 50}, {0, -120}, {}, Qt::NoModifier);
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
    EXPECT_EQ(fixture.zoom.scale().get(), 2.0);

    // The handler is called directly, because its return value tells whether it took the event.
    auto keys = fixture.pieces.keys;
    QWheelEvent sideways(QPointF(50, 50), copy->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(-120, 0),
                         Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    EXPECT_FALSE(keys->handle(copy, &sideways));
    EXPECT_EQ(fixture.zoom.scale().get(), 2.0);
}

TEST_F(ZoomKeysTest, EventsOfAnotherWindowAreNotThisWindowsZoom) {
    // Both windows live in one application and show a part of the same name, so the receiving
    // window is what tells their events apart.
    ZoomWindow other;
    other.addPart("photo");
    other.show();
    openAt(1.0);
    other.open("photo");
    QTest::keyClick(other.window.get(), Qt::Key_Equal);
    EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
    EXPECT_EQ(other.zoom.scale().get(), 1.25);
    QTest::keyClick(fixture.window.get(), Qt::Key_Escape);
    EXPECT_EQ(fixture.zoom.shown().get(), std::nullopt);
    EXPECT_EQ(other.zoom.shown().get(), std::optional<std::string>("photo"));
}

TEST_F(ZoomKeysTest, TheZoomKeysComeBeforeTheWindowsShortcuts) {
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), fixture.window.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    // A window's shortcut fires only while that window is active. Without this the zero below
    // would prove nothing.
    fixture.window->activateWindow();
    ASSERT_TRUE(apptest::spinUntil([&] { return QApplication::activeWindow() == fixture.window.get(); }));
    openAt(2.0);
    QTest::keyClick(fixture.window.get(), Qt::Key_Escape);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(fixture.zoom.shown().get(), std::nullopt);
    // With the zoom closed by the first Escape, the second one reaches the shortcut, which also
    // shows that the shortcut works.
    QTest::keyClick(fixture.window.get(), Qt::Key_Escape);
    EXPECT_EQ(fired, 1);
}
