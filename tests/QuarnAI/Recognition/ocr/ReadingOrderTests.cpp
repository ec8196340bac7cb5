/*
 * Checks the sort that puts recognised boxes into reading order. Boxes whose vertical centres
 * nearly agree count as one row and go left to right; otherwise the higher one comes first.
 * Helpers place boxes by their centre and reduce the sorted result to names, which a table of
 * cases compares with the expected order. A separate test covers long chains of close centres,
 * where only completeness is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuarnAI/Recognition/ReadingOrder.h"

using namespace quarn;

namespace {

struct Placed {
    std::string name;
    NormalizedRect box;
};

// Takes the items by value because the sort works in place, leaving the caller's list in its
// original order.
std::vector<std::string> orderOf(std::vector<Placed> items) {
    ReadingOrder::sort(items, [](const Placed& item) -> const NormalizedRect& { return item.box; });
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item.name);
    return names;
}

// A box of the given height whose vertical centre is `midY`.
NormalizedRect centredAt(double x, double midY, double height = 0.02, double width = 0.2) {
    // The stored y is the top edge, so a centre of 0.300 with height 0.05 gives 0.275. Tall and
    // short boxes can thus share a row while their tops lie far apart.
    return {x, midY - height / 2, width, height};
}

TEST(ReadingOrder, Table) {
    struct Case {
        const char* what;
        std::vector<Placed> items;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"centres 0.005 apart are one row: left to right whatever their heights",
         {{"right", centredAt(0.6, 0.300, 0.05)}, {"left", centredAt(0.1, 0.305, 0.01)}},
         {"left", "right"}},
        {"centres 0.007 apart: the higher first although further right",
         {{"lower-left", centredAt(0.1, 0.307)}, {"higher-right", centredAt(0.6, 0.300)}},
         {"higher-right", "lower-left"}},
        {"0.0059 apart still counts as one row",
         {{"b", centredAt(0.5, 0.25)}, {"a", centredAt(0.2, 0.2559)}},
         {"a", "b"}},
        {"a page of rows",
         {{"r2c2", centredAt(0.5, 0.5)},
          {"r1c1", centredAt(0.1, 0.1)},
          {"r3c1", centredAt(0.1, 0.9)},
          {"r2c1", centredAt(0.1, 0.502)},
          {"r1c2", centredAt(0.5, 0.098)}},
         {"r1c1", "r1c2", "r2c1", "r2c2", "r3c1"}},
        {"equal boxes keep their order",
         {{"first", centredAt(0.1, 0.5)}, {"second", centredAt(0.1, 0.5)}, {"third", centredAt(0.1, 0.5)}},
         {"first", "second", "third"}},
        {"the top of the page is y near 0",
         {{"bottom", centredAt(0.1, 0.95)}, {"top", centredAt(0.1, 0.02)}},
         {"top", "bottom"}},
        {"nothing to sort", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orderOf(c.items), c.expected);
    }
}

TEST(ReadingOrder, ChainsLongerThanTheToleranceStayStableAndWhole) {
    // Each centre within 0.006 of the next, the chain spanning far more: the comparison is not transitive,
    // and the sort must still return every item once.
    std::vector<Placed> items;
    for (int index = 0; index < 200; ++index) {
        // Centres step by 0.004, so direct neighbours are within tolerance but items two apart, at
        // 0.008, are not. The factor 37 scatters x, making left to right disagree with top to
        // bottom along the chain.
        items.push_back({std::to_string(index), centredAt((index * 37 % 100) / 100.0, 0.2 + index * 0.004)});
    }
    auto names = orderOf(items);
    ASSERT_EQ(names.size(), items.size());
    // Both name lists are sorted before comparing, so a lost or doubled item fails the test while
    // the order itself is left open.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& item : items)
        expected.push_back(item.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace
