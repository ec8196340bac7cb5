/*
 * Reads text, tables and people out of an image by chaining detectors and text passes.
 * recognizeDocument finds ruled tables first, erases their rulings and runs one text pass, whose
 * words are then shared out among the table cells by position. Cells left without text get a
 * reading of their own: readEmptyCell cuts out their area and sends it through recognizeText. The
 * functions here keep no state between calls.
 */
#include "QuarnAI/Recognition/OCREngine.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "QuarnAI/Recognition/GrayPage.h"
#include "QuarnAI/Recognition/PeopleDetector.h"
#include "QuarnAI/Recognition/ReadingOrder.h"
#include "QuarnAI/Recognition/RuledTableDetector.h"
#include "QuarnAI/Recognition/TesseractReader.h"

namespace quarn::OCREngine {

namespace {

// Table cells are cut out with a fifth of their size around them and enlarged so that short cells stay
// readable.
constexpr double cellMargin = 0.2;
constexpr int cellMinimumSide = 160;

std::string trimmedCellText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For " ab\n" first is 1 and the last kept position 2, so the length is 2. The second search
    // cannot fail, as a character to keep was found above.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<OCRLine> sortedLines(std::vector<OCRLine> lines) {
    ReadingOrder::sort(lines, [](const OCRLine& line) -> const NormalizedRect& { return line.box; });
    return lines;
}

// The words whose centres lie inside the cell, in Tesseract's order. The box is the one around those words,
// or the cell's own when it holds none.
std::pair<std::string, NormalizedRect>
cellContent(const RuledCell& cell, const std::vector<RecognizedWord>& words, const GrayPage& page) {
    std::vector<const RecognizedWord*> inside;
    std::optional<PixelBox> content;
    for (const auto& word : words) {
        // Going by the centre lets a word that slightly crosses a ruling still belong to a cell.
        // The right and bottom edges are exclusive, so a centre on an edge shared by two cells
        // counts for one of them.
        if (!cell.box.containsCentreOf(word.box)) continue;
        inside.push_back(&word);
        content = content ? content->united(word.box) : word.box;
    }
    const PixelBox box = content.value_or(cell.box);
    return {trimmedCellText(joinedWords(inside)),
            NormalizedRect::ofPixels(box.left, box.top, box.right, box.bottom, page.width, page.height)};
}

// Tables ruled by horizontal lines only come out of the detector with one cell per row. Their columns are
// the groups of words in the header row that wider gaps than word spaces keep apart; each column starts a
// little left of its header, as left-aligned entries start at their heading, and the same cuts hold for
// every row.
RuledTable splitAtHeaderGaps(RuledTable ruled, const std::vector<RecognizedWord>& words) {
    // Only a table with a single column, a first cell in row 0 to serve as header and at least one
    // more row is split; others come back unchanged.
    if (ruled.columnCount != 1 || ruled.rowCount < 2 || ruled.cells.empty() || ruled.cells[0].row != 0)
        return ruled;
    const PixelBox header = ruled.cells[0].box;
    std::vector<PixelBox> inside;
    for (const auto& word : words) {
        if (header.containsCentreOf(word.box) && !word.box.isEmpty()) inside.push_back(word.box);
    }
    if (inside.size() < 2) return ruled;
    std::sort(inside.begin(), inside.end(),
              [](const PixelBox& a, const PixelBox& b) { return a.left < b.left; });
    std::vector<int> heights;
    for (const auto& box : inside)
        heights.push_back(box.height());
    // Takes the median height without sorting fully, so one unusually tall box hardly matters.
    // With an even count it is the upper middle: 10, 12, 30, 40 give 30.
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int lineHeight = std::max(1, heights[heights.size() / 2]);
    std::vector<int> cuts;
    // The furthest right edge so far, not that of the previous word, so a short box lying within a
    // wide one does not open a false gap.
    int reach = inside.front().right;
    for (size_t index = 1; index < inside.size(); ++index) {
        const auto& box = inside[index];
        // A gap must exceed one and a half line heights: at height 20, 30 pixels do not cut and 31
        // do. The cut lies in the middle of the gap, but at most two line heights left of the next
        // word: from 100 to 200 the middle is 150, so the cut falls at 160.
        if (2 * (box.left - reach) > 3 * lineHeight)
            cuts.push_back(std::max((reach + box.left) / 2, box.left - 2 * lineHeight));
        reach = std::max(reach, box.right);
    }
    if (cuts.empty()) return ruled;
    std::vector<RuledCell> cells;
    for (const auto& cell : ruled.cells) {
        int left = cell.box.left;
        for (size_t column = 0; column <= cuts.size(); ++column) {
            const int right = column < cuts.size() ? cuts[column] : cell.box.right;
            // The right edge never falls behind the left. A cell ending at 150 with a cut at 160
            // gets a second column from 160 to 160, which is empty, so each row still has all
            // columns.
            cells.push_back({cell.row,
                             static_cast<int>(column),
                             cell.rowSpan,
                             1,
                             {left, cell.box.top, std::max(left, right), cell.box.bottom}});
            left = std::max(left, right);
        }
    }
    ruled.cells = std::move(cells);
    ruled.columnCount = static_cast<int>(cuts.size()) + 1;
    return ruled;
}

OCRTable tableOf(const RuledTable& ruled, const std::vector<RecognizedWord>& words, const GrayPage& page,
                 const Image& readable) {
    // Three parallel lists per row: the same index in texts, boxes and columns means the same
    // cell.
    TableCells cells;
    cells.texts.resize(ruled.rowCount);
    cells.boxes.resize(ruled.rowCount);
    cells.columns.resize(ruled.rowCount);
    for (const auto& cell : ruled.cells) {
        auto [text, box] = cellContent(cell, words, page);
        cells.texts[cell.row].push_back(std::move(text));
        cells.boxes[cell.row].push_back(box);
        cells.columns[cell.row].push_back(cell.column);
    }
    // Runs only after all cells are filled, because readEmptyCell measures its area from the
    // filled cells of every row. A text found here is stored at once and so helps to place the
    // empty cells that follow.
    for (size_t row = 0; row < cells.texts.size(); ++row) {
        for (size_t index = 0; index < cells.texts[row].size(); ++index) {
            if (!cells.texts[row][index].empty()) continue;
            cells.texts[row][index] =
                readEmptyCell(static_cast<int>(row), cells.columns[row][index], cells, readable);
        }
    }
    // Rows where no cell starts (every cell above spans them) are left out.
    std::erase_if(cells.texts, [](const std::vector<std::string>& row) { return row.empty(); });
    return {std::move(cells.texts), NormalizedRect::ofPixels(ruled.box.left, ruled.box.top, ruled.box.right,
                                                             ruled.box.bottom, page.width, page.height)};
}

} // namespace

std::vector<OCRLine> recognizeText(const Image& image) {
    if (!image.isValid()) return {};
    return sortedLines(readText(GrayPage::of(image)).lines);
}

OCRDocument recognizeDocument(const Image& image) {
    const auto start = std::chrono::steady_clock::now();
    OCRDocument document;
    if (image.isValid()) {
        GrayPage page = GrayPage::of(image);
        // Detection has to come before the erasing below, as it needs the rulings on the page.
        const auto ruledTables = detectRuledTables(page);
        // Rulings read as strokes of letters ("|", "—") and glue cells into one line, so the one text pass
        // reads the page with them erased.
        for (const auto& table : ruledTables) {
            // Erases one pixel more on each side. A ruling at the page's edge gives -1 here, which
            // whiten clips.
            for (const auto& ruling : table.rulings)
                page.whiten({ruling.left - 1, ruling.top - 1, ruling.right + 1, ruling.bottom + 1});
        }
        auto pass = readText(page);
        document.lines = sortedLines(std::move(pass.lines));
        document.paragraphs = std::move(pass.paragraphs);
        if (!ruledTables.empty()) {
            // Made from the page after erasing, so the cut-out cells show no rulings either.
            // Without tables the copy is not made.
            const Image readable = page.toImage();
            for (const auto& table : ruledTables)
                document.tables.push_back(
                    tableOf(splitAtHeaderGaps(table, pass.words), pass.words, page, readable));
        }
    }
    document.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return document;
}

std::vector<NormalizedRect> detectPeople(const Image& image) {
    return confidentPeople(personCandidates(image));
}

// Looks where the cell's row and column cross: the row band spans the boxes of filled cells in the
// row, the column band those of filled cells in the column. Lists of unequal length are read only
// as far as they all reach, and a row outside the table gives an empty text.
std::string readEmptyCell(int row, int column, const TableCells& cells, const Image& image) {
    if (row < 0 || static_cast<size_t>(row) >= cells.texts.size()) return {};
    std::optional<NormalizedRect> rowBand;
    std::optional<NormalizedRect> columnBand;
    auto widen = [](std::optional<NormalizedRect>& band, const NormalizedRect& box) {
        band = band ? band->united(box) : box;
    };
    for (size_t index = 0; index < cells.texts[row].size() && index < cells.boxes[row].size(); ++index) {
        if (!cells.texts[row][index].empty()) widen(rowBand, cells.boxes[row][index]);
    }
    for (size_t other = 0; other < cells.texts.size(); ++other) {
        const size_t count =
            std::min({cells.texts[other].size(), cells.boxes[other].size(), cells.columns[other].size()});
        for (size_t index = 0; index < count; ++index) {
            if (cells.columns[other][index] == column && !cells.texts[other][index].empty())
                widen(columnBand, cells.boxes[other][index]);
        }
    }
    // Without a filled cell in both directions the place is unknown, so nothing is read.
    if (!rowBand || !columnBand) return {};
    // A column band from x 0.6 with width 0.2 and a row band from y 0.3 with height 0.05 give the
    // area 0.6, 0.3, 0.2, 0.05.
    const NormalizedRect area{columnBand->x, rowBand->y, columnBand->width, rowBand->height};
    auto part = crop(image, area, cellMargin, 0, cellMinimumSide);
    if (!part) return {};
    std::string text;
    // Several lines in one cell become a single text with spaces between them.
    for (const auto& line : recognizeText(*part)) {
        if (!text.empty()) text += ' ';
        text += line.text;
    }
    return text;
}

} // namespace quarn::OCREngine
