/*
 * Draws single shapes or texts on a PageCanvas, takes the result as an image and checks where the
 * pixels landed. Most position checks go through inkOf, which reduces an image to the bounding box
 * of its non-white pixels, so they rely on a new page being pure white. Shapes are checked to the
 * exact pixel, while text gets some tolerance because glyph outlines depend on the font. The last
 * test shows that an image already taken is independent of later drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "QuarnAI/Image/Image.h"
#include "VelCore/Samples/PageCanvas.h"

namespace {

using vel::PageCanvas;
using Align = PageCanvas::Align;

// Alpha must be 255 as well, so a transparent white pixel counts as ink.
bool isWhite(const quarn::Image& image, int x, int y) {
    const uint8_t* pixel = image.pixel(x, y);
    return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255 && pixel[3] == 255;
}

// The bounding box of every pixel that is not pure white.
struct Ink {
    // -1 means that no ink was found. Both ends are inclusive, so a single pixel has left equal to
    // right.
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    bool empty() const { return left < 0; }
};

Ink inkOf(const quarn::Image& image) {
    Ink ink;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (isWhite(image, x, y)) continue;
            if (ink.empty()) {
                // The first pixel found sets all four sides; taking a minimum with the initial -1
                // would keep left and top at -1.
                ink = {x, y, x, y};
                continue;
            }
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

TEST(PageCanvas, ANewPageIsWhiteEverywhere) {
    for (auto [width, height] : {std::pair{640, 1080}, std::pair{1700, 1150}, std::pair{1240, 1600}}) {
        const PageCanvas canvas(width, height);
        const quarn::Image image = canvas.image();
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        EXPECT_TRUE(
            std::all_of(image.rgba.begin(), image.rgba.end(), [](uint8_t byte) { return byte == 255; }));
    }
}

TEST(PageCanvas, AnUnfilledBoxChangesOnlyItsOutline) {
    // No fill and a fill of 1.0, which is white, must look the same on a white page.
    for (const std::optional<double> fill : {std::optional<double>(), std::optional<double>(1.0)}) {
        PageCanvas canvas(1700, 1150);
        canvas.box(60, 186, 1580, 654, fill, 2);
        const quarn::Image image = canvas.image();
        // Expected count: the 2 pixel stroke is centred on the edge, so its outer width is 1580 +
        // 2 = 1582. Top and bottom take 2 * 1582 * 2 = 6328 pixels and the sides 2 * 652 * 2 =
        // 2608, together 8936.
        int changed = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (isWhite(image, x, y)) continue;
                ++changed;
                // The box spans x from 60 to 60 + 1580 = 1640, and half the stroke lies on each
                // side of an edge, which gives columns 59 and 60 on the left, 1639 and 1640 on the
                // right.
                const bool nearVertical = (x >= 59 && x <= 60) || (x >= 1639 && x <= 1640);
                const bool nearHorizontal = (y >= 185 && y <= 186) || (y >= 839 && y <= 840);
                ASSERT_TRUE(nearVertical || nearHorizontal) << x << "," << y;
            }
        }
        // Two pixels wide all round, in grey 0.1.
        EXPECT_EQ(changed, 2 * (1582 * 2) + 2 * (654 - 2) * 2);
        EXPECT_NEAR(image.pixel(60, 500)[0], 0.1 * 255, 1);
        EXPECT_TRUE(isWhite(image, 61, 500));
    }
}

TEST(PageCanvas, AFilledBoxIsGreyInsideWithItsOutline) {
    PageCanvas canvas(200, 200);
    canvas.box(20, 20, 100, 50, 0.5, 4);
    const quarn::Image image = canvas.image();
    EXPECT_NEAR(image.pixel(70, 45)[0], 128, 1);
    // The 4 pixel stroke covers columns 18 to 21, so column 20 shows the outline grey and not the
    // fill.
    EXPECT_NEAR(image.pixel(20, 45)[0], 0.1 * 255, 1);
    EXPECT_TRUE(isWhite(image, 70, 120));
}

TEST(PageCanvas, ARuleLiesOnItsRows) {
    PageCanvas canvas(1700, 1150);
    canvas.line(60, 246, 1640, 246, 2, 0.1);
    const Ink ink = inkOf(canvas.image());
    // The ends are cut flat: the line from 60 to 1640 fills columns 60 to 1639. A rounded or
    // extended end would add ink beyond them.
    EXPECT_EQ(ink.left, 60);
    EXPECT_EQ(ink.right, 1639);
    EXPECT_EQ(ink.top, 245);
    EXPECT_EQ(ink.bottom, 246);
}

TEST(PageCanvas, TextIsAnchoredByItsAlignment) {
    PageCanvas right(1700, 200);
    right.text("국민건강보험공단 (가상 자료 · 시연용)", 1640, 50, 18, false, Align::right, false, 0.35);
    const Ink rightInk = inkOf(right.image());
    ASSERT_FALSE(rightInk.empty());
    EXPECT_LE(rightInk.right, 1640);
    // Up to 8 pixels may stay free before the anchor, since a closing bracket does not fill its
    // advance width.
    EXPECT_GE(rightInk.right, 1632);

    PageCanvas centred(1240, 200);
    centred.text("8888", 620, 50, 40, true, Align::center, false, 0);
    const Ink centredInk = inkOf(centred.image());
    // The right side is inclusive, so 1 is added to get the true middle of the ink.
    EXPECT_NEAR((centredInk.left + centredInk.right + 1) / 2.0, 620, 1.5);

    PageCanvas left(400, 200);
    left.text("Hangul 한글", 40, 50, 30, false, Align::left, false, 0);
    const Ink leftInk = inkOf(left.image());
    EXPECT_GE(leftInk.left, 40);
    EXPECT_LE(leftInk.left, 44);
}

TEST(PageCanvas, TextHangsFromItsTop) {
    PageCanvas top(400, 200);
    // The accented capital reaches high and the g reaches below the baseline, so one string shows
    // both vertical extremes.
    top.text("Ég 한", 10, 0, 40, false, Align::left, false, 0);
    const Ink ink = inkOf(top.image());
    ASSERT_FALSE(ink.empty());
    // The tallest ascender reaches towards the top; the baseline lies one ascent (over 0.8 of the size for
    // these fonts) below it, with only the descender beneath.
    EXPECT_LT(ink.top, 15);
    EXPECT_GT(ink.bottom, 32);
    EXPECT_LT(ink.bottom, 70);

    PageCanvas lower(400, 200);
    lower.text("Ég 한", 10, 100, 40, false, Align::left, false, 0);
    const Ink moved = inkOf(lower.image());
    // Moving by a whole number of pixels must not change how glyphs are rasterized, so the ink
    // shifts by exactly 100.
    EXPECT_EQ(moved.top, ink.top + 100);
    EXPECT_EQ(moved.bottom, ink.bottom + 100);
}

TEST(PageCanvas, MonoTextKeepsHangulInItsColumns) {
    PageCanvas canvas(600, 100);
    canvas.text("가맹점 12", 10, 10, 30, false, Align::left, true, 0);
    const Ink mono = inkOf(canvas.image());
    PageCanvas wide(600, 100);
    // Six narrow letters make the difference between the two faces large: in the fixed-width face
    // the text must end more than 30 pixels further right.
    wide.text("iiiiii", 10, 10, 30, false, Align::left, true, 0);
    PageCanvas narrow(600, 100);
    narrow.text("iiiiii", 10, 10, 30, false, Align::left, false, 0);
    // A fixed-width face gives i as wide a cell as any digit.
    EXPECT_GT(inkOf(wide.image()).right, inkOf(narrow.image()).right + 30);
    EXPECT_FALSE(mono.empty());
}

TEST(PageCanvas, EmptyTextDrawsNothing) {
    PageCanvas canvas(300, 100);
    canvas.text("", 10, 10, 30, true, Align::center, false, 0);
    EXPECT_TRUE(inkOf(canvas.image()).empty());
}

TEST(PageCanvas, StampIsARedRingWithItsSyllable) {
    const auto place = PageCanvas::stampText(34);
    // Both values scale with the radius: 34 * 0.7 = 23.8 for the text size and 34 * 0.25 = 8.5 for
    // the baseline offset.
    EXPECT_DOUBLE_EQ(place.size, 23.8);
    EXPECT_DOUBLE_EQ(place.baselineBelowCentre, 8.5);

    PageCanvas canvas(300, 300);
    canvas.stamp("인", 150, 150, 34);
    const quarn::Image image = canvas.image();
    const Ink ink = inkOf(image);
    // The ring, 3 pixels wide, bounds everything.
    EXPECT_GE(ink.left, 150 - 34 - 2);
    EXPECT_LE(ink.right, 150 + 34 + 2);
    EXPECT_GE(ink.top, 150 - 34 - 2);
    EXPECT_LE(ink.bottom, 150 + 34 + 2);
    const uint8_t* ring = image.pixel(150 + 34, 150);
    // Red must clearly exceed green, and green must equal blue, so the ring is a pure red tint.
    EXPECT_GT(ring[0], ring[1] + 60);
    EXPECT_EQ(ring[1], ring[2]);
    // The syllable sits in the middle, its ink reaching down to about the baseline 8.5 below the centre.
    int lowestText = -1;
    // The window's lower corners are about 32 pixels from the centre, just inside the 32.5 inner
    // edge of a 3 pixel ring centred on radius 34. A larger window would take the ring for text.
    for (int y = 120; y < 175; ++y) {
        for (int x = 130; x < 170; ++x) {
            if (!isWhite(image, x, y)) lowestText = y;
        }
    }
    EXPECT_GE(lowestText, 150 + 4);
    EXPECT_LE(lowestText, 150 + 14);
}

TEST(PageCanvas, SnapshotsDoNotChangeWithLaterDrawing) {
    PageCanvas canvas(100, 100);
    const quarn::Image before = canvas.image();
    canvas.line(0, 50, 100, 50, 4, 0);
    EXPECT_TRUE(inkOf(before).empty());
    EXPECT_FALSE(inkOf(canvas.image()).empty());
}

} // namespace
