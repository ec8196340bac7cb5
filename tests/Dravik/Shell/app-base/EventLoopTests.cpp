/*
 * Checks the pieces that tie the program to Qt's event loop and desktop: the main queue,
 * model-to-widget bindings, the window registry, file revealing and the turn to active. The
 * fixture makes sure the application exists, then each test builds its own object and causes a
 * change. Where the effect arrives through the event loop, spinUntil runs the loop until it shows
 * or a time limit passes.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Shell/WindowRegistry.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "QuarnSupport/Observable.h"
#include "common/TempDir.h"

namespace {

class EventLoopTest : public ::testing::Test {
  protected:
    // Runs before each test, but only the first call makes the application; the rest get the same
    // one.
    void SetUp() override { apptest::application(); }
};

} // namespace

TEST_F(EventLoopTest, PostsFromAnyThreadRunOnTheGuiThreadInOrder) {
    dravik::QtMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread worker([&] {
        offMain = !queue.isMainThread();
        // The main thread sits in join while these are posted, so all 100 jobs are queued before
        // the loop runs any, and their order can come only from the queue.
        for (int i = 0; i < 100; ++i)
            queue.post([&order, i, &queue] {
                // Only the GUI thread touches the list, so it needs no lock. A job run on another
                // thread would add nothing, and the wait for 100 entries would fail.
                if (queue.isMainThread()) order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(offMain);
    ASSERT_TRUE(apptest::spinUntil([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST_F(EventLoopTest, TimersRunInDueOrderAndCancelledOnesNever) {
    dravik::QtMainQueue queue;
    std::vector<std::string> ran;
    double start = queue.now();
    // Posted with the later one first, so running in posting order would fail. The cancelled timer
    // was due at 10 ms, before both others, so it has had its chance once they have run.
    queue.postAfter(std::chrono::milliseconds(60), [&] { ran.push_back("late"); });
    queue.postAfter(std::chrono::milliseconds(20), [&] { ran.push_back("early"); });
    auto cancelled = queue.postAfter(std::chrono::milliseconds(10), [&] { ran.push_back("cancelled"); });
    cancelled.cancel();
    ASSERT_TRUE(apptest::spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
    // now counts in seconds, so the 60 ms timer means at least 0.06.
    EXPECT_GE(queue.now() - start, 0.06);
}

TEST_F(EventLoopTest, WidgetsFollowAModelUntilTheyGo) {
    auto queue = std::make_shared<dravik::QtMainQueue>();
    quarn::Observable<std::string> title("처음", *queue);
    auto* label = new QLabel;
    dravik::follow<std::string>(
        label, title, [label](const std::string& text) { label->setText(QString::fromStdString(text)); });
    EXPECT_EQ(label->text(), "처음");
    // Set on another thread, while a widget may be touched only on the GUI thread: the change has
    // to travel through the queue, hence the wait.
    std::thread([&] { title.set("다음"); }).join();
    ASSERT_TRUE(apptest::spinUntil([&] { return label->text() == "다음"; }));
    // The callback holds a bare pointer to the label. A subscription outliving it would write to
    // freed memory on the next set.
    delete label;
    // The subscription ended with the label: a later change reaches nothing.
    title.set("끝");
    QCoreApplication::processEvents();
}

// The factory runs only when its key has no open window: three opens with two keys make two
// windows, and reopening a closed key makes the third.
TEST_F(EventLoopTest, OneWindowPerKey) {
    dravik::WindowRegistry registry;
    int made = 0;
    auto make = [&] {
        ++made;
        auto* window = new QWidget;
        window->setWindowTitle("데모");
        return window;
    };
    QWidget* first = registry.open("clinic.call", make);
    QWidget* again = registry.open("clinic.call", make);
    QWidget* other = registry.open("office.report", make);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(registry.count(), 2u);
    EXPECT_TRUE(first->isVisible());
    first->close();
    // The entry goes only once the event loop has handled the closing, so the count is read after
    // this wait.
    ASSERT_TRUE(apptest::spinUntil([&] { return registry.window("clinic.call") == nullptr; }));
    EXPECT_EQ(registry.count(), 1u);
    QWidget* reopened = registry.open("clinic.call", make);
    EXPECT_EQ(made, 3);
    reopened->close();
    other->close();
    ASSERT_TRUE(apptest::spinUntil([&] { return registry.count() == 0; }));
}

TEST_F(EventLoopTest, RevealFallsBackToOpeningTheFolder) {
    quarntest::TempDir folder;
    auto file = folder / "report.pdf";
    quarntest::writeFile(file, "x");
    std::vector<QUrl> opened;
    std::vector<QStringList> asked;
    bool fileManagerAnswers = false;
    dravik::Workspace workspace({[&](const QUrl& url) {
                                     opened.push_back(url);
                                     return true;
                                 },
                                 [&](const QStringList& uris, std::function<void(bool)> done) {
                                     asked.push_back(uris);
                                     done(fileManagerAnswers);
                                 }});
    workspace.reveal(file);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), folder.path().string());

    // Now the file manager reports success, so the fallback must stay out and the count of opened
    // addresses remains 1.
    fileManagerAnswers = true;
    workspace.reveal(folder.path());
    EXPECT_EQ(opened.size(), 1u);

    EXPECT_TRUE(workspace.open(file));
    EXPECT_EQ(opened.back().toLocalFile().toStdString(), file.string());
}

TEST_F(EventLoopTest, RevealWithoutASessionBusOpensTheFolder) {
    quarntest::TempDir folder;
    // No bus to talk to: the system backend's file-manager call reports failure.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QByteArray::fromStdString((folder / "no-bus").string()));
    std::vector<QUrl> opened;
    auto backend = dravik::Workspace::systemBackend();
    // Only the opening is replaced; the file-manager call stays the real one, and its failure may
    // arrive later, hence the wait below.
    backend.openURL = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    dravik::Workspace workspace(backend);
    workspace.reveal(folder / "missing.txt");
    ASSERT_TRUE(apptest::spinUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), folder.path().string());
}

// The state changes are emitted by hand. Active twice in a row counts once, because only the
// change from another state matters.
TEST_F(EventLoopTest, BecameActiveOnlyOnTheTurnToActive) {
    auto& app = apptest::application();
    dravik::AppActivation activation(app);
    int became = 0;
    auto watch = activation.onBecameActive([&] { ++became; });
    emit app.applicationStateChanged(Qt::ApplicationInactive);
    emit app.applicationStateChanged(Qt::ApplicationActive);
    emit app.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(became, 1);
    EXPECT_TRUE(activation.isActive());
    emit app.applicationStateChanged(Qt::ApplicationHidden);
    // Cancelled while hidden, so the next turn to active would have raised the count to 2 had the
    // watch still been alive.
    watch.cancel();
    emit app.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(became, 1);
}
