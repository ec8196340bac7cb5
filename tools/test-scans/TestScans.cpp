/*
 * Draws synthetic page images with cairo and Pango. A Canvas holds a white bitmap on which text
 * and rulings are placed in pixels; text() reports where the ink landed as fractions of the page,
 * and image() copies the bitmap out as RGBA. table() builds a ruled grid from those two drawing
 * calls, and the page functions at the end compose fixed content at fixed positions, so a change
 * of font size or row height can make neighbouring items collide.
 */
#include "TestScans.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace quarn::TestScans {

// Holds the cairo handles but has no destructor of its own: ~Canvas releases them.
struct Canvas::Surface {
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;
};

Canvas::Canvas(int width, int height, double dpi)
    : width_(width), height_(height), dpi_(dpi), surface_(std::make_unique<Surface>()) {
    surface_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    surface_->context = cairo_create(surface_->surface);
    // A new cairo image surface is zeroed, which is black in RGB24, so the page has to be painted
    // white first.
    cairo_set_source_rgb(surface_->context, 1, 1, 1);
    cairo_paint(surface_->context);
}

Canvas::~Canvas() {
    cairo_destroy(surface_->context);
    cairo_surface_destroy(surface_->surface);
}

NormalizedRect Canvas::text(const std::string& text, double x, double y, double points, bool bold,
                            double grey) {
    cairo_t* context = surface_->context;
    PangoLayout* layout = pango_cairo_create_layout(context);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK KR");
    // An absolute size is in device units, so Pango applies no resolution of its own: 11 points at
    // 200 dpi are 11 * 200 / 72 = 30.6 pixels.
    pango_font_description_set_absolute_size(font, pixels(points) * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(context, grey, grey, grey);
    cairo_move_to(context, x, y);
    pango_cairo_show_layout(context, layout);
    // The ink rectangle is relative to the layout's origin and its offset is rarely zero, hence x
    // and y are added before dividing by the page size.
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    pango_font_description_free(font);
    g_object_unref(layout);
    return {(x + ink.x) / width_, (y + ink.y) / height_, static_cast<double>(ink.width) / width_,
            static_cast<double>(ink.height) / height_};
}

void Canvas::line(double x0, double y0, double x1, double y1, double thickness) {
    cairo_t* context = surface_->context;
    cairo_set_source_rgb(context, 0, 0, 0);
    cairo_set_line_width(context, thickness);
    // Square caps reach half the thickness past each end, so rulings that meet at a corner fill
    // it; with butt caps a notch would remain.
    cairo_set_line_cap(context, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(context, x0, y0);
    cairo_line_to(context, x1, y1);
    cairo_stroke(context);
}

Image Canvas::image() const {
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface_->surface);
    const unsigned char* data = cairo_image_surface_get_data(surface_->surface);
    const int stride = cairo_image_surface_get_stride(surface_->surface);
    Image image{width_, height_, std::vector<uint8_t>(static_cast<size_t>(width_) * height_ * 4)};
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            uint32_t pixel;
            // RGB24 is a 32-bit integer in native byte order with red in bits 16 to 23, so it is
            // loaded whole and shifted, not read byte by byte. The top byte is undefined, hence
            // the constant alpha.
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            uint8_t* target = image.pixel(x, y);
            target[0] = static_cast<uint8_t>(pixel >> 16);
            target[1] = static_cast<uint8_t>(pixel >> 8);
            target[2] = static_cast<uint8_t>(pixel);
            target[3] = 255;
        }
    }
    return image;
}

DrawnTable table(Canvas& canvas, double x, double y, const std::vector<double>& columnWidths,
                 double rowHeight, const std::vector<TableCell>& cells, double points) {
    // Holds the column boundaries, one more than there are columns: x = 150 with widths 560, 200,
    // 280, 314 gives 150, 710, 910, 1190, 1504.
    std::vector<double> xs{x};
    for (double width : columnWidths)
        xs.push_back(xs.back() + width);
    // The highest row index sets the height, so a row without cells is still ruled. With no cells,
    // one horizontal line at y is all that is drawn.
    int rows = 0;
    for (const auto& cell : cells)
        rows = std::max(rows, cell.row + 1);
    const double bottom = y + rows * rowHeight;
    for (int row = 0; row <= rows; ++row)
        canvas.line(xs.front(), y + row * rowHeight, xs.back(), y + row * rowHeight);
    // Vertical rulings row by row, skipping those inside a spanning cell.
    for (int row = 0; row < rows; ++row) {
        for (size_t boundary = 0; boundary < xs.size(); ++boundary) {
            // Both comparisons are strict, so a cell keeps its own edges: column 1 with span 2
            // hides boundary 2 but leaves 1 and 3.
            const bool covered = std::any_of(cells.begin(), cells.end(), [&](const TableCell& cell) {
                return cell.row == row && static_cast<int>(boundary) > cell.column &&
                       static_cast<int>(boundary) < cell.column + cell.columnSpan;
            });
            if (!covered)
                canvas.line(xs[boundary], y + row * rowHeight, xs[boundary], y + (row + 1) * rowHeight);
        }
    }
    // An estimate of the line height, used for centring: 11 points at 200 dpi give about 44
    // pixels, so in an 80-pixel row the text starts about 18 below the ruling.
    const double textHeight = canvas.pixels(points) * 1.45;
    DrawnTable drawn{{xs.front() / canvas.width(), y / canvas.height(),
                      (xs.back() - xs.front()) / canvas.width(), (bottom - y) / canvas.height()},
                     {}};
    for (const auto& cell : cells) {
        // An empty cell still adds a box, which keeps textBoxes index for index with cells.
        drawn.textBoxes.push_back(
            cell.text.empty() ? NormalizedRect{}
                              : canvas.text(cell.text, xs[cell.column] + 12,
                                            y + cell.row * rowHeight + (rowHeight - textHeight) / 2, points));
    }
    return drawn;
}

Image a4TextPage() {
    // A4 is 8.27 × 11.69 inches.
    Canvas canvas(1654, 2339);
    const std::vector<std::string> prose{
        "오늘 오전 회의에서 다음 분기의 매출 목표와 신규 고객 확보 계획을 논의했다.",
        "The quarterly report covers revenue, new customers and the support backlog.",
        "강남점은 지난달보다 방문객이 12% 늘었고, 평균 결제 금액은 18,500원이었다.",
        "Please send the signed contract to the office before Friday, 5 PM.",
        "예약 변경은 방문 하루 전까지 전화 또는 문자로 알려 주시기 바랍니다.",
        "Invoice numbers start with INV and are followed by the year and a counter.",
    };
    double y = 150;
    int index = 0;
    // Lines are about 58 pixels apart and must start above 2139, which makes 35 lines cycling
    // through the six sentences.
    while (y < canvas.height() - 200) {
        canvas.text(prose[index % prose.size()], 150, y, 11);
        y += canvas.pixels(11) * 1.9;
        ++index;
    }
    return canvas.image();
}

Image invoicePage() {
    Canvas canvas(1654, 2339);
    canvas.text("거래명세서", 150, 140, 24, true);
    canvas.text("공급자: 한빛상사  서울특별시 중구 세종대로 110", 150, 300, 11);
    canvas.text("공급받는자: 미래치과의원  사업자번호 123-45-67890", 150, 360, 11);
    canvas.text("작성일: 2026년 3월 14일", 150, 420, 11);
    std::vector<TableCell> cells{{0, 0, 1, "품목"}, {0, 1, 1, "수량"}, {0, 2, 1, "단가"}, {0, 3, 1, "금액"}};
    const std::vector<std::vector<std::string>> items{
        {"복사용지 A4", "10", "1,200", "12,000"}, {"토너 카트리지", "2", "45,000", "90,000"},
        {"볼펜 세트", "5", "3,500", "17,500"},    {"스테이플러", "3", "8,000", "24,000"},
        {"파일 바인더", "12", "2,100", "25,200"}, {"포스트잇 묶음", "6", "4,300", "25,800"},
    };
    for (size_t row = 0; row < items.size(); ++row) {
        for (int column = 0; column < 4; ++column)
            cells.push_back({static_cast<int>(row) + 1, column, 1, items[row][column]});
    }
    // Seven rows of 80 pixels end at 520 + 560 = 1080, above the total at 1150. The total is the
    // sum of the amounts, so the two must change together.
    table(canvas, 150, 520, {560, 200, 280, 314}, 80, cells, 11);
    canvas.text("합계: 194,500원 (부가세 별도)", 150, 1150, 12, true);
    canvas.text("입금 계좌: 국민은행 123456-01-234567 한빛상사", 150, 1230, 11);
    return canvas.image();
}

} // namespace quarn::TestScans
