#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Image/NormalizedRect.h"

namespace quarn::TestScans {

// A white page to draw text and rulings on, sized in pixels at a given resolution; the fonts are Noto Sans
// CJK KR. Positions are in pixels from the top-left corner.
class Canvas {
  public:
    Canvas(int width, int height, double dpi = 200);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Pixels of a length in points at this resolution.
    double pixels(double points) const { return points * dpi_ / 72; }

    // Draws one line of text with its top-left corner at (x, y); returns the box of its ink, normalized.
    NormalizedRect text(const std::string& text, double x, double y, double points, bool bold = false,
                        double grey = 0);
    // A straight black line `thickness` pixels wide.
    void line(double x0, double y0, double x1, double y1, double thickness = 2);

    Image image() const;

  private:
    struct Surface;
    int width_;
    int height_;
    double dpi_;
    std::unique_ptr<Surface> surface_;
};

// One cell of a drawn table.
struct TableCell {
    int row = 0;
    int column = 0;
    int columnSpan = 1;
    std::string text;
};

struct DrawnTable {
    NormalizedRect box;
    // The ink box of each cell's text, in the order the cells were given (empty for an empty text).
    std::vector<NormalizedRect> textBoxes;
};

// Draws a ruled table at (x, y) with the given column widths and row height: every cell boxed, spans
// without the rulings they cover, each text 12 pixels in from its cell's left edge and centred
// vertically. Boxes are normalized.
DrawnTable table(Canvas& canvas, double x, double y, const std::vector<double>& columnWidths,
                 double rowHeight, const std::vector<TableCell>& cells, double points);

// An A4 page at 200 dpi full of Korean and English prose lines.
Image a4TextPage();
// A one-page invoice at 200 dpi: heading, addresses, a ruled table of items with amounts, the total.
Image invoicePage();

} // namespace quarn::TestScans
