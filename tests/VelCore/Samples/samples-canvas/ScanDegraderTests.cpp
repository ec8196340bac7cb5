/*
 * Feeds drawn pages to ScanDegrader::degrade and measures what the simulated scan did to them. The
 * result depends only on the page, the level and the seed: the level sets tilt, blur and tone, and
 * the seed picks the turning direction and shifts the grain. Most tests use rulePage, whose long
 * horizontal rule makes tilt and blur measurable, with ruleRowAt locating the rule in one column.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "VelCore/Samples/PageCanvas.h"
#include "VelCore/Samples/ScanDegrader.h"

namespace {

using vel::ScanLevel;
namespace ScanDegrader = vel::ScanDegrader;

// A page with one long black rule across its middle and a word, as a drawer leaves it.
quarn::Image rulePage(int width = 1700, int height = 1150) {
    vel::PageCanvas canvas(width, height);
    // The rule runs from column 100 to width - 100 at half height. Columns measured by the tests
    // must stay between those ends.
    canvas.line(100, height / 2.0, width - 100, height / 2.0, 6, 0);
    canvas.text("요양급여 지급내역 통보서", width / 2.0, 100, 40, true, vel::PageCanvas::Align::center, false,
                0.05);
    return canvas.image();
}

// The mean row of the darkest pixels in column x near the rule.
double ruleRowAt(const quarn::Image& image, int x) {
    // Averages the rows weighted by darkness, which gives a position finer than one pixel. Pixels
    // with darkness under 100 are skipped so that grain and paper tone do not pull the mean. The
    // result is -1 if nothing dark lies within 40 rows of the middle, and the image must be at
    // least 80 rows high.
    double weighted = 0;
    double total = 0;
    for (int y = image.height / 2 - 40; y < image.height / 2 + 40; ++y) {
        const double darkness = 255.0 - image.pixel(x, y)[0];
        if (darkness < 100) continue;
        weighted += darkness * y;
        total += darkness;
    }
    return total > 0 ? weighted / total : -1;
}

TEST(ScanDegrader, SameInputsGiveIdenticalBytes) {
    const quarn::Image page = rulePage(800, 600);
    for (ScanLevel level : vel::ScanLevels::allCases) {
        EXPECT_EQ(ScanDegrader::degrade(page, level, 7), ScanDegrader::degrade(page, level, 7))
            << rawValue(level);
    }
    // Seeds 1 and 3 are both odd and turn the page the same way, so the difference has to come
    // from the grain.
    EXPECT_NE(ScanDegrader::degrade(page, ScanLevel::clean, 1),
              ScanDegrader::degrade(page, ScanLevel::clean, 3));
}

TEST(ScanDegrader, EvenSeedsTurnCounterClockwiseOddSeedsClockwise) {
    const quarn::Image page = rulePage();
    for (ScanLevel level : vel::ScanLevels::allCases) {
        const auto even = ScanDegrader::degrade(page, level, 2);
        const auto odd = ScanDegrader::degrade(page, level, 3);
        const double degrees = ScanDegrader::parameters(level).tiltDegrees;
        // Columns 200 and 1500 are 1300 apart, so the rows differ by tan(tilt) * 1300. A tilt of 1
        // degree would give about 22.7 rows.
        const double rise = std::tan(degrees * M_PI / 180) * 1300;
        // Counter-clockwise lifts the right end (rows count downwards).
        EXPECT_NEAR(ruleRowAt(even, 200) - ruleRowAt(even, 1500), rise, 1.5) << rawValue(level);
        EXPECT_NEAR(ruleRowAt(odd, 1500) - ruleRowAt(odd, 200), rise, 1.5) << rawValue(level);
    }
    // In C++ -1 % 2 is -1, so a test for a remainder of 1 would miss negative odd seeds. They must
    // turn clockwise too.
    const auto negative = ScanDegrader::degrade(page, ScanLevel::blurry, -1);
    EXPECT_GT(ruleRowAt(negative, 1500), ruleRowAt(negative, 200) + 20);
}

TEST(ScanDegrader, KeepsTheSizeAndLeavesCornersWhiteAndOpaque) {
    for (auto [width, height] : {std::pair{1700, 1150}, std::pair{640, 1080}, std::pair{1, 1}}) {
        vel::PageCanvas canvas(width, height);
        // A black page shows how white the uncovered corners are.
        canvas.box(0, 0, width, height, 0.0, 0.1);
        const quarn::Image page = canvas.image();
        for (ScanLevel level : vel::ScanLevels::allCases) {
            const auto scan = ScanDegrader::degrade(page, level, 4);
            ASSERT_EQ(scan.width, width);
            ASSERT_EQ(scan.height, height);
            EXPECT_TRUE(scan.isOpaque());
            // The single-pixel page is there for size and opacity only; its corners and its middle
            // are the same pixel.
            if (width < 100) continue;
            // The very corner lies outside the turned page: white under a little grain, never black.
            for (auto [x, y] : {std::pair{0, 0}, std::pair{width - 1, 0}, std::pair{0, height - 1},
                                std::pair{width - 1, height - 1}}) {
                EXPECT_GT(scan.pixel(x, y)[0], 170) << rawValue(level) << " " << x << "," << y;
            }
            // The middle stays dark.
            EXPECT_LT(scan.pixel(width / 2, height / 2)[0], 90) << rawValue(level);
        }
    }
}

TEST(ScanDegrader, PagesComeOutGreyWithFlattenedTones) {
    vel::PageCanvas canvas(400, 300);
    // The red stamp brings colour into the page, so equal channels afterwards prove that it was
    // removed.
    canvas.stamp("인", 200, 150, 60);
    canvas.box(20, 20, 60, 60, 0.0, 1);
    const quarn::Image page = canvas.image();
    const auto clean = ScanDegrader::degrade(page, ScanLevel::clean, 0);
    for (size_t at = 0; at < clean.rgba.size(); at += 4) {
        ASSERT_EQ(clean.rgba[at], clean.rgba[at + 1]);
        ASSERT_EQ(clean.rgba[at], clean.rgba[at + 2]);
    }
    // Mild and blurry lift black towards grey (contrast 0.82 about the middle, brightness +0.04).
    const auto blurry = ScanDegrader::degrade(page, ScanLevel::blurry, 0);
    EXPECT_LT(clean.pixel(50, 50)[0], 30);
    EXPECT_GT(blurry.pixel(50, 50)[0], 40);
    EXPECT_LT(blurry.pixel(50, 50)[0], 90);
}

TEST(ScanDegrader, GrainShiftFollowsTheSeed) {
    struct Case {
        int64_t seed;
        std::pair<int64_t, int64_t> shift;
    };
    // The shift is 37 and 91 times the seed, each taken modulo 500: seed 21 gives 777 and 1911,
    // which become 277 and 411. The remainder keeps the sign, so seed -1 gives -37 and -91.
    for (const Case& test : {Case{0, {0, 0}}, Case{1, {37, 91}}, Case{3, {111, 273}}, Case{11, {407, 1}},
                             Case{21, {277, 411}}, Case{22, {314, 2}}, Case{-1, {-37, -91}}}) {
        EXPECT_EQ(ScanDegrader::grainShift(test.seed), test.shift) << test.seed;
    }
}

TEST(ScanDegrader, BlurSoftensEdges) {
    const quarn::Image page = rulePage(800, 600);
    // Counts jumps of more than 60 between neighbouring rows of column 400, in a band around the
    // rule at row 300. A sharp edge makes such a jump; a blurred one spreads it over several rows.
    auto edgeSteps = [](const quarn::Image& image) {
        int steps = 0;
        for (int y = 250; y < 350; ++y) {
            if (std::abs(image.pixel(400, y)[0] - image.pixel(400, y + 1)[0]) > 60) ++steps;
        }
        return steps;
    };
    EXPECT_GT(edgeSteps(ScanDegrader::degrade(page, ScanLevel::clean, 0)), 0);
    EXPECT_EQ(edgeSteps(ScanDegrader::degrade(page, ScanLevel::blurry, 0)), 0);
}

TEST(ScanDegrader, AnInvalidImageComesBackUnchanged) {
    // The size says 10 by 10, but no pixel data is set to match it, so the image must be returned
    // before its pixels are touched.
    quarn::Image broken;
    broken.width = 10;
    broken.height = 10;
    EXPECT_EQ(ScanDegrader::degrade(broken, ScanLevel::blurry, 1), broken);
}

} // namespace
