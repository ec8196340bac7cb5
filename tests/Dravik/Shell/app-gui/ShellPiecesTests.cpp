/*
 * Covers the frame around the pages: which page is shown, the two banners, the about window, and
 * the footer with its track menu. The page decision is a plain table without widgets. The other
 * tests build real widgets, change an observable value or the update checker, and run the event
 * loop until the widget has followed, because changes arrive through the main queue. Observables
 * and checkers are declared before the widgets that read them, so they are destroyed after them.
 */
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <unistd.h>

#include "Dravik/Model/Shell/DetailRoute.h"
#include "Dravik/UI/Shell/AboutView.h"
#include "Dravik/UI/Shell/LeaseBanner.h"
#include "Dravik/UI/Shell/OfflineFooter.h"
#include "Dravik/UI/Shell/StateBanner.h"
#include "Dravik/UI/Update/UpdateTrackMenu.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "GuiSupport.h"
#include "QuarnAI/Lease/LocalModelLease.h"
#include "QuarnSupport/Observable.h"

using dravik::DetailRoute;
using dravik::SidebarItem;
using Page = DetailRoute::Page;

namespace {

// Widgets can't be made before the application exists, so it is set up ahead of each test body.
// The queue is installed once and kept, which makes repeated calls harmless.
class ShellPiecesTest : public ::testing::Test {
  protected:
    void SetUp() override { guitest::application(); }
};

// A build's facts as the about window and the footer read them.
dravik::BuildFacts facts(vel::BuildOrigin origin,
                         ota::AppDistribution channel = ota::AppDistribution::developerID) {
    // The origin ignores the track it is asked about. When a production build's text gains "·
    // beta" after a switch, that part therefore comes from the checker's track and not from these
    // facts.
    return {
        [] { return std::string("1.4 (120)"); },
        [origin](const ota::ReleaseTrack&) { return origin; },
        [channel] { return channel; },
    };
}

QColor textColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

} // namespace

// A session outranks everything: with one, the selection decides even if a load error or a refusal
// is still set. Without one, a load error comes before a refused catalog, and a refused catalog
// before waiting. For example, error and refusal together give `failure`, and the same error with
// a session and storage selected gives `storage`. An unknown package id such as "nowhere" is
// passed on as it is, and no selection means home.
TEST(DetailRouteTest, DecidedByLoadErrorSessionSelectionAndRefusedCatalog) {
    struct Case {
        bool loadError;
        bool session;
        std::optional<SidebarItem> selection;
        DetailRoute route;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {true, false, SidebarItem::storage(), {Page::failure}},
        {true, false, std::nullopt, {Page::failure}},
        {false, false, SidebarItem::package("dental"), {Page::waiting}},
        {false, false, SidebarItem::home(), {Page::waiting}},
        {true, true, SidebarItem::storage(), {Page::storage}},
        {false, true, SidebarItem::storage(), {Page::storage}},
        {false, true, SidebarItem::package("nowhere"), {Page::package, "nowhere"}},
        {true, true, SidebarItem::package("dental"), {Page::package, "dental"}},
        {false, true, SidebarItem::home(), {Page::home}},
        {false, true, std::nullopt, {Page::home}},
        // The installed catalog was refused: said instead of waiting, until a session comes.
        {false, false, SidebarItem::home(), {Page::refused}, true},
        {false, false, SidebarItem::storage(), {Page::refused}, true},
        {true, false, SidebarItem::home(), {Page::failure}, true},
        {false, true, SidebarItem::home(), {Page::home}, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& item = cases[i];
        EXPECT_EQ(DetailRoute::decide(item.loadError, item.session, item.selection, item.refused), item.route)
            << "case " << i;
    }
}

TEST_F(ShellPiecesTest, LeaseBannerShowsWhileTheModelsAreTakenAndPushesTheContentDown) {
    quarntest::TempDir folder;
    // The lease file lies in the temporary folder and the unload callback does nothing, so the
    // test doesn't touch a lease or a model in use on this machine.
    quarn::LocalModelLease lease("com.quarn.dravik", "Dravik", static_cast<int32_t>(::getpid()),
                                 folder / "lease.json", [](const std::vector<std::string>&) {});
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // With no margins and no spacing, the content's y is exactly the height of the banner above
    // it, or 0 when the banner is hidden.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* banner = new dravik::LeaseBanner(lease, &window);
    auto* content = new QWidget(&window);
    column->addWidget(banner);
    column->addWidget(content, 1);
    window.resize(700, 500);
    window.show();
    // Sizes and positions are settled by events that follow `show()`, so geometry is read after
    // they have run.
    QApplication::processEvents();
    EXPECT_FALSE(banner->isVisible());
    // `findChild` finds hidden widgets too. A null result therefore means that the banner gives up
    // its object name while hidden, not just that it can't be seen.
    EXPECT_EQ(window.findChild<QWidget*>("lease.lost"), nullptr);
    EXPECT_EQ(content->y(), 0);

    quarn::LeaseHolder holder;
    holder.app = "com.quarn.sibling";
    // Long enough to need more than one line at the window's width of 700.
    holder.name = "아주 긴 이름을 가진 형제 앱 — 치과 상담 녹취와 보고서를 한꺼번에 만드는 데모 도우미";
    holder.pid = 1;
    // The loss is set directly on the observable, so no second program has to take the lease.
    lease.lostTo().set(holder);
    ASSERT_TRUE(apptest::spinUntil([&] { return banner->isVisible(); }));
    // The banner being visible doesn't mean that the column has been laid out again; this pass
    // gives the label and the content their new places.
    QApplication::processEvents();
    EXPECT_EQ(window.findChild<QWidget*>("lease.lost"), banner);
    EXPECT_EQ(banner->text(), QString::fromStdString(quarn::LocalModelLease::lostMessage(holder)));
    // The message is in the last of the banner's labels.
    auto* text = banner->findChildren<QLabel*>().back();
    // The long name wraps: more than one line, and the content moves down by the banner's height.
    EXPECT_GT(text->height(), QFontMetrics(text->font()).lineSpacing() * 3 / 2);
    EXPECT_EQ(content->y(), banner->height());

    // An empty holder has to undo everything: the banner hides, its name goes, and the content
    // returns to the top.
    lease.lostTo().set(std::nullopt);
    ASSERT_TRUE(apptest::spinUntil([&] { return !banner->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(window.findChild<QWidget*>("lease.lost"), nullptr);
    EXPECT_EQ(content->y(), 0);
}

TEST_F(ShellPiecesTest, StateBannerShowsTheOneStateMessageAndPushesTheContentDown) {
    // Unlike the lease banner, which builds its message from a holder, this one shows the
    // observable's text word for word.
    quarn::Observable<std::optional<std::string>> notice(std::nullopt);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* banner = new dravik::StateBanner(notice, &window);
    auto* content = new QWidget(&window);
    column->addWidget(banner);
    column->addWidget(content, 1);
    window.resize(700, 500);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(window.findChild<QWidget*>("state.notice"), nullptr);
    EXPECT_EQ(content->y(), 0);

    // The two literals join without a space, so the path and its time stamp form one long unbroken
    // word in a message that still has to wrap.
    const std::string text =
        "저장된 상태를 읽을 수 없어 /home/presenter/.local/share/Dravik/state.json.bad-"
        "20261213-012345에 옮겨 두었어요 — 준비 기록이 비었으니 준비한 것을 다시 확인해요";
    notice.set(text);
    ASSERT_TRUE(apptest::spinUntil([&] { return banner->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(window.findChild<QWidget*>("state.notice"), banner);
    EXPECT_EQ(banner->text(), QString::fromStdString(text));
    auto* label = banner->findChildren<QLabel*>().back();
    // One and a half line heights separate one line from two. With a spacing of 20 the limit is
    // 30: a single line of about 20 stays below it, and two lines of about 40 pass.
    EXPECT_GT(label->height(), QFontMetrics(label->font()).lineSpacing() * 3 / 2) << "the long path wraps";
    EXPECT_EQ(content->y(), banner->height());

    notice.set(std::nullopt);
    ASSERT_TRUE(apptest::spinUntil([&] { return !banner->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(window.findChild<QWidget*>("state.notice"), nullptr);
    EXPECT_EQ(content->y(), 0);
}

TEST_F(ShellPiecesTest, AboutShowsTheBranchDescriptionOrTheHint) {
    guitest::Checker checker;
    // The second argument of `branch` is the description. This view has one and `bare` below
    // doesn't, which decides between the text and the hint.
    dravik::AboutView described(*checker, facts(vel::BuildOrigin::branch("feature/x", "새 녹음 화면 시험")));
    ASSERT_NE(described.branchNote(), nullptr);
    auto* description = described.findChild<QLabel*>("about.branchDescription");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), "새 녹음 화면 시험");
    // A real description has the normal label colour, while the hint further down has the tertiary
    // one, so the two can be told apart by more than their words.
    EXPECT_EQ(textColor(description), dravik::Theme::label());
    EXPECT_EQ(described.versionText(), "1.4 (120) · branch feature/x");
    EXPECT_EQ(described.objectName(), "about.window");
    // The accessor and the label on screen must agree, since other tests read just the accessor.
    EXPECT_EQ(described.findChild<QLabel*>("about.version")->text(), described.versionText());

    dravik::AboutView bare(*checker, facts(vel::BuildOrigin::branch("feature/x")));
    auto* hint = bare.findChild<QLabel*>("about.branchDescription");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "브랜치 설명이 없습니다 — git config branch.feature/x.description \"…\"");
    EXPECT_EQ(textColor(hint), dravik::Theme::textColor(dravik::Theme::tertiaryLabel()));

    dravik::AboutView production(*checker, facts(vel::BuildOrigin::production()));
    // Outside a branch build the note is absent altogether, not present and empty.
    EXPECT_EQ(production.branchNote(), nullptr);
    EXPECT_EQ(production.findChild<QLabel*>("about.branchDescription"), nullptr);
    EXPECT_EQ(production.versionText(), "1.4 (120)");
}

TEST_F(ShellPiecesTest, AboutFollowsTheTrackAndKeepsItsWidth) {
    guitest::Checker checker;
    dravik::AboutView about(*checker, facts(vel::BuildOrigin::production()));
    // A widget that hasn't been shown still has Qt's default size, so it is fitted to its contents
    // before the width is read.
    about.adjustSize();
    EXPECT_EQ(about.width(), dravik::AboutView::fixedWidth);
    // The view was made before this switch, so the new text shows that it watches the track and
    // doesn't just read it once.
    checker->switchTrack(ota::ReleaseTrack::beta());
    ASSERT_TRUE(apptest::spinUntil([&] { return about.versionText() == "1.4 (120) · beta"; }));
    // The credits wrap inside the width instead of widening the window.
    about.adjustSize();
    EXPECT_EQ(about.width(), dravik::AboutView::fixedWidth);
    bool hasOwner = false;
    // The notice is searched for by its text, so the test doesn't depend on where in the window it
    // stands.
    for (auto* label : about.findChildren<QLabel*>())
        hasOwner = hasOwner || label->text() == dravik::AboutView::ownerNotice();
    EXPECT_TRUE(hasOwner);
}

// The voices are credited only where they run: this program runs with the stand-ins' declaration; without
// it (a release program here) the credits name what this machine uses.
TEST_F(ShellPiecesTest, AboutCreditsOnlyTheEnginesThatRunHere) {
    guitest::Checker checker;
    // Each call makes a new view, because the environment changes between the two calls. A missing
    // components label gives an empty string, so the expectations fail with a message instead of a
    // crash on a null pointer.
    const auto credits = [&] {
        dravik::AboutView about(*checker, facts(vel::BuildOrigin::production()));
        auto* components = about.findChild<QLabel*>("about.components");
        bool fish = false;
        for (auto* label : about.findChildren<QLabel*>())
            fish = fish || label->text() == "Built with Fish Audio";
        return std::make_pair(components ? components->text().toStdString() : std::string(), fish);
    };
    const auto declared = credits();
    EXPECT_NE(declared.first.find("Fish Audio Drama 3"), std::string::npos) << declared.first;
    EXPECT_TRUE(declared.second);
    ::unsetenv("QUARN_STAND_IN_MLX");
    // The result is kept and the variable put back before the expectations run, so later tests in
    // this program find the declaration again even if one of them fails.
    const auto released = credits();
    ::setenv("QUARN_STAND_IN_MLX", "1", 1);
    EXPECT_EQ(released.first, "로컬 모델 Ollama");
    EXPECT_FALSE(released.second);
}

TEST_F(ShellPiecesTest, FooterShowsOnlineStateAndVersion) {
    guitest::Checker checker;
    quarn::Observable<bool> online(true);
    // The "· beta" expected below comes from the build's origin, as the checker is still on the
    // public track.
    dravik::OfflineFooter footer(online, *checker, facts(vel::BuildOrigin::beta()));
    EXPECT_EQ(footer.onlineLine()->text(), "인터넷 연결됨 · 시연은 쓰지 않음");
    EXPECT_EQ(apptest::symbolOf(footer.onlineLine()), "wifi");
    EXPECT_EQ(footer.versionButton()->objectName(), "app.version");
    EXPECT_EQ(footer.versionButton()->text(), "1.4 (120) · beta");
    online.set(false);
    ASSERT_TRUE(apptest::spinUntil([&] { return footer.onlineLine()->text() == "인터넷 없이 동작 중"; }));
    EXPECT_EQ(apptest::symbolOf(footer.onlineLine()), "wifi.slash");
    // Working without a network is a normal state for this program, so the line turns green and
    // not to a warning colour.
    EXPECT_EQ(textColor(footer.onlineLine()->textLabel()),
              dravik::Theme::textColor(dravik::Theme::color(dravik::SystemColor::green)));
}

// Two conditions must hold together: Alt is pressed, and the build's channel is `developerID` or
// `ota`. A plain click on a `developerID` build opens nothing, and neither does an Alt click on a
// `store` or `debug` build.
TEST_F(ShellPiecesTest, TrackMenuOnlyOnAltClickOfASelfUpdatingBuild) {
    struct Case {
        ota::AppDistribution channel;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const std::vector<Case> cases = {
        {ota::AppDistribution::developerID, Qt::NoModifier, false},
        {ota::AppDistribution::store, Qt::AltModifier, false},
        {ota::AppDistribution::debug, Qt::AltModifier, false},
        {ota::AppDistribution::developerID, Qt::AltModifier, true},
        {ota::AppDistribution::ota, Qt::AltModifier, true},
    };
    for (const auto& item : cases) {
        // A checker for each case, because the last two cases switch the track and the next case
        // must start on the public one again. The slug gives the menu its third row.
        guitest::Checker checker(item.channel, "feature-x");
        quarn::Observable<bool> online(true);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* footer =
            new dravik::OfflineFooter(online, *checker, facts(vel::BuildOrigin::production(), item.channel));
        column->addWidget(footer);
        window.show();
        QApplication::processEvents();
        // The click is delivered at once, but the window has to be shown and laid out first so
        // that the button has a place to be hit.
        QTest::mouseClick(footer->versionButton(), Qt::LeftButton, item.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(footer->trackPopup() != nullptr, item.opens) << item.channel.rawValue();
        if (!item.opens) continue;
        auto* menu = footer->trackPopup()->findChild<dravik::UpdateTrackMenu*>("update.trackMenu");
        ASSERT_NE(menu, nullptr);
        // Public, beta and the branch, in this order, so index 1 below is beta.
        EXPECT_EQ(menu->rows().size(), 3u);
        // A choice closes the popup.
        menu->rows()[1]->click();
        // The popup goes away through the event loop, hence the wait. `menu` belongs to it and
        // must not be used after this point.
        ASSERT_TRUE(apptest::spinUntil([&] { return footer->trackPopup() == nullptr; }));
        EXPECT_EQ(checker->track().get(), ota::ReleaseTrack::beta());
        ASSERT_TRUE(
            apptest::spinUntil([&] { return footer->versionButton()->text() == "1.4 (120) · beta"; }));
    }
}
