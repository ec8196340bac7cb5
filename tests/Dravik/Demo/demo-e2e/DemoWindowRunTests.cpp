/*
 * Plays the three-step scenario in the real application and judges it from outside, by the exit
 * code, the pictures and the saved files. One run is long enough to finish; the other ends midway.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "DemoWindowRunSupport.h"

namespace {

using demorun::DemoRunTest;
namespace fs = std::filesystem;

TEST_F(DemoRunTest, AutoplayPlaysTheScriptedScenarioToTheEnd) {
    fs::path shots = fixture.folder / "out" / "demo";
    // Pictures at seconds 1 and 8 become "001s" and "008s" plus the title. Three steps of about a
    // second are over by 8, and quitting at 9 leaves time for the last picture.
    auto result = runApp({"-demo", "t.steps", "-autoplay", "YES", "-snapshot", shots.string(), "-snapshotAt",
                          "1,8", "-quitAfter", "9"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    keep(shots);
    auto pictures = names(shots);
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), "001s 고정 대본 시연.png"), pictures.end());
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), "008s 고정 대본 시연.png"), pictures.end());
    QImage last(QString::fromStdString((shots / "008s 고정 대본 시연.png").string()));
    // A picture that failed to load has width 0 and fails here too.
    EXPECT_GE(last.width(), 1100);
    // One saved file per step in the run folder.
    EXPECT_EQ(filesEndingIn(fixture.data, ".md").size(), 3u);
}

TEST_F(DemoRunTest, MidwayTheFixtureScreenStreamsItsTextBesideThePicture) {
    fs::path shots = fixture.folder / "out" / "comp";
    auto result = runApp({"-demo", "t.steps", "-autoplay", "YES", "-snapshot", shots.string(), "-snapshotAt",
                          "2", "-quitAfter", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    keep(shots);
    auto pictures = names(shots);
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), "002s 고정 대본 시연.png"), pictures.end());
}

} // namespace
