#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/PageCanvas.h"

// The page of the receipt scan set (ScanSet::receipts): one narrow card receipt with its merchant, the
// items bought, the total and the card's approval.
namespace vel::CardReceipts {

inline constexpr int pageWidth = 640;
inline constexpr int pageHeight = 1080;

struct Item {
    std::string label;
    int64_t amount = 0;
};

// What a receipt prints besides its row.
struct Printed {
    std::string businessNumber;
    int64_t streetNumber = 0;
    std::vector<Item> items;
};

// `count` (≥ 1) items labelled with the purpose and their number that add up to `amount`: each but the last
// costs the amount's share rounded down to 100 won, the last takes the rest.
std::vector<Item> items(const std::string& purpose, int64_t amount, int64_t count);

// The top of the totals block under `itemCount` items: the lower rule lies 6 below it, "합계" 26 below it,
// the card line 90 and the approval line 126.
double totalsTop(size_t itemCount);

// Draws the receipt of `row` onto a canvas of pageWidth × pageHeight; draws nothing from a generator.
void draw(PageCanvas& canvas, const DocRow& row, const Printed& printed);

} // namespace vel::CardReceipts
