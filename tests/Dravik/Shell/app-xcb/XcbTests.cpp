/*
 * Exercises window behaviour that needs a live X server: real clicks sent through xdotool, window
 * activation, and update checks set off by activation. Each test shows its window and waits until
 * it is exposed before it clicks or activates, since showing is asynchronous under X. Results are
 * then awaited with spinUntil instead of being read straight after the action. The update test
 * replaces the network with a local HTTP server and the clock with a shifted one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>

#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Shell/DravikApp.h"
#include "Dravik/UI/Shell/OfflineFooter.h"
#include "common/RunProgram.h"
#include "common/TestHttpServer.h"

namespace {

// Real X input through the XTEST extension.
quarntest::ProgramResult xdotool(const std::vector<std::string>& arguments) {
    return quarntest::runProgram("/usr/bin/xdotool", arguments);
}

// Everything goes into one xdotool run, for example "mousemove 360 260 sleep 0.2 keydown alt click
// 1 keyup alt". A true result means only that xdotool exited with 0; the widget may not have
// handled the click yet, so callers must let events run before they look.
bool clickAt(QWidget* widget, bool alt) {
    QPoint centre = widget->mapToGlobal(widget->rect().center());
    // Moved there and left a moment, as a hand would (a pointer already in place would wait for ever
    // under --sync).
    std::vector<std::string> arguments{"mousemove", std::to_string(centre.x()), std::to_string(centre.y()),
                                       "sleep", "0.2"};
    if (alt) arguments.insert(arguments.end(), {"keydown", "alt"});
    arguments.insert(arguments.end(), {"click", "1"});
    // Without the release, Alt would stay held on the X server and alter later clicks.
    if (alt) arguments.insert(arguments.end(), {"keyup", "alt"});
    return xdotool(arguments).exitCode == 0;
}

// A main queue whose clock runs ahead by `shift` seconds, so that the checker's 30-second spacing
// passes at once.
class ShiftedQueue : public dravik::QtMainQueue {
  public:
    // The real clock still advances underneath; the shift is added on top.
    double now() const override { return QtMainQueue::now() + shift; }
    std::atomic<double> shift{0};
};

class XcbTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, so xdotool never clicks on a
    // platform without X windows.
    void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), "xcb"); }

    // The handle is null until the native window exists, so it is tested before isExposed().
    bool exposed(QWidget* window) {
        return apptest::spinUntil([window] {
            return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
        });
    }

    guitest::Model fixture;
};

} // namespace

TEST_F(XcbTest, AltClickOnTheVersionOpensTheTrackMenu) {
    guitest::Checker checker(ota::AppDistribution::developerID);
    quarn::Observable<bool> online(true);
    dravik::BuildFacts facts{
        [] { return std::string("1.4 (120)"); },
        [](const ota::ReleaseTrack&) { return vel::BuildOrigin::production(); },
        [] { return ota::AppDistribution(ota::AppDistribution::developerID); },
    };
    // Declared after the checker and the observable, so it is destroyed first and takes the
    // footer, its child through the layout, with it.
    QWidget window;
    window.setWindowTitle("footer");
    auto* column = new QVBoxLayout(&window);
    auto* footer = new dravik::OfflineFooter(online, *checker, facts);
    column->addWidget(footer);
    window.move(200, 200);
    window.resize(320, 120);
    window.show();
    ASSERT_TRUE(exposed(&window));

    ASSERT_TRUE(clickAt(footer->versionButton(), false));
    QApplication::processEvents();
    // The condition is never true, so this waits the full second, giving a wrongly opened menu
    // time to appear.
    apptest::spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(footer->trackPopup(), nullptr);

    ASSERT_TRUE(clickAt(footer->versionButton(), true));
    ASSERT_TRUE(apptest::spinUntil([&] { return footer->trackPopup() != nullptr; }));
    EXPECT_NE(footer->trackPopup()->findChild<QWidget*>("update.trackMenu"), nullptr);
}

TEST_F(XcbTest, DemoWindowsComeForwardInTurn) {
    fixture.start();
    guitest::Checker checker;
    dravik::UserDefaults defaults({}, quarn::KeyValueStore::inMemory());
    dravik::DravikApp app(fixture.model, defaults, *checker);
    QWidget* first = app.openDemo("first");
    ASSERT_TRUE(exposed(first));
    QWidget* second = app.openDemo("second");
    ASSERT_TRUE(exposed(second));
    // Unless the second window is active first, the next wait could succeed on the first window's
    // old activation.
    ASSERT_TRUE(apptest::spinUntil([&] { return QApplication::activeWindow() == second; }));
    EXPECT_EQ(app.openDemo("first"), first);
    ASSERT_TRUE(apptest::spinUntil([&] { return QApplication::activeWindow() == first; }));
    EXPECT_EQ(app.openDemo("second"), second);
    ASSERT_TRUE(apptest::spinUntil([&] { return QApplication::activeWindow() == second; }));
    // Four openDemo calls with two names leave two windows.
    EXPECT_EQ(app.windows().count(), 2u);
}

TEST_F(XcbTest, BecomingActiveAsksTheCheckerToCheckWhenDue) {
    // Atomic because the handler runs on the server's thread while the test reads the count.
    std::atomic<int> requests{0};
    quarntest::TestHttpServer server;
    server.server().Get("/feed.json", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        // Build 120 equals the installed build, hence the state "current" expected below.
        response.set_content(R"({"version":"1.120","build":"120"})", "application/json");
    });
    server.start();
    ShiftedQueue queue;
    dravik::AppActivation activation(*qApp);
    auto configuration = ota::UpdateConfiguration::current();
    quarntest::TempDir folder;
    auto checker = ota::UpdateChecker::create(
        {
            .configuration = configuration,
            .channel = ota::AppDistribution::developerID,
            .installedBuild = "120",
            .feedURL = server.url("/feed.json"),
            .appURL = folder / "Dravik.app",
            .store = ota::TrackStore{quarn::KeyValueStore::inMemory()},
        },
        queue);
    // The callback holds activation by reference; activation is declared before the checker and so
    // outlives it.
    checker->setActivationSource([&activation](std::function<void()> becameActive) {
        return activation.onBecameActive(becameActive);
    });

    QWidget window;
    window.setWindowTitle("active");
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(exposed(&window));
    window.activateWindow();
    ASSERT_TRUE(apptest::spinUntil([&] { return activation.isActive(); }));

    checker->start();
    // The count rises before the reply is processed, so the state is settled only once
    // isChecking() is false too.
    ASSERT_TRUE(apptest::spinUntil([&] { return requests == 1 && !checker->isChecking(); }));
    EXPECT_EQ(checker->state().get().kind, ota::UpdateState::Kind::current);

    auto leaveAndComeBack = [&] {
        window.hide();
        // Without this wait, the window could return before the loss of activation was noticed,
        // and nothing would count as becoming active.
        EXPECT_TRUE(apptest::spinUntil([&] { return !activation.isActive(); }));
        window.show();
        EXPECT_TRUE(exposed(&window));
        window.activateWindow();
        EXPECT_TRUE(apptest::spinUntil([&] { return activation.isActive(); }));
    };
    // Not yet due: the last check started less than 30 seconds ago.
    leaveAndComeBack();
    apptest::spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(requests, 1);

    // 31 seconds plus the real time elapsed exceeds the 30-second spacing, so the same return now
    // causes a second request.
    queue.shift = 31;
    leaveAndComeBack();
    // The check's reply comes back through the queue, which must outlive it.
    ASSERT_TRUE(apptest::spinUntil([&] { return requests == 2 && !checker->isChecking(); }));
}
