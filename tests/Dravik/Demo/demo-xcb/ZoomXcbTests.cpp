#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>

#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "Dravik/Demo/demo-zoom/ZoomTestSupport.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Demo/DemoHeader.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "common/RunProgram.h"

using zoomtest::settle;

namespace {

// Real X input through the XTEST extension.
bool xdotool(const std::vector<std::string>& arguments) {
    return quarntest::runProgram("/usr/bin/xdotool", arguments).exitCode == 0;
}

// Moves the pointer to the middle of `widget` and waits until Qt has seen it arrive there, so that what
// follows is sent to that widget.
bool pointAt(QWidget* widget) {
    QPoint centre = widget->mapToGlobal(widget->rect().center());
    if (!xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y())})) return false;
    return apptest::spinUntil([widget] { return widget->underMouse(); });
}

// Clicks the middle of `widget`, which also activates its window.
bool clickOn(QWidget* widget) {
    return pointAt(widget) && xdotool({"click", "1"});
}

bool exposed(QWidget* window) {
    return apptest::spinUntil([window] {
        return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    });
}

// A flow screen with a zoomable photo: a label standing in for the picture.
QWidget* photoScreen() {
    auto* screen = new QWidget();
    auto* column = new QVBoxLayout(screen);
    auto* photo = new QLabel("photo");
    photo->setMinimumSize(300, 200);
    column->addWidget(photo);
    dravik::Zoomable::attach(photo, "photo", [] { return std::make_unique<QLabel>("photo, enlarged"); });
    return screen;
}

// Two demo windows of the fixture catalog, side by side, each with its own presenter zoom.
class ZoomXcbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.install(fixture.fixtureCatalog());
        auto model = fixture.start();
        ASSERT_TRUE(apptest::spinUntil([&] { return model->session().get() != nullptr; }));
        screens.add<guitest::IdleRun>(
            [](const std::shared_ptr<guitest::IdleRun>&, const QColor&) { return photoScreen(); });
        first = open("clinic-call", 40);
        second = open("clinic-manual", 900);
    }

    std::unique_ptr<dravik::DemoWindow> open(const std::string& id, int x) {
        auto window = std::make_unique<dravik::DemoWindow>(fixture.model, id, defaults,
                                                           dravik::DemoWindow::Actions{}, screens);
        window->setMinimumSize(600, 500);
        window->resize(840, 700);
        window->move(x, 40);
        window->show();
        EXPECT_TRUE(exposed(window.get()));
        EXPECT_TRUE(apptest::spinUntil([&] { return !window->isWaiting(); }));
        return window;
    }

    bool activate(dravik::DemoWindow& window) {
        if (!clickOn(window.header())) return false;
        return apptest::spinUntil([&] { return QApplication::activeWindow() == &window; });
    }

    guitest::Model fixture;
    dravik::UserDefaults defaults{{}, quarn::KeyValueStore::inMemory()};
    dravik::ScreenRegistry screens;
    std::unique_ptr<dravik::DemoWindow> first;
    std::unique_ptr<dravik::DemoWindow> second;
};

} // namespace

TEST_F(ZoomXcbTest, KeysAndTheWheelActOnTheirOwnWindowOnly) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    for (auto* window : {first.get(), second.get()}) {
        ASSERT_TRUE(apptest::spinUntil(
            [&] { return window->zoom().targets().get() == std::vector<std::string>{"photo"}; }));
        window->zoom().setShown("photo");
    }
    for (auto* window : {first.get(), second.get()}) {
        // Found by its name: the layer is no QObject type of its own.
        auto* layer = static_cast<dravik::ZoomLayer*>(window->findChild<QWidget*>("zoom.layer"));
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(apptest::spinUntil([layer] { return layer->isVisible() && layer->copy(); }));
    }
    settle();

    ASSERT_TRUE(activate(*first));
    ASSERT_TRUE(xdotool({"key", "equal"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return first->zoom().scale().get() == 1.25; }));
    EXPECT_EQ(second->zoom().scale().get(), 1.0);

    ASSERT_TRUE(activate(*second));
    ASSERT_TRUE(xdotool({"key", "equal", "key", "equal"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return second->zoom().scale().get() == 1.5625; }));
    EXPECT_EQ(first->zoom().scale().get(), 1.25);

    // Ctrl and the wheel over the first window zoom the first window, wherever the keyboard is.
    ASSERT_TRUE(pointAt(first->middleRow()));
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return first->zoom().scale().get() > 1.25; }));
    EXPECT_DOUBLE_EQ(first->zoom().scale().get(), 1.25 * 1.15);
    EXPECT_EQ(second->zoom().scale().get(), 1.5625);

    ASSERT_TRUE(activate(*second));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(apptest::spinUntil([&] { return !second->zoom().shown().get(); }));
    EXPECT_EQ(second->zoom().scale().get(), 1.0);
    EXPECT_EQ(first->zoom().shown().get(), std::optional<std::string>("photo"));
}
