#pragma once

#include <string>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Image/NormalizedRect.h"
#include "QuarnAI/Recognition/OCRDocument.h"
#include "QuarnAI/Recognition/OCRLine.h"

// Text, document and people recognition on this machine: Tesseract 5 with its Korean and English data for
// text, our own detector for ruled tables, OpenCV's HOG people detector. Stateless for callers; each
// recognition borrows a Tesseract engine of its own from one shared pool, so calls may run concurrently on
// any threads. Failures of the engines are thrown as QuarnError.
namespace quarn::OCREngine {

// Every line of text in reading order, boxes normalized to the image.
std::vector<OCRLine> recognizeText(const Image& image);

// Lines, paragraphs and ruled tables of a page, with the seconds the whole recognition took. Table cells
// that come out empty are read a second time from a crop of the page (`readEmptyCell`).
OCRDocument recognizeDocument(const Image& image);

// One normalized box per person standing in the picture.
std::vector<NormalizedRect> detectPeople(const Image& image);

// What the document recognition knows of one table while it fills empty cells: per row, each cell's
// text, its content box and the first column it spans.
struct TableCells {
    std::vector<std::vector<std::string>> texts;
    std::vector<std::vector<NormalizedRect>> boxes;
    std::vector<std::vector<int>> columns;
};

// Reads the cell of `row` that starts in `column` from the image: its height is that of the row's filled
// cells, its width that of the column's filled cells. Empty when either band has no filled cell or the
// crop cannot be made.
std::string readEmptyCell(int row, int column, const TableCells& cells, const Image& image);

} // namespace quarn::OCREngine
