#include "ToothProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "VelCore/Drawing/ToothDiagram.h"

namespace toothprobe {

int grayAt(const quarn::Image& picture, double x, double y) {
    const int px = std::clamp(static_cast<int>(x * scale), 0, picture.width - 1);
    const int py = std::clamp(static_cast<int>(y * scale), 0, picture.height - 1);
    const uint8_t* pixel = picture.pixel(px, py);
    return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

int darkestNear(const quarn::Image& picture, double x, double y, int radius) {
    int darkest = 255;
    const int cx = static_cast<int>(x * scale), cy = static_cast<int>(y * scale);
    for (int py = std::max(cy - radius, 0); py <= std::min(cy + radius, picture.height - 1); ++py) {
        for (int px = std::max(cx - radius, 0); px <= std::min(cx + radius, picture.width - 1); ++px) {
            const uint8_t* pixel = picture.pixel(px, py);
            darkest = std::min(darkest, (pixel[0] + pixel[1] + pixel[2]) / 3);
        }
    }
    return darkest;
}

void expectChartProbes(const quarn::Image& picture) {
    namespace Tooth = vel::ToothDiagram;
    ASSERT_EQ(picture.width, 1440);
    ASSERT_EQ(picture.height, 632);
    // White background: the corners, the empty ends of the primary rows.
    EXPECT_EQ(grayAt(picture, 2, 2), 255);
    EXPECT_EQ(grayAt(picture, 1020, 446), 255);
    EXPECT_EQ(grayAt(picture, 900, 196), 255);
    EXPECT_EQ(grayAt(picture, 150, 284), 255);
    // The midline (gray 0.72 ≈ 184) between the rows, and nothing beyond its ends.
    EXPECT_NEAR(darkestNear(picture, Tooth::midlineX, 158, 1), 184, 14);
    EXPECT_EQ(grayAt(picture, Tooth::midlineX, 30), 255);
    // The jaw line is dashed 4 on, 4 off from x 70.
    EXPECT_NEAR(grayAt(picture, 72, Tooth::occlusalY), 184, 14);
    EXPECT_EQ(grayAt(picture, 76, Tooth::occlusalY), 255);
    EXPECT_NEAR(grayAt(picture, 80, Tooth::occlusalY), 184, 14);
    EXPECT_EQ(grayAt(picture, 1010, Tooth::occlusalY), 255);
    // Shading runs from the root (0.86–0.89 ≈ 222) to the crown (≈ 250): upper roots at the top, lower
    // roots at the bottom.
    for (int number : {11, 21, 16, 41, 36}) {
        Tooth::Rect box;
        bool upper = false;
        for (const auto& slot : Tooth::layout()) {
            if (slot.number == number) box = slot.rect, upper = slot.upper;
        }
        const int rootSide = grayAt(picture, box.midX(), box.y + (upper ? 0.1 : 0.9) * box.height);
        const int crownSide = grayAt(picture, box.midX(), box.y + (upper ? 0.8 : 0.2) * box.height);
        EXPECT_NEAR(rootSide, 225, 6) << number;
        EXPECT_NEAR(crownSide, 244, 6) << number;
        // The outline (gray 0.31 ≈ 79) on the left flank at two fifths of the height from the root.
        const double flankY = upper ? box.y + 0.4025 * box.height : box.maxY() - 0.4025 * box.height;
        EXPECT_LT(darkestNear(picture, box.x + 0.0075 * box.width, flankY, 2), 110) << number;
        // The number (gray 0.38 ≈ 97) at the middle, and a clear gap between the number and the flank.
        EXPECT_LT(darkestNear(picture, box.midX(), box.midY() + (upper ? -2 : 2), 6), 125) << number;
        EXPECT_GT(grayAt(picture, box.x + 0.2 * box.width, box.midY()), 215) << number;
    }
    // The labels: "상악" at the left, the side labels at the top corners.
    EXPECT_LT(darkestNear(picture, 36, 100, 8), 140);
    EXPECT_LT(darkestNear(picture, 100, 22, 8), 140);
    EXPECT_LT(darkestNear(picture, 975, 22, 8), 140);
}

} // namespace toothprobe
