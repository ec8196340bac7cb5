/*
 * Drives the shell's widgets against a fixture model: sidebar, detail page, main and demo windows,
 * menu and quit work. Some tests lay a RootView directly over the model; the others build a
 * DravikApp through the fixture, whose hooks append to a shared list instead of acting. Changes
 * made in the model reach the widgets through the event loop, so tests spin until the expected
 * state shows before they check the rest. A test that needs a session installs a catalog, starts
 * the model and waits for the session before it goes on.
 */
#include <fstream>

#include <QLabel>
#include <QMenuBar>
#include <QTest>

#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/ScreenCheckWalk.h"
#include "Dravik/UI/Shell/DravikApp.h"
#include "Dravik/UI/Shell/LeaseBanner.h"
#include "Dravik/UI/Shell/MainWindow.h"
#include "Dravik/UI/Shell/RootView.h"
#include "Dravik/UI/Shell/Sidebar.h"
#include "Dravik/UI/Shell/StateBanner.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "ModelSupport.h"
#include "VelCore/Session/VelSession.h"

using dravik::DetailRoute;
using dravik::SidebarItem;
using Page = DetailRoute::Page;

namespace {

// Owns what the app refers to. The members are declared so that the model and checker outlive the
// app, but `order` is declared after it and would be destroyed first; TearDown therefore ends the
// app by hand.
class WindowsTest : public ::testing::Test {
  protected:
    // The app goes while the model, the checker, the defaults and the list its hooks write to
    // still exist. The pass through the event loop then lets events already posted run before the
    // fixture is taken apart.
    void TearDown() override {
        app.reset();
        QApplication::processEvents();
    }

    // The application over the model, with the quit work recorded instead of done.
    void makeApp(std::vector<std::string> arguments = {}) {
        // Made before the app, which is handed a reference to it. The in-memory store keeps one
        // test's settings from reaching the next.
        defaults = std::make_unique<dravik::UserDefaults>(arguments, quarn::KeyValueStore::inMemory());
        // The update hook records when it ran as well as that it ran: with `serverStops` above 0
        // it writes "staged after shutdown", otherwise "staged". The quit tests read the order of
        // the steps from that one word.
        app = std::make_unique<dravik::DravikApp>(
            fixture.model, *defaults, *checker,
            dravik::DravikApp::Hooks{
                .requestQuit = [this] { order.push_back("quit"); },
                .installStagedUpdate =
                    [this] { order.push_back(fixture.serverStops > 0 ? "staged after shutdown" : "staged"); },
            });
    }
    // openMain returns the window before its content is up, so this waits for the content too. The
    // check is an EXPECT because a fatal ASSERT can't be used in a function that returns a value.
    dravik::MainWindow* showMain() {
        auto* window = app->openMain();
        EXPECT_TRUE(apptest::spinUntil([&] { return app->mainContentShown(); }));
        return window;
    }
    bool settle() {
        QApplication::processEvents();
        return true;
    }

    guitest::Model fixture;
    guitest::Checker checker;
    std::unique_ptr<dravik::UserDefaults> defaults;
    std::unique_ptr<dravik::DravikApp> app;
    // What the hooks did, oldest first.
    std::vector<std::string> order;
};

} // namespace

TEST_F(WindowsTest, SidebarListsPackagesWithReadyCountsOnlyWithASession) {
    // The callback edits the package list before the catalog is installed. "mini" names three
    // scenarios, of which two exist, so its total must come out as 2 and not 3.
    fixture.install(fixture.fixtureCatalog([](nlohmann::json& packages) {
        packages.push_back({{"id", "mini"},
                            {"title", "작은 묶음"},
                            {"icon", "briefcase"},
                            {"color", "orange"},
                            {"pitch", "셋 중 둘"},
                            {"pains", {"p"}},
                            {"promises", {"q"}},
                            {"scenarios", {"clinic-call", "gone", "clinic-manual"}}});
        // A package without scenarios still gets a row, with "0/0" as its count.
        packages.push_back({{"id", "empty"},
                            {"title", "빈 묶음"},
                            {"icon", "briefcase"},
                            {"color", "blue"},
                            {"pitch", "없음"},
                            {"pains", {"p"}},
                            {"promises", {"q"}},
                            {"scenarios", nlohmann::json::array()}});
    }));
    fixture.readiness["clinic-call"] = vel::ScenarioReadiness::ready();
    // Ready with a notice still counts as ready; that is why "mini" starts at 2/2.
    fixture.readiness["clinic-manual"] = vel::ScenarioReadiness::ready({"느릴 수 있어요"});
    fixture.start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    dravik::RootView root(*fixture.model, *checker);
    root.resize(1320, 860);
    root.show();
    auto* sidebar = root.sidebar();
    ASSERT_TRUE(
        apptest::spinUntil([&] { return sidebar->rowWidget(SidebarItem::package("mini")) != nullptr; }));
    // Out of the scenarios that can run here: an id the catalog lacks ("gone") is none of them.
    EXPECT_EQ(sidebar->countText("mini"), "2/2");
    // For "clinic" the total is 4, since it also lists scenarios not made ready above: 2 of 4.
    EXPECT_EQ(sidebar->countText("empty"), "0/0");
    EXPECT_EQ(sidebar->countText("clinic"), "2/4");
    // Readiness changes as resources are prepared: the count follows the preparer, as the home card does,
    // and the two never disagree on screen.
    fixture.readiness["clinic-manual"] = vel::ScenarioReadiness::needsPreparation({});
    // The status change is what gets the counts worked out again. They then find clinic-manual
    // unprepared: "mini" falls from 2/2 to 1/2 and "clinic", which shares the scenario, from 2/4
    // to 1/4.
    fixture.model->session().get()->preparer().setStatus(vel::ResourceID::translation("fr"),
                                                         vel::ResourceStatus::missing());
    ASSERT_TRUE(apptest::spinUntil([&] { return sidebar->countText("mini") == "1/2"; }))
        << sidebar->countText("mini").toStdString();
    EXPECT_EQ(sidebar->countText("clinic"), "1/4");
    // An empty list means the walk found no count on screen that contradicts another.
    EXPECT_EQ(dravik::ScreenCheckWalk::countFindings(&root), std::vector<std::string>{});
    // Catalog order, between home and storage, under the section's header.
    std::vector<QString> rows;
    for (int index = 0; index < sidebar->count(); ++index) {
        auto* widget = sidebar->itemWidget(sidebar->item(index));
        // The header is recorded by its text and the rows by object name, so one list shows both
        // kinds in order. The cast to QLabel relies on the object name compared just before it.
        rows.push_back(widget->objectName() == "sidebar.header" ? static_cast<QLabel*>(widget)->text()
                                                                : widget->objectName());
    }
    EXPECT_EQ(rows, (std::vector<QString>{"sidebar.row.home", "업종별 패키지", "sidebar.row.package.clinic",
                                          "sidebar.row.package.mini", "sidebar.row.package.empty",
                                          "sidebar.row.storage"}));
    // Home is selected at start and shown.
    EXPECT_EQ(sidebar->highlighted(), SidebarItem::home());
    EXPECT_EQ(root.route(), DetailRoute{Page::home});
}

// Follows the selection from the list into the model, then from the model back to the list and the
// page.
TEST_F(WindowsTest, SelectionIsBoundBothWaysAndRoutesTheDetail) {
    fixture.install(fixture.fixtureCatalog());
    fixture.start();
    dravik::RootView root(*fixture.model, *checker);
    root.show();
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route().page == Page::home; }));
    auto* sidebar = root.sidebar();

    // A click stores the row's item.
    auto* storageRow = sidebar->rowWidget(SidebarItem::storage());
    ASSERT_NE(storageRow, nullptr);
    // The sidebar gives out a row's widget, not its index, so the index is found by comparing
    // widgets. Making that row current stands in for the click.
    for (int index = 0; index < sidebar->count(); ++index) {
        if (sidebar->itemWidget(sidebar->item(index)) == storageRow) sidebar->setCurrentRow(index);
    }
    // The selection is already stored when setCurrentRow returns, so it's checked without waiting;
    // the page may follow later, hence the spin on the next check.
    EXPECT_EQ(fixture.model->selection().get(), SidebarItem::storage());
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route().page == Page::storage; }));
    EXPECT_EQ(root.page()->objectName(), "root.storage");

    // Set elsewhere: the highlight and the page follow.
    fixture.model->selection().set(SidebarItem::package("clinic"));
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route() == DetailRoute{Page::package, "clinic"}; }));
    EXPECT_EQ(sidebar->highlighted(), SidebarItem::package("clinic"));
    // A package id that no row has: the route still carries it, and the highlight is cleared
    // instead of staying on "clinic". The id also must not be mistaken for the home item.
    fixture.model->selection().set(SidebarItem::package("Home"));
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route() == DetailRoute{Page::package, "Home"}; }));
    EXPECT_FALSE(sidebar->highlighted().has_value());

    // No selection: the home page, nothing highlighted.
    fixture.model->selection().set(std::nullopt);
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route().page == Page::home; }));
    // The home page shown for want of a selection differs from home being selected: only the
    // latter highlights its row.
    EXPECT_FALSE(sidebar->highlighted().has_value());
}

TEST_F(WindowsTest, WithoutASessionTheDetailWaitsOrFails) {
    // Started with no catalog installed, so no session is made.
    fixture.start();
    dravik::RootView root(*fixture.model, *checker);
    root.show();
    QApplication::processEvents();
    EXPECT_EQ(root.route().page, Page::waiting);
    EXPECT_EQ(root.page()->objectName(), "root.waiting");
    // Home and storage alone: without packages the section header is left out too.
    EXPECT_EQ(root.sidebar()->count(), 2);
    EXPECT_NE(root.sidebar()->rowWidget(SidebarItem::home()), nullptr);
    EXPECT_NE(root.sidebar()->rowWidget(SidebarItem::storage()), nullptr);

    // A broken catalog: the failure screen with the error, whatever is selected.
    fixture.model->adopt(fixture.folder / "no-such-catalog");
    // The folder doesn't exist, so adopting it fails and leaves a load error in the model.
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route().page == Page::failure; }));
    auto* failure = dynamic_cast<dravik::UnavailableView*>(root.page());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->title(), "앱을 시작하지 못했어요");
    // If the model held no error, "?" would be compared and the check would fail with a readable
    // message instead of an exception.
    EXPECT_EQ(failure->description().toStdString(), fixture.model->loadError().get().value_or("?"));
    // Storage would normally route to its own page; here the failure must outrank the selection.
    fixture.model->selection().set(SidebarItem::storage());
    QApplication::processEvents();
    EXPECT_EQ(root.route().page, Page::failure);
}

// A data folder whose installed catalog was changed by one byte: the window says the catalog was refused
// and why, as the tool does, instead of waiting for one; a good version installed later takes its place.
TEST_F(WindowsTest, ARefusedInstalledCatalogIsSaidNotWaitedFor) {
    fixture.install(fixture.fixtureCatalog());
    const std::filesystem::path packages = fixture.data / "Catalog" / "test-1" / "root" / "packages.json";
    std::string bytes = guitest::readText(packages);
    // Flips the lowest bit of the middle byte. The file keeps its length, so a check of its size
    // alone would not notice the change.
    bytes[bytes.size() / 2] ^= 0x01;
    // The temporary stream closes at the end of this statement, so the changed bytes are written
    // out before the model starts.
    std::ofstream(packages, std::ios::binary | std::ios::trunc) << bytes;

    fixture.start();
    dravik::RootView root(*fixture.model, *checker);
    root.show();
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route().page == Page::refused; }));
    EXPECT_EQ(root.page()->objectName(), "root.refused");
    auto* refused = dynamic_cast<dravik::UnavailableView*>(root.page());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->title(), "설치된 카탈로그를 쓰지 않았어요");
    // The whole text is compared: the version, the reason with the file's name, the folder, and
    // what will bring the packages back.
    EXPECT_EQ(refused->description().toStdString(),
              "카탈로그 test-1: 받은 파일이 목록과 다르다: packages.json\n(" +
                  (fixture.data / "Catalog").string() +
                  ")\n검증을 통과한 카탈로그가 새로 설치되면 업종별 패키지가 나타나요.");
    EXPECT_TRUE(refused->isVisible());
    EXPECT_EQ(fixture.model->session().get(), nullptr);

    // The running model is told to look again; neither it nor the root view is made anew.
    fixture.install(fixture.fixtureCatalog());
    fixture.model->syncCatalog();
    ASSERT_TRUE(apptest::spinUntil([&] { return root.route().page == Page::home; }));
    // The refusal is cleared once a catalog is accepted, not merely covered by the home page.
    EXPECT_EQ(fixture.model->catalogRefusal().get(), std::nullopt);
}

TEST_F(WindowsTest, MainWindowHoldsBandBannerAndRootWithItsSizesAndMenu) {
    // No catalog is installed: the main window and its content come up without a session.
    fixture.start();
    makeApp();
    auto* window = showMain();
    EXPECT_EQ(window->windowTitle(), "Dravik");
    EXPECT_GE(window->centralWidget()->width(), 1320);
    EXPECT_GE(window->centralWidget()->height(), 860);
    // Asks for less than the minimum; the window must stop at 1080 by 720 for its central widget.
    window->resize(400, 300);
    QApplication::processEvents();
    EXPECT_GE(window->centralWidget()->width(), 1080);
    EXPECT_GE(window->centralWidget()->height(), 720);
    // One menu: about and quit, nothing that opens another main window.
    auto menus = window->menuBar()->findChildren<QMenu*>();
    ASSERT_EQ(menus.size(), 1);
    std::vector<QString> items;
    for (auto* action : menus[0]->actions())
        if (!action->isSeparator()) items.push_back(action->text());
    EXPECT_EQ(items, (std::vector<QString>{"Dravik에 관하여", "Dravik 종료"}));
    menus[0]->actions()[0]->trigger();
    // Triggered a second time to show that the about window is reused: the count is 2, main and
    // about, not 3.
    menus[0]->actions()[0]->trigger();
    EXPECT_EQ(app->windows().count(), 2u);
    EXPECT_NE(app->windows().window("about"), nullptr);
    EXPECT_EQ(app->windows().window("about")->windowTitle(), "Dravik에 관하여");
    // The lease banner and the saved state's banner sit under the overlay, over the root view.
    EXPECT_EQ(window->leaseBanner()->parentWidget(), window->rootView()->parentWidget());
    EXPECT_EQ(window->stateBanner()->parentWidget(), window->rootView()->parentWidget());
    // Opening the main window again gives back the one that is there.
    EXPECT_EQ(app->openMain(), window);
}

TEST_F(WindowsTest, DemoWindowsOnePerScenarioEachWithItsRun) {
    fixture.install(fixture.fixtureCatalog());
    fixture.start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    makeApp();
    auto* first = app->openDemo("clinic-call");
    // A scenario already open gives back its window, and the count stays at 1.
    EXPECT_EQ(app->openDemo("clinic-call"), first);
    EXPECT_EQ(app->windows().count(), 1u);
    EXPECT_EQ(first->windowTitle(), "예약 전화 받기");
    EXPECT_EQ(first->minimumSize(), QSize(1280, 800));
    auto* second = app->openDemo("clinic-manual");
    EXPECT_NE(second, first);
    EXPECT_EQ(app->windows().count(), 2u);
    EXPECT_EQ(fixture.model->runs().get().size(), 2u);

    // Closing hands the run back.
    first->close();
    // The window leaves the registry some time after close() returns, so the count is awaited
    // before the runs are checked.
    ASSERT_TRUE(apptest::spinUntil([&] { return app->windows().count() == 1u; }));
    EXPECT_EQ(fixture.model->runs().get().count("clinic-call"), 0u);
    EXPECT_EQ(fixture.model->runs().get().count("clinic-manual"), 1u);
}

TEST_F(WindowsTest, QuitBeforeTheMainContentOnlyInstallsTheStagedBuild) {
    fixture.install(fixture.fixtureCatalog());
    fixture.start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    makeApp();
    // A session exists but no main window was opened, so the quit work skips the shutdown: the
    // server's stop count stays 0.
    app->applicationWillTerminate();
    EXPECT_EQ(order, std::vector<std::string>{"staged"});
    EXPECT_EQ(fixture.serverStops, 0);
}

TEST_F(WindowsTest, QuitAfterTheMainContentShutsDownThenInstalls) {
    fixture.install(fixture.fixtureCatalog());
    fixture.start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    makeApp();
    // The one difference from the test before: with the main content shown, quitting has to shut
    // down first.
    showMain();
    app->applicationWillTerminate();
    // A second call must add nothing; the list still holds a single entry.
    app->applicationWillTerminate();
    EXPECT_EQ(order, std::vector<std::string>{"staged after shutdown"});
}
