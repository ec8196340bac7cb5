/*
 * Checks the words shown for each update state: the Korean band from UpdateBand and the English
 * status line from UpdateChecker. Both are asked through static calls on states built by hand, so
 * no checker, server or queue is needed. Track and policy are passed beside the state because some
 * texts depend on them. Texts are compared whole, so a change of wording has to be made here as
 * well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "OTAUpdate/UpdateBand.h"
#include "OTAUpdate/UpdateChecker.h"

namespace {

using ota::ReleaseTrack;
using ota::UpdateBand;
using ota::UpdateChecker;
using ota::UpdatePolicy;
using ota::UpdateState;

// Stands for version 1.5, build 125, shown as "1.5 (125)" in the expected texts; pass nullopt for
// a feed without a download address.
ota::UpdateFeed
feed(std::optional<std::string> url = std::string("https://updates.invalid/dravik/Dravik.zip")) {
    ota::UpdateFeed feed;
    feed.version = "1.5";
    feed.build = "125";
    feed.url = std::move(url);
    return feed;
}

std::optional<std::string> bandText(const UpdateState& state,
                                    const ReleaseTrack& track = ReleaseTrack::beta(),
                                    UpdatePolicy policy = UpdatePolicy::automatic) {
    auto band = UpdateBand::forState(state, track, policy);
    // No band gives nullopt, which keeps it apart from a band whose text is empty.
    if (!band) return std::nullopt;
    return band->text;
}

TEST(UpdateBand, Megabytes) {
    // A megabyte is 1,048,576 bytes here: 3 x 1,048,576 = 3,145,728.
    EXPECT_EQ(UpdateBand::megabytes(3'145'728), "3 MB");
    EXPECT_EQ(UpdateBand::megabytes(10'485'760), "10 MB");
    // "%.0f" rounds half to even.
    EXPECT_EQ(UpdateBand::megabytes(2'621'440), "2 MB");
    // This is exactly 3.5, which goes up to the even 4, while 2.5 above goes down to the even 2;
    // always rounding halves one way would fail one of the two.
    EXPECT_EQ(UpdateBand::megabytes(3'670'016), "4 MB");
    EXPECT_EQ(UpdateBand::megabytes(0), "0 MB");
}

TEST(UpdateBand, DownloadingShowsTheTotalOnlyWhenKnown) {
    EXPECT_EQ(bandText(UpdateState::downloading(feed(), 3'145'728, 10'485'760)),
              "1.5 (125)로 업데이트 중… 3 MB / 10 MB");
    // A total of 0 and a negative one both count as unknown, so only the received part is shown.
    EXPECT_EQ(bandText(UpdateState::downloading(feed(), 3'145'728, 0)), "1.5 (125)로 업데이트 중… 3 MB");
    EXPECT_EQ(bandText(UpdateState::downloading(feed(), 3'145'728, -1)), "1.5 (125)로 업데이트 중… 3 MB");
    auto band = UpdateBand::forState(UpdateState::downloading(feed(), 1, 2), ReleaseTrack::beta(),
                                     UpdatePolicy::automatic);
    EXPECT_TRUE(band->spinner);
    EXPECT_EQ(band->tint, UpdateBand::Tint::blue);
}

TEST(UpdateBand, DeferredFollowsThePolicyOfTheTrack) {
    // The policies come from the configuration rather than being written out, so the test also
    // covers which policy each track gets. Beta's text promises a restart once the demonstration
    // ends; the public one asks the user to restart.
    auto configuration = ota::UpdateConfiguration::dravik();
    auto beta = UpdateBand::forState(UpdateState::deferred(feed()), ReleaseTrack::beta(),
                                     ReleaseTrack::beta().policy(configuration));
    EXPECT_EQ(beta->text, "업데이트 1.5 (125) 준비됨 — 시연이 끝나면 다시 시작합니다");
    EXPECT_TRUE(beta->restartButton);
    EXPECT_EQ(beta->tint, UpdateBand::Tint::green);
    auto publicTrack = ReleaseTrack::publicTrack();
    EXPECT_EQ(bandText(UpdateState::deferred(feed()), publicTrack, publicTrack.policy(configuration)),
              "업데이트 1.5 (125) 준비됨 — 준비되면 다시 시작하세요");
}

TEST(UpdateBand, TheOtherBands) {
    EXPECT_EQ(bandText(UpdateState::needsNewerOS(feed(), "13")),
              "새 빌드 1.5 (125): Debian 13 이상이 필요해요. Debian을 업데이트하면 받습니다.");
    // The band speaks only of the "branch" channel, while the status line also names the branch,
    // feature-x.
    EXPECT_EQ(bandText(UpdateState::awaitingTrack(feed()), ReleaseTrack::branch("feature-x")),
              "다음 branch 빌드부터 받습니다 — 이 채널의 최신은 1.5 (125)");
    EXPECT_EQ(bandText(UpdateState::installing(feed())), "1.5 (125)을(를) 확인하고 다시 시작합니다…");

    auto failed = UpdateBand::forState(UpdateState::failed(feed(), "서명 오류"), ReleaseTrack::beta(),
                                       UpdatePolicy::automatic);
    EXPECT_EQ(failed->text, "1.5 (125) 업데이트에 실패했어요: 서명 오류");
    // The link is the feed's own address. Without one the band still appears, only with no link,
    // as the next check shows.
    EXPECT_EQ(failed->link, "https://updates.invalid/dravik/Dravik.zip");
    EXPECT_EQ(failed->tint, UpdateBand::Tint::orange);
    EXPECT_EQ(UpdateBand::forState(UpdateState::failed(feed(std::nullopt), "x"), ReleaseTrack::beta(),
                                   UpdatePolicy::automatic)
                  ->link,
              std::nullopt);

    // These states show no band, although several of them, such as newer and waitingForIdle, do
    // have a status line.
    for (const auto& state :
         {UpdateState::idle(), UpdateState::checking(), UpdateState::current(), UpdateState::unavailable("x"),
          UpdateState::newer(feed()), UpdateState::regressed(feed()), UpdateState::waitingForIdle(feed()),
          UpdateState::betaOrigin(feed(), feed())})
        EXPECT_EQ(bandText(state), std::nullopt) << state.name();
}

TEST(UpdateStatusText, EnglishLineOfEachState) {
    const auto beta = ReleaseTrack::beta();
    // Differs from feed() in version and build, so the betaOrigin line shows that it quotes the
    // second feed, 1.6 (130), and not the public one.
    auto betaFeed = feed();
    betaFeed.version = "1.6";
    betaFeed.build = "130";
    // The optional text allows for idle, which has no line at all. No check time is passed in the
    // loop, so current reads just "Up to date".
    const std::pair<UpdateState, std::optional<std::string>> cases[] = {
        {UpdateState::unavailable("HTTP 404"), "Couldn't reach the server: HTTP 404"},
        {UpdateState::newer(feed()), "Update available: 1.5 (125)"},
        {UpdateState::needsNewerOS(feed(), "13.1"), "1.5 (125) needs Debian 13.1 or later"},
        {UpdateState::regressed(feed()), "The server is behind this app: 1.5 (125)"},
        {UpdateState::awaitingTrack(feed()), "Following beta from its next build (server 1.5 (125))"},
        {UpdateState::betaOrigin(feed(), betaFeed),
         "Newer than public; beta has 1.6 (130) — see the question"},
        {UpdateState::downloading(feed(), 1, 2), "Downloading 1.5 (125)…"},
        {UpdateState::installing(feed()), "Installing 1.5 (125)…"},
        {UpdateState::waitingForIdle(feed()), "Ready to install 1.5 (125)"},
        {UpdateState::deferred(feed()), "Ready to install 1.5 (125)"},
        {UpdateState::failed(feed(), "no"), "Update to 1.5 (125) failed: no"},
        {UpdateState::idle(), std::nullopt},
        {UpdateState::checking(), "Checking…"},
        {UpdateState::current(), "Up to date"},
    };
    for (const auto& [state, text] : cases)
        EXPECT_EQ(UpdateChecker::statusText(state, beta, std::nullopt), text) << state.name();

    EXPECT_EQ(UpdateChecker::statusText(UpdateState::awaitingTrack(feed()), ReleaseTrack::branch("feature-x"),
                                        std::nullopt),
              "Following branch feature-x from its next build (server 1.5 (125))");
}

TEST(UpdateStatusText, CurrentNamesTheTimeOfTheLastCheck) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so 11 is December.
    parts.tm_year = 126;
    parts.tm_mon = 11;
    parts.tm_mday = 14;
    parts.tm_hour = 9;
    parts.tm_min = 5;
    // A negative value lets mktime find out whether summer time applies; a wrong fixed value could
    // move the time by an hour.
    parts.tm_isdst = -1;
    // mktime reads the parts as local time, so the expected 09:05 does not depend on the machine's
    // time zone.
    auto time = UpdateChecker::Clock::from_time_t(std::mktime(&parts));
    EXPECT_EQ(UpdateChecker::shortTime(time), "09:05");
    EXPECT_EQ(UpdateChecker::statusText(UpdateState::current(), ReleaseTrack::publicTrack(), time),
              "Up to date · checked 09:05");
}

} // namespace
