/*
 * Checks the dental chart's geometry as numbers and then the size of its rendered picture.
 * Coordinates are in a drawing space of 1024 × 450 with y growing downward, which is also the
 * picture's size at scale 1. Slots come from layout(), where each tooth's width follows from its
 * widthFactor, and toothPath() fits an outline into such a box.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "VelCore/Drawing/ToothDiagram.h"

namespace {

namespace Tooth = vel::ToothDiagram;

// A number that is not in the layout gives a default Slot, so a missing tooth shows up as wrong
// values.
Tooth::Slot slotOf(int number) {
    for (const auto& slot : Tooth::layout()) {
        if (slot.number == number) return slot;
    }
    return {};
}

void expectRect(const Tooth::Rect& actual, const Tooth::Rect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

TEST(ToothDiagram, RowsHoldEveryToothOnce) {
    const auto& rows = Tooth::rows();
    ASSERT_EQ(rows.size(), 4u);
    // Both sides of a row are listed from the midline outward, so the right side starts at 11 and
    // ends at 18.
    EXPECT_EQ(rows[0].right, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(rows[1].left, (std::vector<int>{61, 62, 63, 64, 65}));
    EXPECT_EQ(rows[2].right, (std::vector<int>{81, 82, 83, 84, 85}));
    EXPECT_EQ(rows[3].left, (std::vector<int>{31, 32, 33, 34, 35, 36, 37, 38}));
    EXPECT_EQ(rows[0].label, "상악");
    EXPECT_EQ(rows[3].label, "하악");
    EXPECT_TRUE(rows[1].primary && rows[1].upper);
    EXPECT_TRUE(rows[2].primary && !rows[2].upper);
    const auto slots = Tooth::layout();
    // Four quadrants of 8 permanent teeth and four of 5 primary teeth: 32 + 20 = 52.
    EXPECT_EQ(slots.size(), 52u);
    EXPECT_EQ(slots.front().number, 11);
    EXPECT_EQ(slots.back().number, 38);
}

TEST(ToothDiagram, SlotsSpreadFromTheMidline) {
    // Permanent teeth are 54 wide times their factor: 54 × 0.92 = 49.68. The right side ends at
    // 531 and the left side starts at 543, which leaves 12 around the midline.
    expectRect(slotOf(11).rect, {481.32, 52, 49.68, 96});
    expectRect(slotOf(21).rect, {543, 52, 49.68, 96});
    // Primary teeth use 46 as their unit: 46 × 0.78 = 35.88, ending at the same 531.
    expectRect(slotOf(51).rect, {495.12, 166, 35.88, 60});
    // The eight factors add up to 8.03, so the side takes 8.03 × 54 + 7 gaps × 3 = 454.62, and 531
    // − 454.62 = 76.38. The left side mirrors this: 543 + 454.62 = 997.62.
    EXPECT_NEAR(slotOf(18).rect.x, 76.38, 1e-9);
    EXPECT_NEAR(slotOf(28).rect.maxX(), 997.62, 1e-9);
    EXPECT_TRUE(slotOf(11).upper);
    EXPECT_FALSE(slotOf(41).upper);
    // Neighbours keep 3 apart.
    EXPECT_NEAR(slotOf(11).rect.x - slotOf(12).rect.maxX(), 3, 1e-9);
    // On this side numbers grow to the right, so the operands swap compared with the check above.
    EXPECT_NEAR(slotOf(72).rect.x - slotOf(71).rect.maxX(), 3, 1e-9);
}

TEST(ToothDiagram, KindsAndWidthsByPosition) {
    struct Case {
        int number;
        Tooth::Kind kind;
        double factor;
    };
    // The last digit is the position, but its meaning depends on the set: 14 is a premolar while
    // 54 is a molar, and 12 is wider than 52.
    const Case cases[] = {
        {11, Tooth::Kind::incisor, 0.92},  {12, Tooth::Kind::incisor, 0.78},
        {13, Tooth::Kind::canine, 0.9},    {14, Tooth::Kind::premolar, 0.95},
        {45, Tooth::Kind::premolar, 0.95}, {16, Tooth::Kind::molar, 1.25},
        {27, Tooth::Kind::molar, 1.18},    {18, Tooth::Kind::molar, 1.1},
        {51, Tooth::Kind::incisor, 0.78},  {52, Tooth::Kind::incisor, 0.68},
        {83, Tooth::Kind::canine, 0.78},   {54, Tooth::Kind::molar, 0.95},
        {75, Tooth::Kind::molar, 1.08},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tooth::kind(c.number), c.kind) << c.number;
        EXPECT_NEAR(Tooth::widthFactor(c.number), c.factor, 1e-12) << c.number;
    }
}

TEST(ToothDiagram, Labels) {
    // The whole list is compared, so order matters too. Row labels sit at the middle of their row:
    // 52 + 96 ÷ 2 = 100 and 166 + 60 ÷ 2 = 196.
    const std::vector<Tooth::Label> expected{
        {"상악", {36, 100}, 15, 0.4, true, 0.5},      {"유치", {36, 196}, 12, 0.55, false, 0.5},
        {"유치", {36, 284}, 12, 0.55, false, 0.5},    {"하악", {36, 380}, 15, 0.4, true, 0.5},
        {"환자 오른쪽", {74, 22}, 15, 0.35, true, 0}, {"환자 왼쪽", {1000, 22}, 15, 0.35, true, 1},
    };
    EXPECT_EQ(Tooth::labels(), expected);
}

TEST(ToothDiagram, OutlinesAreClosedAndFillTheirBox) {
    // The box lies away from the origin and is not square, so a path that ignores its offset or
    // mixes up its sides fails.
    const Tooth::Rect box{100, 200, 50, 80};
    for (auto kind : {Tooth::Kind::incisor, Tooth::Kind::canine, Tooth::Kind::premolar, Tooth::Kind::molar}) {
        const auto path = Tooth::toothPath(kind, box);
        ASSERT_GE(path.size(), 5u);
        EXPECT_EQ(path.front().type, Tooth::PathElement::Type::move);
        // The start is 0.14 of the width and 0.02 of the height into the box: 100 + 7 and 200 +
        // 1.6.
        EXPECT_EQ(path.front().points, (std::vector<Tooth::Point>{{107, 201.6}}));
        EXPECT_EQ(path.back().type, Tooth::PathElement::Type::close);
        // The left flank ends where the outline began.
        const auto& flank = path[path.size() - 2];
        EXPECT_NEAR(flank.points.back().x, 107, 1e-9);
        EXPECT_NEAR(flank.points.back().y, 201.6, 1e-9);
        // The crown reaches the bottom of the box (or just past it).
        double lowest = 0;
        // This takes in every point of each element, not just the end points, hence the small
        // allowance below the box.
        for (const auto& element : path) {
            for (const auto& point : element.points)
                lowest = std::max(lowest, point.y);
        }
        EXPECT_GE(lowest, 280 - 1e-9);
        EXPECT_LE(lowest, 280 + 0.02 * 80 + 1e-9);
    }
    const auto incisor = Tooth::toothPath(Tooth::Kind::incisor, box);
    EXPECT_EQ(std::count_if(incisor.begin(), incisor.end(),
                            [](auto& element) { return element.type == Tooth::PathElement::Type::line; }),
              1);
}

TEST(ToothDiagram, RenderSizeFollowsTheClampedScale) {
    struct Case {
        double scale;
        int width, height;
    };
    // Scales are held between 0.25 and 4, and NaN counts as 1. Sizes are cut down to whole pixels:
    // 450 × 1.40625 = 632.8 gives 632, and 450 × 0.25 = 112.5 gives 112.
    const Case cases[] = {
        {1, 1024, 450},
        {1.40625, 1440, 632},
        {10, 4096, 1800},
        {0.1, 256, 112},
        {std::numeric_limits<double>::quiet_NaN(), 1024, 450},
        {-std::numeric_limits<double>::infinity(), 256, 112},
    };
    for (const auto& c : cases) {
        const auto picture = Tooth::render(c.scale);
        EXPECT_EQ(picture.width, c.width) << c.scale;
        EXPECT_EQ(picture.height, c.height) << c.scale;
        EXPECT_TRUE(picture.isValid());
        EXPECT_TRUE(picture.isOpaque());
    }
}

} // namespace
