#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "Dravik/Demo/demo-e2e/DemoWindowRunSupport.h"

using demorun::DemoRunTest;

namespace {

namespace fs = std::filesystem;

// The mean lightness of the pixels in `box`.
double zoomBoxLightness(const QImage& image, QRect box) {
    double sum = 0;
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); y += 2) {
        for (int x = box.left(); x <= box.right(); x += 2) {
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

    // The header and the notes at the bottom look the same in both; the middle row's left margin, plain
    // before, lies under the dimmed backdrop.
    int width = before.width();
    int height = before.height();
    QRect header(0, 4, width, 56);
    QRect notes(0, height - 30, width, 26);
    QRect margin(4, height / 2 - 40, 24, 80);
    EXPECT_NEAR(zoomBoxLightness(zoomed, header), zoomBoxLightness(before, header), 0.01);
    EXPECT_NEAR(zoomBoxLightness(zoomed, notes), zoomBoxLightness(before, notes), 0.01);
    EXPECT_LT(zoomBoxLightness(zoomed, margin), 0.6);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizer builds start too slowly for the first second's picture to come before the zoom.
    EXPECT_GT(zoomBoxLightness(before, margin), 0.8);
#endif
}
