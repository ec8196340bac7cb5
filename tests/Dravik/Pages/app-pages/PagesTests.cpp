/*
 * Builds the home page, package page and scenario sheet as real widgets, clicks their buttons and
 * compares the texts, open dialogs and recorded callbacks with what is expected. PagesTest drives
 * whole pages: startWith installs an edited catalog and waits for the session, services() gives a
 * page callbacks that write into the fixture, and the test reads those fields back. SheetTest
 * builds the scenario sheet alone over a fake host. In both, readiness comes from a value the test
 * sets, so a test that changes it under a live widget also triggers a redraw or a resource status
 * change before it checks again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/Prepare/app-prepare/PrepareTestSupport.h"
#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "Dravik/UI/Pages/HomeView.h"
#include "Dravik/UI/Pages/MacCard.h"
#include "Dravik/UI/Pages/PackageCard.h"
#include "Dravik/UI/Pages/PackageView.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Pages/ScenarioCard.h"
#include "Dravik/UI/Pages/ScenarioSheet.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Prepare/ReadinessChip.h"
#include "Dravik/UI/Shell/DravikApp.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/UnavailableView.h"

namespace {

using Readiness = vel::ScenarioReadiness;

// Gives a catalog entry without "source", "principles" or "promiseScenarios", which later tests
// rely on when they expect those parts of a page to be absent. The inner braces such as {"p"}
// become one-element JSON arrays, while the outer list becomes an object because each of its
// elements is a pair that starts with a string.
nlohmann::json package(const std::string& id, std::vector<std::string> scenarios) {
    return {{"id", id},          {"title", id + " 묶음"}, {"icon", "briefcase"},
            {"color", "orange"}, {"pitch", "한 줄 소개"}, {"pains", {"p"}},
            {"promises", {"q"}}, {"scenarios", scenarios}};
}

// The fixture catalog ("clinic": four scenarios) with packages added, the model on it, and the pages over it.
class PagesTest : public ::testing::Test {
  protected:
    // The applied flag is static and outlives any one page. Left set by an earlier test, it would
    // keep the details sheet from opening in the next one.
    void SetUp() override { dravik::DetailsOption::resetForTests(); }
    // The app goes first because it was built on the fixture's model. Events it left behind then
    // run while the model and the workspace still exist, and the flag is cleared last in case one
    // of those events touched it.
    void TearDown() override {
        app.reset();
        QApplication::processEvents();
        dravik::DetailsOption::resetForTests();
    }

    // The edit changes the catalog JSON before the model loads it, so it must add or alter
    // packages here and not after the start. Without an edit the plain fixture catalog is used.
    void startWith(const std::function<void(nlohmann::json&)>& edit = nullptr) {
        fixture.install(fixture.fixtureCatalog(edit));
        fixture.start();
        ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
        // A session alone is not enough: a refresh still running while a test builds its page
        // could change what the page shows halfway through the checks.
        ASSERT_TRUE(apptest::spinUntil([&] { return !fixture.model->refreshing().get(); }));
    }

    // The callbacks capture the fixture and read its fields when they are called, and the
    // workspace is passed by pointer, so a page built with these services must not outlive the
    // test. Tests that need another demo action replace openDemo on the returned copy.
    dravik::PageServices services() {
        return {
            .openDemo = [this](const std::string& id) { opened.push_back(id); },
            .workspace = &workspace,
            .detailsOption = [this] { return details; },
        };
    }

    // Counts visible dialogs only. A closed dialog that has not been deleted yet is still a
    // top-level widget and would otherwise be counted as open.
    static std::vector<QDialog*> openDialogs() {
        std::vector<QDialog*> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = dynamic_cast<QDialog*>(widget); dialog && dialog->isVisible())
                found.push_back(dialog);
        }
        return found;
    }

    // Declared first, hence destroyed last, after the app and the workspace below it.
    guitest::Model fixture;
    std::vector<std::string> opened;
    std::vector<std::string> linksOpened;
    std::optional<std::string> details;
    // Stands in for the desktop: addresses are recorded in linksOpened instead of reaching a
    // browser, and showItems reports success at once. canOpenURL agrees to everything, so a source
    // shown without a link was not turned down here.
    dravik::Workspace workspace{{
        .openURL =
            [this](const QUrl& url) {
                linksOpened.push_back(url.toString().toStdString());
                return true;
            },
        .showItems = [](const QStringList&, std::function<void(bool)> done) { done(true); },
        .canOpenURL = [](const QUrl&) { return true; },
    }};
    std::unique_ptr<dravik::DravikApp> app;
};

} // namespace

TEST_F(PagesTest, HomeWithoutASessionShowsOnlyItsHeaderAndHeading) {
    // Starts without installing a catalog, which is what leaves the model with no session.
    fixture.start();
    dravik::HomeView home(*fixture.model);
    EXPECT_EQ(home.windowTitle(), "홈");
    EXPECT_EQ(home.macCard(), nullptr);
    EXPECT_TRUE(home.cards().empty());
    auto* section = home.findChild<dravik::SectionTitle*>("home.section");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->text(), "업종별 패키지");
    EXPECT_EQ(preptest::textOf(&home, "home.title"), "Dravik");
}

TEST_F(PagesTest, HomeListsPackageCardsThatSelectTheirPackage) {
    startWith([](nlohmann::json& packages) { packages.push_back(package("empty", {})); });
    fixture.readiness["clinic-notice"] = Readiness::ready();
    dravik::HomeView home(*fixture.model);
    // One of the clinic's four scenarios was set ready, which gives 1/4. A package without
    // scenarios reads 0/0 and still gets its card.
    home.redrawCounts();
    ASSERT_NE(home.macCard(), nullptr);
    EXPECT_EQ(home.macCard()->lines().models.size(), 6u);
    ASSERT_EQ(home.cards().size(), 2u);
    EXPECT_EQ(home.cards()[0]->countText(), "1/4 준비됨");
    EXPECT_EQ(home.cards()[1]->countText(), "0/0 준비됨");
    // A scenario that cannot run here is not counted among those to prepare.
    fixture.readiness["clinic-call"] = Readiness::blocked("이 컴퓨터에서는 쓸 수 없다");
    home.redrawCounts();
    EXPECT_EQ(home.cards()[0]->countText(), "1/3 준비됨");
    // The clinic entry carries a source and the one made by package() does not, so the source line
    // must appear on the first card only.
    EXPECT_NE(home.cards()[0]->findChild<QWidget*>("home.package.source"), nullptr);
    EXPECT_EQ(home.cards()[1]->findChild<QWidget*>("home.package.source"), nullptr);

    // The second card is clicked first, so the click on the clinic card afterwards has to move the
    // selection away from "empty" and cannot pass on a value that was already there.
    home.cards()[1]->click();
    EXPECT_EQ(fixture.model->selection().get(), dravik::SidebarItem::package("empty"));
    home.cards()[0]->click();
    EXPECT_EQ(fixture.model->selection().get(), dravik::SidebarItem::package("clinic"));
}

TEST_F(PagesTest, PitchesStopAtThreeLinesAndCardsAreAtLeast170High) {
    // This test starts no model, yet widgets and font metrics need a running QApplication.
    guitest::application();
    vel::VelPackage shortOne;
    shortOne.id = "a";
    shortOne.pitch = "짧다";
    dravik::PackageCard small(shortOne, 0, 0);
    EXPECT_GE(small.heightForWidth(320), dravik::PackageCard::minimumHeight);
    EXPECT_EQ(small.pitch()->lines(288).size(), 1u);

    vel::VelPackage longOne = shortOne;
    longOne.pitch = "";
    // Each piece has 12 characters, so the pitch reaches 480. Three lines of 288 pixels would have
    // to hold 160 characters each, so the text is sure to be cut.
    for (int i = 0; i < 40; ++i)
        longOne.pitch += "아주 긴 소개 문장이 ";
    dravik::PackageCard large(longOne, 0, 0);
    auto lines = large.pitch()->lines(288);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines.back().endsWith(QString::fromUtf8("…"))) << lines.back().toStdString();
    // The height must stop growing with the text as well: three lines of the callout font, however
    // much was cut. Otherwise the label would reserve room for lines it does not draw.
    EXPECT_EQ(large.pitch()->heightForWidth(288),
              3 * QFontMetrics(dravik::Theme::font(dravik::TextStyle::callout)).lineSpacing());
}

TEST_F(PagesTest, TheRefreshButtonIsOffWhileTheModelRefreshes) {
    fixture.install(fixture.fixtureCatalog());
    // Starts as false so that the refresh during start-up ends at once. It is atomic and shared
    // because the waiting loop has to run off the main thread; on the main thread it would block
    // the very code that releases it.
    auto hold = std::make_shared<std::atomic<bool>>(false);
    auto services = fixture.services();
    // Replaced before the model is created, so the refresh started by the button goes through this
    // waiting version too.
    services.preparer.refresh = [hold](vel::VelSession&) {
        return quarn::Task<void>::run([hold] {
            while (hold->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    };
    fixture.model = dravik::AppModel::create(services, quarn::MainQueue::shared());
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    ASSERT_TRUE(apptest::spinUntil([&] { return !fixture.model->refreshing().get(); }));
    dravik::HomeView home(*fixture.model);
    EXPECT_TRUE(home.refreshButton()->isEnabled());
    EXPECT_EQ(home.refreshButton()->text(), "다시 확인");
    // Raised before the click. In the other order the refresh could end at once, and the button
    // might be off too briefly for the polling to notice.
    hold->store(true);
    home.refreshButton()->click();
    ASSERT_TRUE(apptest::spinUntil([&] { return !home.refreshButton()->isEnabled(); }));
    hold->store(false);
    EXPECT_TRUE(apptest::spinUntil([&] { return home.refreshButton()->isEnabled(); }));
}

// Covers two ways to miss a package: no session at all, with an id that the catalog would have,
// and then a working session with an id that it lacks.
TEST_F(PagesTest, UnknownPackagesAndNoSessionShowOnlyTheNotFoundView) {
    fixture.start();
    {
        dravik::PackageView page(*fixture.model, "clinic", services());
        EXPECT_FALSE(page.found());
        auto* view = dynamic_cast<dravik::UnavailableView*>(page.widget());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->title(), "패키지를 찾지 못했어요");
        EXPECT_TRUE(page.cards().empty());
    }
    // The first model is shut down and released before startWith builds a second one in the same
    // fixture.
    fixture.model->shutdown();
    fixture.model.reset();
    startWith();
    // Names a scenario that the catalog does hold, so the missing package is the only thing that
    // keeps the sheet closed.
    details = "clinic-call";
    dravik::PackageView page(*fixture.model, "nowhere", services());
    page.show();
    QApplication::processEvents();
    EXPECT_FALSE(page.found());
    EXPECT_NE(dynamic_cast<dravik::UnavailableView*>(page.widget()), nullptr);
    EXPECT_EQ(page.detailsSheet(), nullptr);
    // The option must stay unused here, or a page that really holds the scenario could no longer
    // act on it.
    EXPECT_FALSE(dravik::DetailsOption::applied());
}

// The package lists call, manual and notice, and only manual has no readiness set. The queue
// therefore becomes call, notice: the gap is skipped and the package's order is kept.
TEST_F(PagesTest, ActionsWithAReadyAMissingAndAReadyScenario) {
    startWith([](nlohmann::json& packages) {
        packages.push_back(package("abc", {"clinic-call", "clinic-manual", "clinic-notice"}));
        packages.push_back(package("empty", {}));
    });
    fixture.readiness["clinic-call"] = Readiness::ready();
    // Ready with a substitute still counts as ready for the demo queue.
    fixture.readiness["clinic-notice"] = Readiness::ready({"대체"});
    std::vector<std::string> windows;
    // The app receives these defaults and the checker below by reference, and both are locals of
    // this test while the app is a fixture member.
    auto defaults =
        std::make_unique<dravik::UserDefaults>(std::vector<std::string>{}, quarn::KeyValueStore::inMemory());
    guitest::Checker checker;
    app = std::make_unique<dravik::DravikApp>(
        fixture.model, *defaults, *checker,
        dravik::DravikApp::Hooks{.requestQuit = [] {}, .installStagedUpdate = [] {}});
    auto pages = services();
    // Sends demo requests to the real app, so the test can look at its windows and not just at
    // recorded ids.
    pages.openDemo = [this](const std::string& id) { app->openDemo(id); };
    dravik::PackageView page(*fixture.model, "abc", pages);
    EXPECT_EQ(page.prepareButton()->text(), "패키지 전체 준비");
    ASSERT_TRUE(page.demoButton()->isEnabled());
    page.demoButton()->click();
    EXPECT_EQ(fixture.model->showQueue().get(), (std::vector<std::string>{"clinic-call", "clinic-notice"}));
    // Two scenarios are queued but one window opens, the one for the head of the queue.
    EXPECT_EQ(app->windows().count(), 1u);
    EXPECT_NE(app->windows().window("demo:clinic-call"), nullptr);

    // With no scenarios nothing is left to prepare, so the button reads as all ready, yet there is
    // nothing to show and the demo button stays off.
    dravik::PackageView empty(*fixture.model, "empty", services());
    EXPECT_TRUE(empty.found());
    EXPECT_TRUE(empty.cards().empty());
    EXPECT_EQ(empty.prepareButton()->text(), "모두 준비됨");
    EXPECT_FALSE(empty.demoButton()->isEnabled());
    // Must happen before the function returns, because the locals the app refers to are destroyed
    // then, earlier than TearDown would release the app.
    app.reset();
}

// A promise whose scenario cannot run here reads 불가 on the page, and comes back once it can.
TEST_F(PagesTest, APromiseReadsUnavailableWhileItsScenarioCannotRunHere) {
    startWith([](nlohmann::json& packages) {
        auto abc = package("abc", {"clinic-call", "clinic-manual"});
        // Two plain strings make a JSON array, while the nested pair below makes an object keyed
        // by the promise's full text. The second promise has no entry there, so no scenario's
        // readiness can change its line.
        abc["promises"] = {"통화가 기록으로 남는다", "모든 처리가 이 컴퓨터 안에서 끝난다"};
        abc["promiseScenarios"] = {{"통화가 기록으로 남는다", {"clinic-call"}}};
        packages.push_back(abc);
    });
    fixture.readiness["clinic-call"] = Readiness::blocked("이 컴퓨터는 한국어 음성 인식을 지원하지 않는다");
    fixture.readiness["clinic-manual"] = Readiness::ready();
    dravik::PackageView page(*fixture.model, "abc", services());
    ASSERT_EQ(page.promiseLines().size(), 2u);
    EXPECT_EQ(page.promiseLines()[0]->text(), "통화가 기록으로 남는다 · 이 컴퓨터에서 불가");
    EXPECT_EQ(page.promiseLines()[1]->text(), "모든 처리가 이 컴퓨터 안에서 끝난다");

    // Needing preparation is enough to drop the suffix: a blocked scenario marks its promise, one
    // that is merely not prepared yet does not.
    fixture.readiness["clinic-call"] = Readiness::needsPreparation({});
    page.redrawReadiness();
    EXPECT_EQ(page.promiseLines()[0]->text(), "통화가 기록으로 남는다");
}

TEST_F(PagesTest, ThePrepareAllButtonOpensTheSheetForEveryScenario) {
    startWith();
    for (const char* id : {"clinic-call", "clinic-manual", "clinic-consent", "clinic-notice"})
        fixture.readiness[id] = Readiness::ready();
    dravik::PackageView page(*fixture.model, "clinic", services());
    page.show();
    page.redrawReadiness();
    EXPECT_EQ(page.prepareButton()->text(), "모두 준비됨");
    // The button keeps working when everything is ready, and the sheet still lists its rows. The
    // checks below run while the sheet is open, so opening it must not wait for it to close.
    page.prepareButton()->click();
    ASSERT_NE(page.preparingSheet(), nullptr);
    EXPECT_EQ(page.preparingSheet()->rowIDs().empty(), false);
    EXPECT_EQ(openDialogs().size(), 1u);
}

TEST_F(PagesTest, CardsAreNumberedInTheClinicOnly) {
    startWith([](nlohmann::json& packages) {
        // Reuses two of the clinic's scenarios, which shows that the number depends on the package
        // and not on the scenario.
        packages.push_back(package("cafe", {"clinic-call", "clinic-manual"}));
    });
    dravik::PackageView clinic(*fixture.model, "clinic", services());
    ASSERT_EQ(clinic.cards().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(clinic.cards()[i]->number(), nullptr);
        // Numbers follow the position in the package, counted from one: index 0 gives D1 and index
        // 3 gives D4.
        EXPECT_EQ(clinic.cards()[i]->number()->text().toStdString(), "D" + std::to_string(i + 1));
    }
    dravik::PackageView cafe(*fixture.model, "cafe", services());
    ASSERT_EQ(cafe.cards().size(), 2u);
    EXPECT_EQ(cafe.cards()[0]->number(), nullptr);
    EXPECT_EQ(cafe.findChild<QWidget*>("package.principles"), nullptr);
    EXPECT_EQ(cafe.findChild<QWidget*>("package.source"), nullptr);
}

TEST_F(PagesTest, ScenarioCardsByReadiness) {
    guitest::application();
    vel::Scenario scenario;
    scenario.id = "s";
    scenario.title = "제목";
    // Five entries against the three chips expected below: the card keeps the first three in order
    // and drops the rest.
    scenario.shows = {"하나", "둘", "셋", "넷", "다섯"};
    int opens = 0, prepares = 0, demos = 0;
    dravik::ScenarioCard card(scenario, std::nullopt, Qt::blue, dravik::readinessWithoutSession(),
                              {[&] { ++opens; }, [&] { ++prepares; }, [&] { ++demos; }});
    ASSERT_EQ(card.chips().size(), 3u);
    EXPECT_EQ(card.chips()[2]->text(), "셋");
    EXPECT_EQ(card.chip()->text(), "이 컴퓨터에서 불가");
    // The state without a session counts as blocked, so the card has no prepare or demo button at
    // all, not a disabled one.
    EXPECT_EQ(card.lastButton(), nullptr);

    // The same card is taken through the states, so each change must replace the last button's
    // text, enabled state and action. While preparing, the button stays visible but off.
    card.setReadiness(Readiness::preparing(0.4));
    ASSERT_NE(card.lastButton(), nullptr);
    EXPECT_EQ(card.lastButton()->text(), "준비");
    EXPECT_FALSE(card.lastButton()->isEnabled());

    card.setReadiness(Readiness::needsPreparation({}));
    EXPECT_TRUE(card.lastButton()->isEnabled());
    card.lastButton()->click();
    EXPECT_EQ(prepares, 1);

    card.setReadiness(Readiness::ready());
    EXPECT_EQ(card.lastButton()->text(), "시연");
    // Reaches the demo callback. The prepare callback wired to this place a moment ago must no
    // longer answer.
    card.lastButton()->click();
    EXPECT_EQ(demos, 1);
    card.openButton()->click();
    // A double click near the corner of the card does the same as the open button, which brings
    // the count from one to two.
    QTest::mouseDClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opens, 2);
}

TEST_F(PagesTest, OnlyWebSourcesBecomeLinksOpenedThroughTheWorkspace) {
    // One web address, one text that has no scheme, and a file address that names something a
    // desktop could launch. Only the first may become a link.
    const std::pair<std::string, bool> cases[] = {
        {"https://x.kr/a", true}, {"::", false}, {"file:a.desktop", false}};
    for (const auto& [url, links] : cases) {
        // Every case needs its own model, since the source is written into the catalog before the
        // start.
        guitest::Model model;
        // The init capture is needed because C++17 lambdas cannot capture a structured binding by
        // name.
        model.install(model.fixtureCatalog([&url = url](nlohmann::json& packages) {
            packages[0]["source"] = {{"title", "사례"}, {"url", url}, {"note", "메모"}};
            packages[0]["principles"] = {"하나", "둘"};
        }));
        model.start();
        ASSERT_TRUE(apptest::spinUntil([&] { return model.model->session().get() != nullptr; }));
        dravik::PackageView page(*model.model, "clinic", services());
        EXPECT_EQ(preptest::textOf(&page, "source.note"), "메모");
        EXPECT_EQ(preptest::widgetsOf<dravik::Pill>(&page, "package.principle").size(), 2u);
        // The note and the principles were checked before this branch, since they must show
        // whether or not the address becomes a link.
        if (!links) {
            EXPECT_EQ(page.sourceLink(), nullptr) << url;
            continue;
        }
        ASSERT_NE(page.sourceLink(), nullptr);
        emit page.sourceLink()->linkActivated(QString::fromStdString(url));
        // linksOpened is not cleared between cases. The comparison holds because a single case
        // produces a link; a second one would find both addresses in the list.
        EXPECT_EQ(linksOpened, std::vector<std::string>{url});
    }
}

TEST_F(PagesTest, TheDetailsOptionOpensTheSheetOnceOnThePageThatHoldsIt) {
    // Moves clinic-consent out of the clinic into a package of its own, so exactly one of the two
    // pages holds the scenario the option names.
    startWith([](nlohmann::json& packages) {
        packages[0]["scenarios"] = {"clinic-call", "clinic-manual"};
        packages.push_back(package("second", {"clinic-consent"}));
    });
    details = "clinic-consent";
    {
        dravik::PackageView first(*fixture.model, "clinic", services());
        first.show();
        // Gives a queued opening the chance to run, also one posted during the first pass. Without
        // this the null check would succeed simply by coming too early.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(first.detailsSheet(), nullptr);
        EXPECT_FALSE(dravik::DetailsOption::applied());
    }
    {
        dravik::PackageView second(*fixture.model, "second", services());
        second.show();
        ASSERT_TRUE(apptest::spinUntil([&] { return second.detailsSheet() != nullptr; }));
        EXPECT_EQ(second.detailsSheet()->windowTitle(), "동의서 설명");
        EXPECT_TRUE(dravik::DetailsOption::applied());
    }
    // The page and the option are the same as before, so only the applied flag can keep the sheet
    // closed this time.
    dravik::PackageView again(*fixture.model, "second", services());
    again.show();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(again.detailsSheet(), nullptr);
}

TEST_F(PagesTest, TheSheetsPrepareLeavesOnlyThePreparationSheet) {
    startWith();
    dravik::PackageView page(*fixture.model, "clinic", services());
    page.show();
    page.cards()[0]->openButton()->click();
    ASSERT_NE(page.detailsSheet(), nullptr);
    EXPECT_EQ(openDialogs().size(), 1u);
    EXPECT_EQ(page.detailsSheet()->actionButton()->text(), "준비");
    page.detailsSheet()->actionButton()->click();
    // The number of dialogs alone would prove nothing, because one is open before the click as
    // well. The wait ends when the details sheet is gone and a single dialog remains.
    ASSERT_TRUE(
        apptest::spinUntil([&] { return openDialogs().size() == 1u && page.detailsSheet() == nullptr; }));
    ASSERT_NE(page.preparingSheet(), nullptr);
    EXPECT_EQ(openDialogs().front(), page.preparingSheet());
    EXPECT_TRUE(opened.empty());
}

TEST_F(PagesTest, TheSheetsDemoClosesItBeforeTheWindowOpens) {
    startWith();
    fixture.readiness["clinic-call"] = Readiness::ready({"대체"});
    // Empty until the callback runs, so the comparison with false below fails both when the sheet
    // was still visible and when no demo was requested.
    std::optional<bool> sheetShownAtOpen;
    // The callback has to look at the page, but the page is built from the services that hold the
    // callback, so the pointer is filled in afterwards.
    dravik::PackageView* pagePointer = nullptr;
    auto pages = services();
    pages.openDemo = [&](const std::string& id) {
        opened.push_back(id);
        auto* sheet = pagePointer->detailsSheet();
        sheetShownAtOpen = sheet && sheet->isVisible();
    };
    dravik::PackageView page(*fixture.model, "clinic", pages);
    pagePointer = &page;
    page.show();
    page.showDetails(fixture.model->session().get()->catalog().scenario("clinic-call").value());
    ASSERT_NE(page.detailsSheet(), nullptr);
    ASSERT_TRUE(page.detailsSheet()->offersDemo());
    page.detailsSheet()->actionButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"clinic-call"});
    EXPECT_EQ(sheetShownAtOpen, false);
    EXPECT_TRUE(openDialogs().empty());
}

namespace {

// The sheet over the preparation screens' fake host.
class SheetTest : public guitest::WithApplication, public ::testing::Test {
  protected:
    // The actions read the fixture's fields when the sheet calls them, so a test can change
    // readiness after the sheet has been built and see it follow.
    std::unique_ptr<dravik::ScenarioSheet> sheet(const vel::Scenario& scenario) {
        dravik::ScenarioSheet::Actions actions{
            .readiness = [this](const vel::Scenario&) { return readiness; },
            .onPrepare = [this] { ++prepares; },
            .openDemo =
                [this](const std::string& id) {
                    opened.push_back(id);
                    // Records visibility at the moment of the request. A test that leaves current
                    // null gets no value here, only the id.
                    if (current) visibleAtOpen = current->isVisible();
                },
        };
        return std::make_unique<dravik::ScenarioSheet>(host, scenario, Qt::blue, actions);
    }

    // Has no story and no disclaimer, so tests can check that those parts are left out. The id
    // must match the key used for requirementsOf in the fake host.
    static vel::Scenario scenario() {
        vel::Scenario made;
        made.id = "call";
        made.title = "예약 전화";
        made.subtitle = "부제";
        made.shows = {"받아쓰기"};
        vel::Step step;
        step.title = "전화 받기";
        made.steps = {step};
        return made;
    }

    preptest::FakeHost host;
    Readiness readiness = Readiness::needsPreparation({});
    int prepares = 0;
    std::vector<std::string> opened;
    dravik::ScenarioSheet* current = nullptr;
    std::optional<bool> visibleAtOpen;
};

} // namespace

TEST_F(SheetTest, RequirementRowsShowSoftnessSizeAndState) {
    auto voice = vel::ResourceID::model("voice:big");
    auto installed = vel::ResourceID::model("gemma3:4b");
    host.fake().requirementsOf["call"] = {{voice, true}, {installed, false}};
    // Sizes use decimal units: 2,467,859,030 bytes is 2.47 billion and shows as 2.5 GB, where
    // binary units would give 2.3. The installed model gets no size, and its size text stays
    // empty.
    host.fake().bytesOf[voice] = 2'467'859'030;
    host.fake().set(installed, vel::ResourceStatus::ready());
    auto shown = sheet(scenario());
    EXPECT_EQ(shown->windowTitle(), "예약 전화");
    EXPECT_EQ(shown->width(), 760);
    EXPECT_EQ(shown->findChild<QWidget*>("sheet.story"), nullptr);
    ASSERT_NE(shown->needsCard(), nullptr);
    ASSERT_EQ(shown->requirementRows().size(), 2u);
    auto rows = preptest::widgetsOf<QWidget>(shown.get(), "sheet.requirement");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(preptest::textOf(rows[0], "requirement.soft"), "(없으면 대체)");
    EXPECT_EQ(preptest::textOf(rows[0], "requirement.size"), "2.5 GB");
    EXPECT_EQ(preptest::textOf(rows[1], "requirement.size"), "");
    EXPECT_EQ(preptest::textOf(rows[1], "requirement.status"), "준비됨");
    EXPECT_TRUE(rows[1]->findChild<QLabel*>("requirement.status")->property("ready").toBool());
    EXPECT_EQ(shown->actionButton()->text(), "준비");

    // The sheet follows the preparer while it is open.
    host.fake().set(voice, vel::ResourceStatus::ready());
    // Set after the status change, so the sheet can only show the demo if it reads readiness
    // later, once events run, and not inside the set call.
    readiness = Readiness::ready();
    QApplication::processEvents();
    EXPECT_TRUE(apptest::spinUntil([&] { return shown->offersDemo(); }));
    EXPECT_EQ(shown->actionButton()->text(), "시연");
    EXPECT_TRUE(shown->requirementRows()[0].ready);
}

// A scenario that cannot run here offers neither a demo nor a preparation that could only fail.
TEST_F(SheetTest, ABlockedScenarioOffersNothingToPrepare) {
    readiness = Readiness::blocked("이 컴퓨터에서는 Qwen3-TTS 1.7B를 쓸 수 없다 (Apple silicon 전용)");
    auto shown = sheet(scenario());
    shown->show();
    EXPECT_FALSE(shown->offersDemo());
    EXPECT_FALSE(shown->actionButton()->isVisible());
    // click() also fires on a hidden button as long as it is enabled, so this proves that the
    // action itself is barred and not merely out of sight.
    shown->actionButton()->click();
    EXPECT_EQ(prepares, 0);
    EXPECT_TRUE(opened.empty());
    // Once it can (a declaration, an engine), the button comes back.
    readiness = Readiness::needsPreparation({});
    // The image resource is not among this scenario's requirements. Its change serves only to make
    // the sheet read the readiness again.
    host.fake().set(vel::ResourceID::image(), vel::ResourceStatus::missing());
    EXPECT_TRUE(apptest::spinUntil([&] { return shown->actionButton()->isVisible(); }));
    EXPECT_EQ(shown->actionButton()->text(), "준비");
}

TEST_F(SheetTest, WithoutASessionThereIsNoNeedsCardAndPrepareIsOffered) {
    host.setSession(nullptr);
    // Deliberately contradicts the missing session: the sheet must report that there is none and
    // must not take this value as leave to offer a demo.
    readiness = Readiness::ready();
    vel::Scenario withStory = scenario();
    withStory.story = vel::Story{"점심시간 전화가 제일 많아요", "실장"};
    withStory.disclaimer = "실제 진료가 아니다.";
    auto shown = sheet(withStory);
    EXPECT_EQ(shown->needsCard(), nullptr);
    EXPECT_EQ(shown->readiness().reason, "세션 없음");
    EXPECT_FALSE(shown->offersDemo());
    EXPECT_EQ(shown->actionButton()->text(), "준비");
    EXPECT_NE(shown->findChild<QWidget*>("sheet.story"), nullptr);
    EXPECT_NE(shown->findChild<QWidget*>("sheet.disclaimer"), nullptr);
    shown->actionButton()->click();
    EXPECT_EQ(prepares, 1);
}

TEST_F(SheetTest, EscapeClosesWithoutOpeningAnything) {
    readiness = Readiness::ready();
    auto shown = sheet(scenario());
    shown->show();
    ASSERT_TRUE(shown->offersDemo());
    // The scenario is ready, so the action button would start a demo. Escape must end the sheet as
    // rejected without passing through it.
    QTest::keyClick(shown.get(), Qt::Key_Escape);
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(shown->result(), QDialog::Rejected);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(prepares, 0);
}

TEST_F(SheetTest, DemoClosesTheSheetFirst) {
    readiness = Readiness::ready({"대체"});
    auto shown = sheet(scenario());
    shown->show();
    // Known only once the sheet exists, and needed before the click, since the callback uses it to
    // see whether the sheet is still up.
    current = shown.get();
    shown->actionButton()->click();
    EXPECT_EQ(visibleAtOpen, false);
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(opened, std::vector<std::string>{"call"});
}
