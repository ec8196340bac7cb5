#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "Dravik/Demo/demo-e2e/DemoWindowRunSupport.h"

using demorun::DemoRunTest;

namespace {

namespace fs = std::filesystem;

// The mean lightness of a band of rows, across the whole width.
double zoomBandLightness(const QImage& image, int top, int bottom) {
    double sum = 0;
    int count = 0;
    for (int y = top; y < bottom; y += 2) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightnessF();
            ++count;
        }
    }
    return count ? sum / count : 0;
}

} // namespace

TEST_F(DemoRunTest, TheZoomTimeShowsThePhotoEnlargedOverTheMiddleRowOnly) {
#ifndef DRAVIK_HAS_TEST_HOOKS
    GTEST_SKIP() << "the application is built without test hooks";
#endif
    fs::path shots = fixture.folder / "out" / "zoom";
    auto result = runApp({"-demo", "t.steps", "-zoomAt", "2", "-zoom", "photo", "-snapshot", shots.string(),
                          "-snapshotAt", "1,3", "-quitAfter", "4"});
    keep(shots);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    QImage before(QString::fromStdString((shots / "001s 고정 대본 시연.png").string()));
    QImage zoomed(QString::fromStdString((shots / "003s 고정 대본 시연.png").string()));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(zoomed.isNull());
    ASSERT_EQ(before.size(), zoomed.size());

    // The header and the notes at the bottom stay as they were; the middle is dimmed under the photo.
    int height = before.height();
    EXPECT_NEAR(zoomBandLightness(zoomed, 4, 60), zoomBandLightness(before, 4, 60), 0.01);
    EXPECT_NEAR(zoomBandLightness(zoomed, height - 30, height - 4),
                zoomBandLightness(before, height - 30, height - 4), 0.01);
    EXPECT_LT(zoomBandLightness(zoomed, height / 2 - 40, height / 2 + 40),
              zoomBandLightness(before, height / 2 - 40, height / 2 + 40) - 0.1);
}
