#pragma once

#include <vector>

#include "QuarnAI/Recognition/GrayPage.h"

namespace quarn {

// One cell of a ruled table: the grid row and column it starts in, how many it spans, and the area inside
// its rulings.
struct RuledCell {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    PixelBox box;
};

struct RuledTable {
    PixelBox box;
    int rowCount = 0;
    int columnCount = 0;
    // Row by row (the row a cell starts in), left to right.
    std::vector<RuledCell> cells;
    // The ruling segments, for erasing before the text is read.
    std::vector<PixelBox> rulings;
};

// Finds tables drawn with ruling lines: long horizontal and vertical strokes are picked out of the page by
// morphological opening, those that meet others on both ends form a grid, and grid units that no ruling
// separates are merged into spanning cells. Tables without rulings are not found. Top to bottom. OpenCV
// is loaded on first use; when it cannot be, throws OwnModule's QuarnError naming it.
std::vector<RuledTable> detectRuledTables(const GrayPage& page);

} // namespace quarn
