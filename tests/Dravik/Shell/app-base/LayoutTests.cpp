/*
 * Pins down the geometry of the two wrapping layouts, FlowLayout and AdaptiveGrid. The arithmetic
 * is first checked through static functions on plain sizes, then again with real widgets in a
 * shown window. In the widget tests Qt applies the geometry from its event loop, so they wait for
 * the last block to reach its row before comparing rectangles.
 */
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "AppTestSupport.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/FlowLayout.h"

using dravik::FlowLayout;

namespace {

// A widget of a fixed ideal size.
class Block : public QWidget {
  public:
    explicit Block(QSize size) : size_(size) {}
    QSize sizeHint() const override { return size_; }

  private:
    QSize size_;
};

} // namespace

TEST(FlowLayoutWalkTest, WrapsWhereTheNextItemWouldPassTheWidth) {
    std::vector<QSize> items = {{100, 20}, {100, 30}, {100, 25}};
    // Two items need 100 + 6 + 100 = 206 and fit in 210; a third would need 312 and wraps. The
    // reported width is the offered 210, not the 206 used.
    QSize size = FlowLayout::measure(items, 210, 6);
    EXPECT_EQ(size, QSize(210, 30 + 6 + 25));
    auto frames = FlowLayout::place(items, QRect(10, 5, 210, 100), 6);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], QRect(10, 5, 100, 20));
    EXPECT_EQ(frames[1], QRect(116, 5, 100, 30));
    // Top-aligned, left-aligned, not stretched.
    EXPECT_EQ(frames[2], QRect(10, 5 + 30 + 6, 100, 25));
}

TEST(FlowLayoutWalkTest, AnItemWiderThanTheWidthSitsAloneAtFullSize) {
    std::vector<QSize> items = {{50, 10}, {300, 12}, {40, 10}};
    auto frames = FlowLayout::place(items, QRect(0, 0, 200, 100), 6);
    EXPECT_EQ(frames[0], QRect(0, 0, 50, 10));
    // Rows advance by the height of the row above plus the spacing: 10 + 6 = 16 here, then 16 + 12
    // + 6 = 34.
    EXPECT_EQ(frames[1], QRect(0, 16, 300, 12));
    EXPECT_EQ(frames[2], QRect(0, 34, 40, 10));
    EXPECT_EQ(FlowLayout::measure(items, 200, 6).height(), 10 + 6 + 12 + 6 + 10);
    // Alone from the start, it still sits on the first row.
    EXPECT_EQ(FlowLayout::place({{300, 12}}, QRect(0, 0, 200, 100), 6)[0], QRect(0, 0, 300, 12));
}

TEST(FlowLayoutWalkTest, OpenWidthAndNoItems) {
    // With no width given, the result reports a width of 600 instead of the 100 the item takes.
    EXPECT_EQ(FlowLayout::measure({{100, 20}}, std::nullopt, 6), QSize(600, 20));
    EXPECT_EQ(FlowLayout::measure({}, 300, 6), QSize(300, 0));
}

TEST(FlowLayoutTest, LaysOutWidgetsByTheWalk) {
    apptest::application();
    QWidget holder;
    auto* flow = new FlowLayout(6, &holder);
    std::vector<Block*> blocks;
    for (QSize size : {QSize(100, 20), QSize(100, 30), QSize(100, 25)}) {
        // The blocks need no delete: adding them to an installed layout makes them children of the
        // holder, which destroys them.
        blocks.push_back(new Block(size));
        flow->addWidget(blocks.back());
    }
    EXPECT_EQ(flow->sizeHint().width(), FlowLayout::openWidth);
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(210), 61);
    EXPECT_EQ(flow->heightForWidth(400), 30);
    holder.resize(210, 61);
    holder.show();
    // The third block starts at 36 once the first row, 30 high, and the gap of 6 are applied.
    ASSERT_TRUE(apptest::spinUntil([&] { return blocks[2]->y() == 36; }));
    EXPECT_EQ(blocks[1]->geometry(), QRect(106, 0, 100, 30));
    EXPECT_EQ(blocks[2]->geometry(), QRect(0, 36, 100, 25));
}

TEST(AdaptiveGridTest, ColumnsThatFit) {
    struct Case {
        int width, minimum, spacing, columns;
    };
    // A column count n fits when n minimums and n - 1 gaps do: two need 300 + 14 + 300 = 614,
    // three need 928. The result is at least 1, even for a negative width or when minimum and
    // spacing are both zero.
    const Case cases[] = {
        {613, 300, 14, 1},  {614, 300, 14, 2}, {0, 300, 14, 1},
        {1000, 300, 14, 3}, {-50, 300, 14, 1}, {100, 0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dravik::AdaptiveGrid::columnCount(c.width, c.minimum, c.spacing), c.columns) << c.width;
}

TEST(AdaptiveGridTest, PlacesItemsInEqualColumns) {
    apptest::application();
    QWidget holder;
    auto* grid = new dravik::AdaptiveGrid(300, 14, &holder);
    std::vector<Block*> blocks;
    for (int height : {40, 60, 50}) {
        blocks.push_back(new Block(QSize(100, height)));
        grid->addWidget(blocks.back());
    }
    // A row is as high as its tallest item, so the 40 and 60 share a row of 60. One pixel less
    // leaves a single column, and the heights simply add up.
    EXPECT_EQ(grid->heightForWidth(614), 60 + 14 + 50);
    EXPECT_EQ(grid->heightForWidth(613), 40 + 14 + 60 + 14 + 50);
    holder.resize(614, 124);
    holder.show();
    ASSERT_TRUE(apptest::spinUntil([&] { return blocks[2]->y() == 74; }));
    // Items are stretched to the cell: this block asks for 100 by 40 and gets 300 by 60.
    EXPECT_EQ(blocks[0]->geometry(), QRect(0, 0, 300, 60));
    EXPECT_EQ(blocks[1]->geometry(), QRect(314, 0, 300, 60));
    EXPECT_EQ(blocks[2]->geometry(), QRect(0, 74, 300, 50));
}
