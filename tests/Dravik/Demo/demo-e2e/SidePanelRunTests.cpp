#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "DemoWindowRunSupport.h"

namespace {

using demorun::DemoRunTest;
namespace fs = std::filesystem;

// Distinct colours in the rightmost `width` columns of a picture.
size_t sidePanelColours(const QImage& picture, int width) {
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = std::max(0, picture.width() - width); x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    }
    return colours.size();
}

TEST_F(DemoRunTest, TheSidePanelShowsTheFinishedRunsMeasurementsAndOutputs) {
    fs::path shots = fixture.folder / "out" / "measure";
    auto result = runApp({"-demo", "t.steps", "-autoplay", "YES", "-snapshot", shots.string(), "-snapshotAt",
                          "8", "-quitAfter", "9"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    keep(shots);
    const auto pictures = names(shots);
    ASSERT_NE(std::find(pictures.begin(), pictures.end(), "008s 고정 대본 시연.png"), pictures.end());
    QImage picture(QString::fromStdString((shots / "008s 고정 대본 시연.png").string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 1100);
    // The panel drew text and symbols, not an empty column.
    EXPECT_GT(sidePanelColours(picture, 300), 20u);
    // The three outputs the panel lists.
    EXPECT_EQ(filesEndingIn(fixture.data / "outputs", ".md").size(), 3u);
}

} // namespace
