/*
 * Checks what the update checker's states look like on screen: the band above the content, the
 * warning for an older server build, and the track menu. A test chooses how the checker's pipeline
 * behaves, applies a feed, waits for the resulting state, and then reads the widgets. The
 * installed build is "120", so a feed with a higher number starts an update and one with a lower
 * number raises the warning. Nothing is downloaded, and ending or restarting the program is
 * replaced by empty callbacks.
 */
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Update/UpdateBand.h"
#include "Dravik/UI/Update/UpdateOverlay.h"
#include "Dravik/UI/Update/UpdateRegressedView.h"
#include "Dravik/UI/Update/UpdateTrackMenu.h"
#include "GuiSupport.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/UpdateBand.h"

using Kind = ota::UpdateState::Kind;

namespace {

// The checker takes the shared main queue in its constructor. The second base installs that queue
// before the members are made; `SetUp` would be too late.
class UpdateViewsTest : public ::testing::Test, guitest::WithApplication {
  protected:
    // The main window's content under an overlay, laid out at the window's size.
    void place(QWidget* content) {
        overlay = std::make_unique<dravik::UpdateOverlay>(*checker, content);
        overlay->resize(1320, 860);
        overlay->show();
        QApplication::processEvents();
    }
    bool waitForState(Kind kind) {
        return apptest::spinUntil([&] { return checker->state().get().kind == kind; });
    }
    // The band is made and replaced as events run, so a test fetches it again after each change of
    // state and doesn't keep the old pointer. It is null in a state without a band.
    dravik::UpdateBand* settledBand() {
        QApplication::processEvents();
        return overlay->band();
    }

    guitest::Checker checker;
    // Declared after `checker`, so the overlay is destroyed while the checker it watches still
    // exists.
    std::unique_ptr<dravik::UpdateOverlay> overlay;
};

} // namespace

TEST_F(UpdateViewsTest, StatesWithoutABandLeaveTheContentItsFullHeight) {
    auto* content = new QWidget;
    place(content);
    EXPECT_EQ(overlay->band(), nullptr);
    // Both rectangles are in the overlay's coordinates, so equality means that the content starts
    // at the top and fills all 1320 by 860.
    EXPECT_EQ(content->geometry(), overlay->rect());
    // Each of these states has no band.
    for (const auto& state :
         {ota::UpdateState::idle(), ota::UpdateState::checking(), ota::UpdateState::current(),
          ota::UpdateState::newer(guitest::feed("125")), ota::UpdateState::unavailable("timeout"),
          ota::UpdateState::waitingForIdle(guitest::feed("125")),
          ota::UpdateState::betaOrigin(guitest::feed("118"), guitest::feed("121"))})
        EXPECT_FALSE(
            ota::UpdateBand::forState(state, ota::ReleaseTrack::publicTrack(), ota::UpdatePolicy::manual))
            << state.name();
}

TEST_F(UpdateViewsTest, DownloadShowsABlueBandWithASpinnerThatPushesTheContentDown) {
    auto* content = new QWidget;
    place(content);
    // Chosen before the feed is applied, because the task reads the mode when it runs. This
    // pipeline reports progress once and then waits until the checker is destroyed, so the state
    // stays at downloading while the band is examined.
    checker.setPipeline(guitest::Checker::Pipeline::download);
    checker->apply(guitest::feed("125", "https://downloads.dravik.invalid/Dravik-125.zip"));
    ASSERT_TRUE(waitForState(Kind::downloading));
    auto* band = settledBand();
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->objectName(), "update.band");
    EXPECT_TRUE(band->hasSpinner());
    EXPECT_EQ(band->tint(), dravik::Theme::color(dravik::SystemColor::blue));
    // The feed's version is "1." plus its build, which gives "1.125 (125)". The pipeline reports 3
    // * 1048576 of 10 * 1048576 bytes, and divided by 1048576 that reads 3 MB of 10 MB.
    EXPECT_EQ(band->text(), "1.125 (125)로 업데이트 중… 3 MB / 10 MB");
    // The feed has a download address, yet the link is kept for the failed state.
    EXPECT_EQ(band->linkLabel(), nullptr);
    EXPECT_EQ(band->findChild<QPushButton*>(), nullptr);
    QApplication::processEvents();
    // The band and the content share the height without gap or overlap: a band of 40 would leave
    // 820 of the 860 for the content.
    EXPECT_EQ(content->y(), band->height());
    EXPECT_EQ(content->height() + band->height(), overlay->height());
}

TEST_F(UpdateViewsTest, FailedBandLinksToTheDownloadOnlyWhenTheFeedHasOne) {
    place(new QWidget);
    checker.setPipeline(guitest::Checker::Pipeline::fail);
    checker->apply(guitest::feed("125", "https://downloads.dravik.invalid/Dravik-125.zip"));
    ASSERT_TRUE(waitForState(Kind::failed));
    auto* band = settledBand();
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->tint(), dravik::Theme::color(dravik::SystemColor::orange));
    EXPECT_FALSE(band->hasSpinner());
    ASSERT_NE(band->linkLabel(), nullptr);
    EXPECT_EQ(band->link()->toString(), "https://downloads.dravik.invalid/Dravik-125.zip");
    EXPECT_TRUE(band->linkLabel()->text().contains("내려받기"));
    // Just the beginning is compared; the pipeline's own error message follows the colon.
    EXPECT_TRUE(band->text().startsWith("1.125 (125) 업데이트에 실패했어요: "));

    checker->apply(guitest::feed("126"));
    // The state is already failed from build 125, so waiting for the kind alone would succeed at
    // once and read the old band. The build number shows that the second feed has been handled.
    ASSERT_TRUE(apptest::spinUntil([&] {
        auto state = checker->state().get();
        return state.is(Kind::failed) && state.feed->build == "126";
    }));
    band = settledBand();
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->linkLabel(), nullptr);
    EXPECT_FALSE(band->link().has_value());
}

TEST_F(UpdateViewsTest, DeferredBandRestartsOnRequest) {
    place(new QWidget);
    // The default pipeline stages at once, and the public track's policy is manual, so the
    // finished build waits for the user.
    checker->apply(guitest::feed("125"));
    ASSERT_TRUE(waitForState(Kind::deferred));
    auto* band = settledBand();
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->tint(), dravik::Theme::color(dravik::SystemColor::green));
    auto* restart = band->findChild<QPushButton*>("update.restartNow");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->text(), "지금 다시 시작");
    EXPECT_FALSE(checker->restartRequested());
    // The request is recorded during the click itself, so no wait is needed. The empty terminate
    // callback lets the test program carry on.
    restart->click();
    EXPECT_TRUE(checker->restartRequested());
}

TEST_F(UpdateViewsTest, RegressedWarningShowsBothBuildsUntilAcknowledged) {
    auto* content = new QWidget;
    place(content);
    // 118 is below the installed 120, so the server has gone back and no update is started.
    checker->apply(guitest::feed("118"));
    ASSERT_TRUE(apptest::spinUntil([&] { return overlay->warning() != nullptr; }));
    auto* warning = overlay->warning();
    EXPECT_EQ(warning->objectName(), "update.regressed");
    // The version is the test program's own and is asked for at run time, while the build comes
    // from the checker's setup.
    EXPECT_EQ(warning->installedText(),
              QString::fromStdString("설치된 빌드 " + ota::AppInfo::version() + " (120)"));
    EXPECT_EQ(warning->serverText(), "서버 빌드 1.118 (118)");
    EXPECT_EQ(warning->findChild<QLabel*>("update.server")->text(), "서버 빌드 1.118 (118)");
    // Over the whole window, and no band for this state.
    EXPECT_EQ(warning->geometry(), overlay->rect());
    EXPECT_EQ(overlay->band(), nullptr);
    EXPECT_EQ(content->geometry(), overlay->rect());

    auto* goOn = warning->findChild<QPushButton*>("update.regressed.continue");
    ASSERT_NE(goOn, nullptr);
    EXPECT_EQ(goOn->text(), "계속");
    // Becomes null when the widget is deleted. Waiting for this as well as for `warning()` shows
    // that the old warning is really gone and not just hidden or fading.
    QPointer<QWidget> fading = warning;
    goOn->click();
    ASSERT_TRUE(apptest::spinUntil([&] { return overlay->warning() == nullptr && fading.isNull(); }));
    // The server's build is remembered, not the installed one, which is why 118 stays quiet below
    // and 117 warns again.
    EXPECT_EQ(checker->regressionAcknowledgedBuild().get(), "118");

    // The same old build again keeps it away; an older one brings it back.
    checker->apply(guitest::feed("118"));
    QApplication::processEvents();
    EXPECT_EQ(overlay->warning(), nullptr);
    checker->apply(guitest::feed("117"));
    ASSERT_TRUE(apptest::spinUntil([&] { return overlay->warning() != nullptr; }));
    EXPECT_EQ(overlay->warning()->serverText(), "서버 빌드 1.117 (117)");
}

TEST(UpdateTrackMenuTest, RowsFollowTheBranchSlug) {
    guitest::application();
    struct Case {
        std::optional<std::string> slug;
        std::vector<QString> titles;
    };
    // The slug must have an accepted form to get a third row. A capital letter, an empty text and
    // 64 letters are each turned down, and the menu then looks as it does with no slug at all.
    const std::vector<Case> cases = {
        {std::nullopt, {"public", "beta"}},
        {"Feature", {"public", "beta"}},
        {"", {"public", "beta"}},
        {std::string(64, 'a'), {"public", "beta"}},
        {"feature-x", {"public", "beta", "branch feature-x"}},
    };
    for (const auto& item : cases) {
        guitest::Checker checker(ota::AppDistribution::developerID, item.slug);
        dravik::UpdateTrackMenu menu(*checker, [] {});
        std::vector<QString> titles;
        for (auto* row : menu.rows())
            titles.push_back(row->title());
        // `value_or` keeps the case without a slug apart from the one with an empty slug in the
        // failure message.
        EXPECT_EQ(titles, item.titles) << item.slug.value_or("(none)");
        EXPECT_EQ(menu.objectName(), "update.trackMenu");
        EXPECT_GE(menu.minimumWidth(), 260);
    }
}

TEST(UpdateTrackMenuTest, CheckmarkOnTheTrackAndAChoiceSwitchesThenCloses) {
    guitest::application();
    guitest::Checker checker(ota::AppDistribution::developerID, "feature-x");
    int dismissed = 0;
    dravik::UpdateTrackMenu menu(*checker, [&] { ++dismissed; });
    // Collects the names of all checked rows, so a second checkmark left behind by a switch would
    // fail the comparison too.
    auto checked = [&] {
        std::vector<std::string> names;
        for (auto* row : menu.rows())
            if (row->isChecked()) names.push_back(row->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(checked(), std::vector<std::string>{"update.track.public"});
    // The checked row's first label holds the symbol.
    EXPECT_EQ(apptest::symbolOf(menu.rows()[0]->findChild<QLabel*>()), "checkmark");

    // The track already followed: only closes.
    menu.rows()[0]->click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(checker->track().get(), ota::ReleaseTrack::publicTrack());

    // The track and the callback change within the click, so they are compared at once. The
    // checkmark follows through the event loop and has to be waited for.
    menu.rows()[2]->click();
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(checker->track().get(), ota::ReleaseTrack::branch("feature-x"));
    ASSERT_TRUE(
        apptest::spinUntil([&] { return checked() == std::vector<std::string>{"update.track.branch"}; }));
}

TEST(UpdateBandTest, RestartButtonOnlyOnTheDeferredBand) {
    guitest::application();
    // The band is made straight from a state, a track and a policy, with no checker or overlay.
    // Under the automatic policy the text promises a restart after the demo, and the button is
    // there as well.
    auto deferred = ota::UpdateBand::forState(ota::UpdateState::deferred(guitest::feed("125")),
                                              ota::ReleaseTrack::beta(), ota::UpdatePolicy::automatic);
    ASSERT_TRUE(deferred);
    int restarts = 0;
    // Without a parent the band belongs to the test. Its callback is the sole link to the outside,
    // so counting calls is enough to check the button.
    std::unique_ptr<dravik::UpdateBand> band(dravik::UpdateBand::make(*deferred, [&] { ++restarts; }));
    band->findChild<QPushButton*>("update.restartNow")->click();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(band->text(), "업데이트 1.125 (125) 준비됨 — 시연이 끝나면 다시 시작합니다");

    auto installing = ota::UpdateBand::forState(ota::UpdateState::installing(guitest::feed("125")),
                                                ota::ReleaseTrack::beta(), ota::UpdatePolicy::automatic);
    // While installing there is nothing to press, so the callback is empty and a spinner takes the
    // button's place.
    std::unique_ptr<dravik::UpdateBand> plain(dravik::UpdateBand::make(*installing, [] {}));
    EXPECT_EQ(plain->findChild<QPushButton*>(), nullptr);
    EXPECT_TRUE(plain->hasSpinner());
}
