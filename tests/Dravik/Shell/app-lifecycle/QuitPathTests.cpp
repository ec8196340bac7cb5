// The application's one quit path: what starts it (the update checker after a swap, closing the last
// window), the order of its steps, the saved state on disk, and a session made without blocking the
// main thread.

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "Dravik/UI/Shell/DravikApp.h"
#include "Dravik/UI/Shell/MainWindow.h"
#include "Dravik/UI/Shell/QuitSignals.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "VelCore/Run/StateStore.h"

namespace {

// A run that says when it is stopped.
class StopRecordingRun : public vel::DemoRun {
  public:
    StopRecordingRun(const vel::Scenario& scenario, std::function<void()> onStop)
        : DemoRun(std::make_shared<vel::RunState>(scenario, quarn::MainQueue::shared())),
          onStop_(std::move(onStop)) {}
    void perform(int) override {}
    vel::Verdict verify() const override { return {}; }
    void stop() override {
        if (onStop_) onStop_();
    }

  private:
    std::function<void()> onStop_;
};

const std::string kScenario = "clinic-call";

class LifecycleTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The shell first, so that the windows going now ask for no quit; then the windows, then the model
        // (whose hooks write to this fixture).
        app.reset();
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (!window->parent()) windows.emplace_back(window);
        for (auto& window : windows)
            delete window.data();
        QApplication::processEvents();
        fixture.model.reset();
    }

    // The model over the fixture's services, with runs, the server's stop and the warm-up's models
    // recorded or fixed here.
    void start(const std::function<void(dravik::AppServices&)>& adjust = nullptr) {
        fixture.install(fixture.fixtureCatalog());
        auto services = fixture.services();
        services.makeRun = [this](const vel::Scenario& scenario, const vel::RunContext&) {
            return std::make_shared<StopRecordingRun>(scenario, [this] { runStopped(); });
        };
        services.stopServer = [this](vel::VelSession&) { events.push_back("server"); };
        services.preparer.textModels = [](vel::VelSession&, const vel::Scenario&) {
            return dravik::PreparerServices::Models{"gemma3:4b"};
        };
        services.preparer.voiceModels = [](vel::VelSession&, const vel::Scenario&) {
            return std::vector<vel::VoiceModel>{};
        };
        if (adjust) adjust(services);
        fixture.model = dravik::AppModel::create(std::move(services), quarn::MainQueue::shared());
    }

    // The shell as main() makes it: the quit ends the event loop, and the quit work runs on its way out.
    void makeApp(std::function<void()> requestQuit = nullptr) {
        defaults = std::make_unique<dravik::UserDefaults>(std::vector<std::string>{},
                                                          quarn::KeyValueStore::inMemory());
        app = std::make_unique<dravik::DravikApp>(
            fixture.model, *defaults, *checker,
            dravik::DravikApp::Hooks{
                .requestQuit = std::move(requestQuit),
                .installStagedUpdate =
                    [this] { events.push_back(stateOnDisk() ? "state on disk" : "no state"); },
            });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &guard,
                         [this] { app->applicationWillTerminate(); });
    }

    bool leaseHeld() const {
        auto holder = quarn::LeaseFile::read(fixture.model->lease().file());
        return holder && holder->pid == ::getpid();
    }
    bool stateOnDisk() const {
        return vel::StateStore(fixture.data / "state.json").made("samples:lifecycle").has_value();
    }
    void runStopped() {
        if (!leaseHeld()) events.push_back("lease released");
        bool cancelled = !warmUps.empty();
        for (const auto& token : warmUps)
            cancelled = cancelled && token.isCancelled();
        if (cancelled) events.push_back("warm-ups cancelled");
        events.push_back("runs cancelled");
    }

    guitest::Model fixture;
    guitest::Checker checker;
    std::unique_ptr<dravik::UserDefaults> defaults;
    std::unique_ptr<dravik::DravikApp> app;
    QObject guard;
    std::vector<std::string> events;
    std::vector<quarn::CancelToken> warmUps;
};

} // namespace

TEST_F(LifecycleTest, ASwappedInBuildQuitsThroughTheQuitStepsInOrder) {
    start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    makeApp();
    app->openMain();
    ASSERT_TRUE(apptest::spinUntil([&] { return app->mainContentShown(); }));

    // A run open, its warm-up under way (which takes the lease), a change of the saved state just made.
    ASSERT_TRUE(fixture.model->run(kScenario));
    fixture.model->warmUp(kScenario);
    warmUps = fixture.model->warmUpTasks(kScenario);
    ASSERT_TRUE(apptest::spinUntil([&] { return leaseHeld(); }));
    fixture.model->session().get()->store().markMade("samples:lifecycle", "7");

    // The checker ends a swap with its terminate hook: here the application's own quit.
    ASSERT_TRUE(checker->terminateHook());
    QTimer::singleShot(0, [this] { checker->terminateHook()(); });
    QApplication::exec();
    events.push_back("ended");

    EXPECT_EQ(events, (std::vector<std::string>{"lease released", "warm-ups cancelled", "runs cancelled",
                                                "server", "state on disk", "ended"}));
    // As the next launch reads it.
    EXPECT_EQ(vel::StateStore(fixture.data / "state.json")
                  .made("samples:lifecycle")
                  .value_or(vel::VelState::Made{})
                  .version,
              "7");
}

TEST_F(LifecycleTest, ClosingTheLastWindowQuitsAndTheDemoOutlivesTheMainWindow) {
    start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    int quits = 0;
    makeApp([&] { ++quits; });
    auto closed = [&](QWidget* window, size_t left) {
        window->close();
        return apptest::spinUntil([&] { return app->windows().count() == left; });
    };

    // The main window alone.
    ASSERT_TRUE(closed(app->openMain(), 0));
    EXPECT_EQ(quits, 1);

    // The main window closed while a demo plays: the demo goes on; closing it quits.
    quits = 0;
    auto* main = app->openMain();
    auto* demo = app->openDemo(kScenario);
    ASSERT_TRUE(closed(main, 1));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(demo->isVisible());
    EXPECT_EQ(fixture.model->runs().get().count(kScenario), 1u);
    ASSERT_TRUE(closed(demo, 0));
    EXPECT_EQ(quits, 1);

    // After the quit work, windows going away ask nothing more.
    app->openMain();
    app->applicationWillTerminate();
    ASSERT_TRUE(closed(app->windows().window("main"), 0));
    EXPECT_EQ(quits, 1);
}

TEST_F(LifecycleTest, CtrlQQuitsFromEveryWindow) {
    start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    int quits = 0;
    makeApp([&] { ++quits; });
    auto* main = app->openMain();
    // The demo window, where a presenter spends the demo, and the about window have no menu of their own.
    for (QWidget* window : {app->openDemo(kScenario), app->openAbout(), static_cast<QWidget*>(main)}) {
        SCOPED_TRACE(window->objectName().toStdString());
        quits = 0;
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        QApplication::processEvents();
        EXPECT_EQ(quits, 1);
    }
}

TEST_F(LifecycleTest, EveryTerminationSignalTakesTheQuitPath) {
    int asked = 0;
    dravik::QuitSignals::install([&] { ++asked; });
    // SIGHUP: the terminal scripts/run was started from has closed.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        int before = asked;
        ::raise(signal);
        EXPECT_TRUE(apptest::spinUntil([&] { return asked == before + 1; }));
    }
}

TEST_F(LifecycleTest, ClosingTheOnlyWindowEndsTheEventLoop) {
    start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    makeApp();
    auto* main = app->openMain();
    ASSERT_TRUE(apptest::spinUntil([&] { return app->mainContentShown(); }));
    QTimer::singleShot(0, main, [main] { main->close(); });
    QApplication::exec();
    EXPECT_EQ(events, (std::vector<std::string>{"server", "no state"}))
        << "the quit work ran once, on the way out";
    EXPECT_EQ(app->windows().count(), 0u);
}

TEST_F(LifecycleTest, LeftoversAreEndedOffTheMainThreadBeforeTheSessionIsMade) {
    std::atomic<bool> release{false};
    std::atomic<bool> ranOffMain{false};
    int refreshes = 0;
    start([&](dravik::AppServices& services) {
        services.preparer.refresh = [&](vel::VelSession&) {
            ++refreshes;
            return quarn::Task<void>::run([] {});
        };
        services.stopLeftovers = [&] {
            ranOffMain = !quarn::MainQueue::shared().isMainThread();
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    });
    EXPECT_TRUE(fixture.model->isAdopting());
    // The main thread answers meanwhile.
    bool answered = false;
    quarn::MainQueue::shared().post([&] { answered = true; });
    ASSERT_TRUE(apptest::spinUntil([&] { return answered; }));
    EXPECT_EQ(fixture.model->session().get(), nullptr);

    release = true;
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    EXPECT_TRUE(ranOffMain);
    EXPECT_FALSE(fixture.model->isAdopting());
    // The first refresh follows the late session.
    EXPECT_TRUE(apptest::spinUntil([&] { return refreshes == 1 && !fixture.model->refreshing().get(); }));
}
