/*
 * Draws pages with known text and rulings, then checks what table detection and document
 * recognition make of them. The detector tests look at grid geometry alone, while the recognition
 * tests run the whole path from image to lines, paragraphs and tables. One test rebuilds the
 * intermediate cell data by hand to exercise the second reading of an empty cell. The last test
 * needs no image and covers the JSON form of a document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Recognition/GrayPage.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Recognition/RuledTableDetector.h"
#include "TestScans.h"

using namespace quarn;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Removes only the ordinary space character; tabs and line breaks would remain and still make a
// comparison fail.
std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Four columns, five rows: a header and four items; the unit price of the third item is left empty.
const Rows itemRows{
    {"품목", "수량", "단가", "금액"},    {"복사용지", "10", "1,200", "12,000"},
    {"Toner", "2", "45,000", "90,000"},  {"볼펜", "5", "", "17,500"},
    {"Stapler", "3", "8,000", "24,000"},
};

// Keeps the drawn table's geometry with the image, so tests can compare detected boxes with where
// things were really placed.
struct TablePage {
    Image image;
    TestScans::DrawnTable table;
};

// Cells are added row by row, empty ones included, each spanning one column. A later test walks
// the drawn text boxes in that same order, so the order here must not change.
TablePage drawnTablePage(const Rows& rows) {
    TestScans::Canvas canvas(1654, 1400);
    TablePage page;
    canvas.text("거래 내역", 150, 80, 18, true);
    canvas.text("Items delivered in March", 150, 200, 12);
    std::vector<TestScans::TableCell> cells;
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t column = 0; column < rows[row].size(); ++column)
            cells.push_back({static_cast<int>(row), static_cast<int>(column), 1, rows[row][column]});
    }
    // The widths add up to 1260, putting the table between x 150 and 1410. Five rows of 90 end at
    // y 780, which leaves the closing sentence at 850 clear of the frame.
    page.table = TestScans::table(canvas, 150, 330, {420, 220, 300, 320}, 90, cells, 12);
    canvas.text("모든 금액은 부가세 별도입니다.", 150, 850, 12);
    page.image = canvas.image();
    return page;
}

// The first heading spans two columns, so the three by three grid holds eight cells, not nine.
TEST(RuledTables, GridCellsAndSpans) {
    TestScans::Canvas canvas(1200, 800);
    const std::vector<TestScans::TableCell> cells{
        {0, 0, 2, "기간"}, {0, 2, 1, "합계"}, {1, 0, 1, "3월"}, {1, 1, 1, "4월"},
        {1, 2, 1, "7"},    {2, 0, 1, "1"},    {2, 1, 1, "2"},   {2, 2, 1, "3"},
    };
    // Three columns of 300 and three rows of 80 put the frame from 100 to 1000 across and 100 to
    // 340 down. The loose strokes drawn next start at y 450 or lower, so they touch no ruling.
    const auto box = TestScans::table(canvas, 100, 100, {300, 300, 300}, 80, cells, 12).box;
    // A stray stroke and an underline near the table are not rulings.
    canvas.line(200, 500, 700, 500);
    canvas.line(900, 450, 900, 600);
    auto tables = detectRuledTables(GrayPage::of(canvas.image()));
    ASSERT_EQ(tables.size(), 1u);
    const auto& table = tables[0];
    EXPECT_EQ(table.rowCount, 3);
    EXPECT_EQ(table.columnCount, 3);
    struct Expected {
        int row, column, columnSpan;
    };
    // Cells are expected row by row, left to right. Column 1 of row 0 has no entry because the
    // spanning cell covers it.
    const std::vector<Expected> expected{{0, 0, 2}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1},
                                         {1, 2, 1}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}};
    ASSERT_EQ(table.cells.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(table.cells[index].row, expected[index].row);
        EXPECT_EQ(table.cells[index].column, expected[index].column);
        EXPECT_EQ(table.cells[index].columnSpan, expected[index].columnSpan);
        EXPECT_EQ(table.cells[index].rowSpan, 1);
    }
    EXPECT_NEAR(table.box.left, 100, 6);
    EXPECT_NEAR(table.box.right, 1000, 6);
    // The detector reports pixels while the drawn box is in page fractions, hence the division by
    // the page height of 800. The top at 100 becomes 0.125, and the 0.01 tolerance amounts to 8
    // pixels.
    EXPECT_NEAR(table.box.top / 800.0, box.y, 0.01);
    EXPECT_NEAR(table.box.bottom / 800.0, box.maxY(), 0.01);
}

// Two parallel lines with nothing joining them do not make a table. The three pixel square checks
// that a page too small to hold a ruling gives an empty result.
TEST(RuledTables, PagesWithoutRulings) {
    TestScans::Canvas canvas(800, 600);
    canvas.text("표가 없는 문서", 50, 50, 14);
    canvas.line(50, 200, 700, 200);
    canvas.line(50, 260, 700, 260);
    EXPECT_TRUE(detectRuledTables(GrayPage::of(canvas.image())).empty());
    EXPECT_TRUE(detectRuledTables(GrayPage::of(*Image::filled(3, 3))).empty());
}

TEST(DocumentRecognition, RuledTableWithAnEmptyCell) {
    const auto page = drawnTablePage(itemRows);
    const auto document = OCREngine::recognizeDocument(page.image);
    ASSERT_EQ(document.tables.size(), 1u);
    const auto& table = document.tables[0];
    // Amounts and English exactly; Korean without its spaces, which the recogniser places by its own taste.
    ASSERT_EQ(table.rows.size(), itemRows.size());
    for (size_t row = 0; row < itemRows.size(); ++row) {
        ASSERT_EQ(table.rows[row].size(), itemRows[row].size()) << row;
        for (size_t column = 0; column < itemRows[row].size(); ++column)
            EXPECT_EQ(withoutSpaces(table.rows[row][column]), withoutSpaces(itemRows[row][column]));
    }
    // The loop above ignores spaces, so these two checks pin the exact text: no space inside the
    // amount, and nothing invented for the cell left blank.
    EXPECT_EQ(table.rows[1][2], "1,200");
    EXPECT_EQ(table.rows[3][2], "");
    // Boxes are page fractions, so 0.02 allows about 33 pixels across and 28 down on this page.
    EXPECT_NEAR(table.box.x, page.table.box.x, 0.02);
    EXPECT_NEAR(table.box.y, page.table.box.y, 0.02);
    EXPECT_NEAR(table.box.width, page.table.box.width, 0.02);
    EXPECT_NEAR(table.box.height, page.table.box.height, 0.02);

    EXPECT_FALSE(document.lines.empty());
    // The heading is drawn at the top of the page, so it must also come first in the lines.
    EXPECT_NE(document.lines.front().text.find("거래"), std::string::npos);
    EXPECT_FALSE(document.paragraphs.empty());
    for (const auto& paragraph : document.paragraphs)
        EXPECT_FALSE(paragraph.empty());
    EXPECT_GT(document.seconds, 0);
    // Rebuilds the expected text with a line break between lines and none at either end.
    std::string joined;
    for (const auto& line : document.lines)
        joined += (joined.empty() ? "" : "\n") + line.text;
    EXPECT_EQ(document.text(), joined);
    // No ruling was read as a letter.
    EXPECT_EQ(document.text().find('|'), std::string::npos) << document.text();
}

TEST(DocumentRecognition, EmptyCellIsReadAgainFromTheCrossingOfItsBands) {
    // Every cell is drawn, but the recogniser's first pass is taken to have missed the unit price of row 3.
    Rows full = itemRows;
    // The amount is drawn on the page but blanked in the texts below, so a correct answer can only
    // come from reading the image again.
    full[3][2] = "3,500";
    const auto page = drawnTablePage(full);
    // As the document recognition does: the rulings erased, the boxes those of the cells' texts.
    GrayPage gray = GrayPage::of(page.image);
    auto tables = detectRuledTables(gray);
    ASSERT_EQ(tables.size(), 1u);
    // Each ruling is whitened with one extra pixel on every side, so its edges do not stay behind
    // as marks in the crop.
    for (const auto& ruling : tables[0].rulings)
        gray.whiten({ruling.left - 1, ruling.top - 1, ruling.right + 1, ruling.bottom + 1});
    const Image readable = gray.toImage();
    OCREngine::TableCells cells;
    cells.texts = full;
    cells.texts[3][2] = "";
    cells.boxes.resize(full.size());
    cells.columns.resize(full.size());
    // Runs through the drawn boxes in the row by row order used for drawing; the cell at row 3,
    // column 2 has index 3 * 4 + 2 = 14.
    size_t drawnIndex = 0;
    for (size_t row = 0; row < full.size(); ++row) {
        for (size_t column = 0; column < full[row].size(); ++column) {
            cells.boxes[row].push_back(page.table.textBoxes[drawnIndex++]);
            // No cell spans columns here, so its position in the row is also its grid column.
            cells.columns[row].push_back(static_cast<int>(column));
        }
    }
    EXPECT_EQ(OCREngine::readEmptyCell(3, 2, cells, readable), "3,500");

    // No filled cell in the row, or none in the column: nothing to crop.
    auto emptyRow = cells;
    // With row 3 blank there is no filled neighbour left to give the vertical band.
    for (auto& text : emptyRow.texts[3])
        text.clear();
    EXPECT_EQ(OCREngine::readEmptyCell(3, 2, emptyRow, readable), "");
    auto emptyColumn = cells;
    // Clearing the column includes its heading, so nothing is left to give the horizontal band.
    for (auto& row : emptyColumn.texts)
        row[2].clear();
    EXPECT_EQ(OCREngine::readEmptyCell(3, 2, emptyColumn, readable), "");
    // Row 9 and column 7 lie outside the five by four table and must give an empty string, not an
    // out of range access.
    EXPECT_EQ(OCREngine::readEmptyCell(9, 2, cells, readable), "");
    EXPECT_EQ(OCREngine::readEmptyCell(3, 7, cells, readable), "");
}

TEST(DocumentRecognition, TableRuledByHorizontalLinesOnlyIsSplitAtTheHeaderGaps) {
    // A frame with rows ruled across and no column rulings; the item of row 1 runs long, past the middle of
    // the gap between the first two headings. The last row leaves its middle columns empty.
    TestScans::Canvas canvas(1654, 1200);
    const Rows rows{{"품목", "수량", "단가", "금액"},
                    {"MacBook Pro 14 (M5 Pro, 48GB)", "3", "3,890,000", "11,670,000"},
                    {"Studio Display", "3", "2,090,000", "6,270,000"},
                    {"합계", "", "", "6,270,000"}};
    // Left edge of the text in each column, shared by headings and items; no ruling marks these
    // columns.
    const std::vector<double> starts{170, 840, 1000, 1260};
    const double top = 200, rowHeight = 80;
    // One more line than there are rows, so the last row is closed too: four rows of 80 from y 200
    // give lines at 200, 280, 360, 440 and 520.
    for (size_t row = 0; row <= rows.size(); ++row)
        canvas.line(150, top + row * rowHeight, 1500, top + row * rowHeight);
    canvas.line(150, top, 150, top + rows.size() * rowHeight);
    canvas.line(1500, top, 1500, top + rows.size() * rowHeight);
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t column = 0; column < rows[row].size(); ++column) {
            if (!rows[row][column].empty())
                canvas.text(rows[row][column], starts[column], top + row * rowHeight + 22, 12, row == 0);
        }
    }
    const auto document = OCREngine::recognizeDocument(canvas.image());
    ASSERT_EQ(document.tables.size(), 1u);
    const auto& table = document.tables[0];
    ASSERT_EQ(table.rows.size(), rows.size());
    for (size_t row = 0; row < rows.size(); ++row) {
        ASSERT_EQ(table.rows[row].size(), rows[row].size()) << row;
        for (size_t column = 0; column < rows[row].size(); ++column) {
            if (row == 3 && (column == 1 || column == 2)) continue; // read again from a crop of nothing
            EXPECT_EQ(withoutSpaces(table.rows[row][column]), withoutSpaces(rows[row][column]))
                << row << ", " << column;
        }
    }
}

// A white page and an image without pixels both have to yield an empty document, not an error.
TEST(DocumentRecognition, BlankPage) {
    const auto document = OCREngine::recognizeDocument(*Image::filled(1000, 1400));
    EXPECT_TRUE(document.lines.empty());
    EXPECT_TRUE(document.paragraphs.empty());
    EXPECT_TRUE(document.tables.empty());
    EXPECT_EQ(document.text(), "");
    EXPECT_GE(document.seconds, 0);
    EXPECT_TRUE(OCREngine::recognizeDocument(Image{}).lines.empty());
}

TEST(OCRDocument, JSONRoundTrip) {
    // Includes awkward values on purpose: a paragraph of spaces only and a table row shorter than
    // the others. Both must come back unchanged, neither trimmed nor padded.
    const OCRDocument document{
        {{"거래명세서", {0.1, 0.05, 0.3, 0.02}, 0.96f}, {"합계 1,200", {0.1, 0.5, 0.2, 0.01}, 0.5f}},
        {"거래명세서", "  "},
        {{{{"품목", "금액"}, {"A4", "1,200"}, {""}}, {0.1, 0.2, 0.8, 0.3}}},
        1.25,
    };
    const auto json = nlohmann::json(document);
    // The box is written as two pairs, position then size: x 0.1 and y 0.2, then width 0.8 and
    // height 0.3.
    EXPECT_EQ(json.at("tables")[0],
              nlohmann::json::parse(
                  R"({"rows":[["품목","금액"],["A4","1,200"],[""]],"box":[[0.1,0.2],[0.8,0.3]]})"));
    const auto text = json.dump();
    const auto back = nlohmann::json::parse(text).get<OCRDocument>();
    EXPECT_EQ(back, document);
    EXPECT_EQ(std::hash<OCRDocument>{}(back), std::hash<OCRDocument>{}(document));
    // The text is built from the lines; the blank paragraph leaves no trace in it.
    EXPECT_EQ(back.text(), "거래명세서\n합계 1,200");
    for (const char* key : {"lines", "paragraphs", "tables", "seconds"}) {
        SCOPED_TRACE(key);
        // Each round starts from a full copy, so exactly one key is absent and each is shown to be
        // required by itself.
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<OCRDocument>(), nlohmann::json::exception);
    }
    auto tableWithoutBox = json;
    tableWithoutBox["tables"][0].erase("box");
    EXPECT_THROW(tableWithoutBox.get<OCRDocument>(), nlohmann::json::exception);
    EXPECT_EQ(OCRDocument{}.text(), "");
}

} // namespace
