#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "Dravik/Demo/demo-zoom/ZoomTestSupport.h"
#include "common/RunProgram.h"

using zoomtest::settle;
using zoomtest::ZoomWindow;

namespace {

// Real X input through the XTEST extension.
bool xdotool(const std::vector<std::string>& arguments) {
    return quarntest::runProgram("/usr/bin/xdotool", arguments).exitCode == 0;
}

// Moves the pointer over `widget` (left a moment, as a hand would) and clicks, which also activates its
// window.
bool clickOn(QWidget* widget) {
    QPoint centre = widget->mapToGlobal(widget->rect().center());
    return xdotool(
        {"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "sleep", "0.2", "click", "1"});
}

bool exposed(QWidget* window) {
    return apptest::spinUntil([window] {
        return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    });
}

bool activate(ZoomWindow& fixture) {
    if (!clickOn(fixture.header)) return false;
    return apptest::spinUntil([&] { return QApplication::activeWindow() == fixture.window.get(); });
}

} // namespace

TEST(ZoomXcb, KeysAndTheWheelActOnTheirOwnWindowOnly) {
    ZoomWindow first({760, 560});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ZoomWindow second({760, 560});
    first.addPart("photo");
    second.addPart("photo");
    first.window->move(60, 60);
    second.window->move(900, 60);
    first.window->show();
    second.window->show();
    ASSERT_TRUE(exposed(first.window.get()));
    ASSERT_TRUE(exposed(second.window.get()));
    settle(200);
    first.open("photo");
    second.open("photo");

    ASSERT_TRUE(activate(first));
    ASSERT_TRUE(xdotool({"key", "equal"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return first.zoom.scale().get() == 1.25; }));
    EXPECT_EQ(second.zoom.scale().get(), 1.0);

    ASSERT_TRUE(activate(second));
    ASSERT_TRUE(xdotool({"key", "equal", "key", "equal"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return second.zoom.scale().get() == 1.5625; }));
    EXPECT_EQ(first.zoom.scale().get(), 1.25);

    // Ctrl and the wheel over the first window zoom the first window, wherever the keyboard is.
    QWidget* copy = first.layer()->copy();
    ASSERT_NE(copy, nullptr);
    QPoint over = copy->mapToGlobal(QPoint(80, 80));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(over.x()), std::to_string(over.y()), "sleep", "0.2",
                         "keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return first.zoom.scale().get() > 1.25; }));
    EXPECT_DOUBLE_EQ(first.zoom.scale().get(), 1.25 * 1.15);
    EXPECT_EQ(second.zoom.scale().get(), 1.5625);

    ASSERT_TRUE(activate(second));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return !second.zoom.shown().get(); }));
    EXPECT_EQ(first.zoom.shown().get(), std::optional<std::string>("photo"));
    EXPECT_TRUE(first.window->keys.empty());
    EXPECT_TRUE(second.window->keys.empty());
}
