#include "QuarnAI/Modules/OpenCV/OpenCVModule.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quarn::opencv {

namespace {

// A stroke counts as a ruling when it is at least this long: longer than the strokes of body text at
// usual scan resolutions, shorter than the narrowest table cell.
int minimumRulingLength(int pageSide) {
    return std::max(40, pageSide / 50);
}

// Strokes of one ruling: its position across (y of a horizontal line, x of a vertical one).
struct Ruling {
    double position = 0;
    int thickness = 0;
    std::vector<PixelBox> segments;
};

std::vector<PixelBox> segmentsOf(const cv::Mat& mask) {
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<PixelBox> segments;
    for (int label = 1; label < count; ++label) {
        const int left = stats.at<int>(label, cv::CC_STAT_LEFT);
        const int top = stats.at<int>(label, cv::CC_STAT_TOP);
        segments.push_back({left, top, left + stats.at<int>(label, cv::CC_STAT_WIDTH),
                            top + stats.at<int>(label, cv::CC_STAT_HEIGHT)});
    }
    return segments;
}

// Joins segments that lie on one line (positions within the stroke thickness) into rulings.
std::vector<Ruling> rulingsOf(std::vector<PixelBox> segments, bool horizontal) {
    auto across = [&](const PixelBox& box) {
        return horizontal ? (box.top + box.bottom) / 2.0 : (box.left + box.right) / 2.0;
    };
    std::sort(segments.begin(), segments.end(),
              [&](const PixelBox& a, const PixelBox& b) { return across(a) < across(b); });
    std::vector<Ruling> rulings;
    for (const auto& segment : segments) {
        const int thickness = horizontal ? segment.height() : segment.width();
        if (!rulings.empty() &&
            across(segment) - rulings.back().position <= std::max({3, thickness, rulings.back().thickness})) {
            auto& ruling = rulings.back();
            ruling.thickness = std::max(ruling.thickness, thickness);
            ruling.segments.push_back(segment);
            continue;
        }
        rulings.push_back({across(segment), thickness, {segment}});
    }
    return rulings;
}

bool meet(const PixelBox& a, const PixelBox& b, int tolerance) {
    return a.left - tolerance < b.right && b.left - tolerance < a.right && a.top - tolerance < b.bottom &&
           b.top - tolerance < a.bottom;
}

// Keeps the segments that meet at least two of the other direction: pieces of a grid, not strokes of
// letters or underlines. Dropping one can strand another, so this repeats until nothing changes.
void keepGridSegments(std::vector<PixelBox>& horizontals, std::vector<PixelBox>& verticals, int tolerance) {
    for (bool changed = true; changed;) {
        changed = false;
        auto prune = [&](std::vector<PixelBox>& segments, const std::vector<PixelBox>& others) {
            const size_t before = segments.size();
            std::erase_if(segments, [&](const PixelBox& segment) {
                int meetings = 0;
                for (const auto& other : others) {
                    if (meet(segment, other, tolerance) && ++meetings == 2) return false;
                }
                return true;
            });
            changed = changed || segments.size() != before;
        };
        prune(horizontals, verticals);
        prune(verticals, horizontals);
    }
}

// A ruling is long and thin; the strokes of large letters and the edges of filled shapes are not.
std::vector<PixelBox> thinSegmentsOf(const cv::Mat& mask, bool horizontal) {
    auto segments = segmentsOf(mask);
    std::erase_if(segments, [&](const PixelBox& box) {
        const int length = horizontal ? box.width() : box.height();
        const int thickness = horizontal ? box.height() : box.width();
        return length < 8 * thickness;
    });
    return segments;
}

// The share of the stretch from `from` to `to` along a ruling position that the mask covers.
double coverage(const cv::Mat& mask, bool horizontal, int position, int from, int to, int tolerance) {
    if (to <= from) return 0;
    int covered = 0;
    for (int along = from; along < to; ++along) {
        bool hit = false;
        for (int offset = -tolerance; offset <= tolerance && !hit; ++offset) {
            const int across = position + offset;
            if (horizontal) {
                hit = across >= 0 && across < mask.rows && along >= 0 && along < mask.cols &&
                      mask.at<uint8_t>(across, along) != 0;
            } else {
                hit = across >= 0 && across < mask.cols && along >= 0 && along < mask.rows &&
                      mask.at<uint8_t>(along, across) != 0;
            }
        }
        covered += hit ? 1 : 0;
    }
    return static_cast<double>(covered) / (to - from);
}

struct UnionFind {
    std::vector<int> parent;
    explicit UnionFind(int size) : parent(size) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int item) {
        while (parent[item] != item)
            item = parent[item] = parent[parent[item]];
        return item;
    }
    void join(int a, int b) { parent[find(a)] = find(b); }
};

std::vector<RuledCell> cellsOf(const std::vector<int>& ys, const std::vector<int>& xs,
                               const cv::Mat& horizontalMask, const cv::Mat& verticalMask, int tolerance) {
    const int rows = static_cast<int>(ys.size()) - 1;
    const int columns = static_cast<int>(xs.size()) - 1;
    UnionFind units(rows * columns);
    // Two neighbouring grid units belong to one cell when the ruling between them is mostly missing; the
    // ends near the crossings are left out of the measure, where the other direction's ruling passes.
    constexpr double present = 0.5;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (column + 1 < columns && coverage(verticalMask, false, xs[column + 1], ys[row] + tolerance,
                                                 ys[row + 1] - tolerance, tolerance) < present)
                units.join(row * columns + column, row * columns + column + 1);
            if (row + 1 < rows && coverage(horizontalMask, true, ys[row + 1], xs[column] + tolerance,
                                           xs[column + 1] - tolerance, tolerance) < present)
                units.join(row * columns + column, (row + 1) * columns + column);
        }
    }
    std::vector<RuledCell> cells;
    std::vector<int> cellOfRoot(rows * columns, -1);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int root = units.find(row * columns + column);
            if (cellOfRoot[root] < 0) {
                cellOfRoot[root] = static_cast<int>(cells.size());
                cells.push_back({row, column, 1, 1, {}});
                continue;
            }
            auto& cell = cells[cellOfRoot[root]];
            cell.rowSpan = std::max(cell.rowSpan, row - cell.row + 1);
            cell.columnSpan = std::max(cell.columnSpan, column - cell.column + 1);
        }
    }
    for (auto& cell : cells) {
        cell.box = {xs[cell.column] + tolerance, ys[cell.row] + tolerance,
                    xs[cell.column + cell.columnSpan] - tolerance, ys[cell.row + cell.rowSpan] - tolerance};
    }
    std::stable_sort(cells.begin(), cells.end(), [](const RuledCell& a, const RuledCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    return cells;
}

std::vector<int> positionsOf(const std::vector<Ruling>& rulings) {
    std::vector<int> positions;
    for (const auto& ruling : rulings)
        positions.push_back(static_cast<int>(std::lround(ruling.position)));
    return positions;
}

std::optional<RuledTable> tableIn(const cv::Rect& area, const cv::Mat& horizontalMask,
                                  const cv::Mat& verticalMask) {
    auto horizontalSegments = thinSegmentsOf(horizontalMask(area), true);
    auto verticalSegments = thinSegmentsOf(verticalMask(area), false);
    int thickest = 1;
    for (const auto& segment : horizontalSegments)
        thickest = std::max(thickest, segment.height());
    for (const auto& segment : verticalSegments)
        thickest = std::max(thickest, segment.width());
    const int tolerance = thickest / 2 + 3;
    keepGridSegments(horizontalSegments, verticalSegments, tolerance);
    const auto horizontals = rulingsOf(std::move(horizontalSegments), true);
    const auto verticals = rulingsOf(std::move(verticalSegments), false);
    // A box around a single cell is a frame, not a table.
    if (horizontals.size() < 2 || verticals.size() < 2 || horizontals.size() + verticals.size() < 5)
        return std::nullopt;

    auto ys = positionsOf(horizontals);
    auto xs = positionsOf(verticals);
    RuledTable table;
    table.rowCount = static_cast<int>(ys.size()) - 1;
    table.columnCount = static_cast<int>(xs.size()) - 1;
    table.cells = cellsOf(ys, xs, horizontalMask(area), verticalMask(area), tolerance);
    PixelBox bounds{xs.front() - tolerance, ys.front() - tolerance, xs.back() + tolerance,
                    ys.back() + tolerance};
    for (const auto* lines : {&horizontals, &verticals}) {
        for (const auto& ruling : *lines) {
            for (const auto& segment : ruling.segments)
                table.rulings.push_back(segment);
        }
    }
    // Back from the area's coordinates to the page's.
    auto shift = [&](PixelBox& box) {
        box.left += area.x;
        box.right += area.x;
        box.top += area.y;
        box.bottom += area.y;
    };
    shift(bounds);
    table.box = bounds;
    for (auto& cell : table.cells)
        shift(cell.box);
    for (auto& ruling : table.rulings)
        shift(ruling);
    return table;
}

} // namespace

std::vector<RuledTable> detectRuledTables(const GrayPage& page) {
    if (page.width < 8 || page.height < 8) return {};
    cv::Mat gray(page.height, page.width, CV_8UC1, const_cast<uint8_t*>(page.pixels.data()));
    // Ink becomes white on black; the local mean keeps faint or unevenly lit scans readable.
    cv::Mat ink;
    cv::adaptiveThreshold(~gray, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 15, -10);

    cv::Mat horizontalMask, verticalMask;
    const int horizontalLength = minimumRulingLength(page.width);
    const int verticalLength = minimumRulingLength(page.height);
    cv::morphologyEx(ink, horizontalMask, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(horizontalLength, 1)));
    cv::morphologyEx(ink, verticalMask, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, verticalLength)));

    // Each connected web of rulings is one candidate table.
    cv::Mat grid = horizontalMask | verticalMask;
    cv::dilate(grid, grid, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grid, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<RuledTable> tables;
    for (const auto& contour : contours) {
        const cv::Rect area = cv::boundingRect(contour) & cv::Rect(0, 0, page.width, page.height);
        if (area.width < horizontalLength || area.height < verticalLength) continue;
        if (auto table = tableIn(area, horizontalMask, verticalMask)) tables.push_back(std::move(*table));
    }
    std::sort(tables.begin(), tables.end(), [](const RuledTable& a, const RuledTable& b) {
        return a.box.top != b.box.top ? a.box.top < b.box.top : a.box.left < b.box.left;
    });
    return tables;
}

} // namespace quarn::opencv
