/*
 * Lays out headings, text, tables, pictures, signatures and bar charts from top to bottom on PDF
 * pages, with cairo streaming the file's bytes into `data_`. The methods share `y`, the top of the
 * free space on the open page: a block draws there, moves `y` below itself and starts a new page
 * when it would pass `bottomLimit`. Height methods measure without drawing, so that a block can be
 * kept together. The constructor opens the first page and writes the title; finish must run before
 * the bytes form a complete file.
 */
#include "VelCore/Drawing/PDFWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <cairo-pdf.h>
#include <cairo.h>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Drawing/CairoImage.h"
#include "VelCore/Drawing/TextLayout.h"

namespace vel {
namespace {

constexpr double bodySize = 10.5;
constexpr double ink = 0.08;
// Table rows are not split across pages, so the text height of a cell is capped; lines beyond the
// cap are not drawn.
constexpr double maxCellHeight = 400;
constexpr double barRed = 0.18, barGreen = 0.45, barBlue = 0.75;
constexpr const char* missingSignatureText = "서명 없음";

// `closure` is the writer's `data_`. cairo calls this repeatedly while it produces output, and the
// pieces are appended in order.
cairo_status_t appendPDFBytes(void* closure, const unsigned char* bytes, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
    return CAIRO_STATUS_SUCCESS;
}

double headingSize(int level) {
    if (level == 0) return 20;
    return level == 1 ? 14 : 12;
}

void setGray(cairo_t* context, double gray) {
    cairo_set_source_rgb(context, gray, gray, gray);
}

} // namespace

PDFWriter::PDFWriter(const std::string& title, const std::vector<TextPart>& heading, std::string footer)
    : footer(std::move(footer)) {
    // Without a Hangul font every Korean line would be a row of empty boxes.
    Fonts::requireHangul();
    // cairo keeps the address of `data_` and writes to it until the surface is finished, so the
    // writer must stay at one place in memory.
    surface_ = cairo_pdf_surface_create_for_stream(appendPDFBytes, &data_, pageSize.width, pageSize.height);
    context_ = cairo_create(surface_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS ||
        cairo_status(context_) != CAIRO_STATUS_SUCCESS) {
        // A throwing constructor gets no destructor call, so both objects are released by hand.
        // They are never null, even in an error state.
        cairo_destroy(context_);
        cairo_surface_destroy(surface_);
        throw quarn::QuarnError("PDF를 만들 수 없다");
    }
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE,
                                   quarn::Unicode::repairUTF8(title).c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Dravik");
    newPage();
    // The page must be open first, because the heading is placed at `y`. `this->` is needed as the
    // parameter hides the method of the same name.
    this->heading(heading.empty() ? std::vector<TextPart>{{title, std::nullopt}} : heading, 0);
}

PDFWriter::~PDFWriter() {
    cairo_destroy(context_);
    // Destroying an unfinished surface can still send bytes to the callback. That works because
    // `data_` is destroyed only after this body.
    cairo_surface_destroy(surface_);
}

FontChoice PDFWriter::font(bool bold, const std::optional<std::string>& language) {
    const FontWeight weight = bold ? FontWeight::bold : FontWeight::regular;
    if (!language || *language == "ko") return {Fonts::korean, weight};
    // Plain "zh" (as the catalog names Chinese) and the regional tags: traditional for Taiwan, Hong Kong and
    // Macau, else simplified. Codes are compared exactly.
    for (const char* code : {"zh-Hant", "zh-TW", "zh-HK", "zh-MO"})
        if (*language == code) return {Fonts::traditionalChinese, weight};
    for (const char* code : {"zh", "zh-Hans", "zh-CN", "zh-SG"})
        if (*language == code) return {Fonts::simplifiedChinese, weight};
    if (*language == "ja") return {Fonts::japanese, weight};
    return {Fonts::latin, weight};
}

StyledText PDFWriter::styled(const std::string& text, bool bold, double size, double gray) const {
    return {{{.text = text, .font = font(bold, std::nullopt), .size = size, .gray = gray}}};
}

StyledText PDFWriter::line(const std::string& text, bool bold, double size, double gray) {
    return {{{.text = text, .font = font(bold, std::nullopt), .size = size, .gray = gray}}};
}

// The footer is read when the page closes, not when it opens. It is placed with drawLine, which
// ignores `y` and never breaks a page, so closing a page cannot start another one.
void PDFWriter::closePage() {
    drawLine(line(footer, false, 8, 0.5), margin, pageSize.height - 24);
    cairo_show_page(context_);
}

void PDFWriter::newPage() {
    // A finished surface accepts no more pages.
    if (finished_) return;
    if (pageOpen) closePage();
    pageOpen = true;
    y = margin;
}

// Draws text at `y` and continues on new pages as needed: with ten lines and room for four, four
// are drawn, a page is started and the other six follow at its top. `after` is added even for an
// empty text. A width that is not finite falls back to the full text width.
void PDFWriter::draw(const StyledText& text, double x, double width, double after) {
    if (!text.empty()) {
        TextLayout layout(context_, text, std::isfinite(width) ? std::max(width, 1.0) : textWidth);
        size_t next = 0;
        while (next < layout.lineCount()) {
            // `y` may already be past the limit because of spacing added after the last block, so
            // the room is held at 0 or more.
            const double room = std::max(bottomLimit - y, 0.0);
            size_t count = layout.linesFitting(next, room);
            if (count == 0) {
                // Not even one line fits on an empty page: the rest is dropped so the writer never loops.
                if (y <= margin) break;
                // Nothing was drawn yet, so the same line is tried again with the room of the
                // fresh page.
                newPage();
                continue;
            }
            layout.draw(next, count, x, y);
            y += layout.height(next, count);
            next += count;
            if (next < layout.lineCount()) newPage();
        }
    }
    y += after;
}

// Places text at a given baseline without reading or moving `y`, which suits footers and chart
// labels.
void PDFWriter::drawLine(const StyledText& text, double x, double baseline) {
    if (text.empty()) return;
    TextLayout(context_, text, 0).drawLine(x, baseline);
}

// Lays the text out as draw would, but puts nothing on the page and leaves `y` alone.
double PDFWriter::measure(const StyledText& text, double width) {
    if (text.empty()) return 0;
    return TextLayout(context_, text, width).height();
}

void PDFWriter::heading(const std::vector<TextPart>& parts, int level) {
    const double size = headingSize(level);
    // Asks for more than the heading's own line, 30.8 points at size 14, so that a heading is not
    // left alone at the foot of a page.
    if (y + 2.2 * size > bottomLimit) newPage();
    if (level >= 1) y += 6;
    StyledText text;
    for (const auto& part : parts) {
        text.runs.push_back({.text = part.text,
                             .font = font(true, part.language),
                             .size = size,
                             .gray = ink,
                             .language = part.language});
    }
    draw(text, margin, textWidth, level == 0 ? 12 : 6);
    if (level != 0) return;
    setGray(context_, 0.7);
    cairo_set_line_width(context_, 0.8);
    // draw has just added 12 points below the title, so the rule at `y` − 4 lies 8 points under
    // the text.
    cairo_move_to(context_, margin, y - 4);
    cairo_line_to(context_, rightEdge, y - 4);
    cairo_stroke(context_);
    y += 8;
}

void PDFWriter::heading(const std::string& text, int level) {
    heading(std::vector<TextPart>{{text, std::nullopt}}, level);
}

void PDFWriter::paragraph(const std::string& text) {
    if (!text.empty()) draw(styled(text, false, bodySize, ink), margin, textWidth, 8);
}

void PDFWriter::note(const std::string& text) {
    if (!text.empty()) draw(styled(text, false, 8.5, 0.45), margin, textWidth, 8);
}

void PDFWriter::paragraph(const std::string& body, const std::optional<std::string>& lead, double size,
                          double gray, const std::optional<std::string>& language) {
    StyledText text;
    if (lead && !lead->empty()) {
        // The lead stands in bold on a line of its own. The line break is left out when there is
        // no body, as it would add an empty line.
        text.runs.push_back({.text = body.empty() ? *lead : *lead + "\n",
                             .font = font(true, language),
                             .size = size,
                             .gray = gray,
                             .language = language});
    }
    text.runs.push_back(
        {.text = body, .font = font(false, language), .size = size, .gray = gray, .language = language});
    if (!text.empty()) draw(text, margin, textWidth, 8);
}

void PDFWriter::bullets(const std::vector<std::string>& items) {
    for (const auto& item : items)
        draw(styled("\u2022  " + item, false, bodySize, ink), margin, textWidth, 3);
    y += 5;
}

// Shared by keyValues and keyValuesHeight, so the measured line is the one that gets drawn.
StyledText PDFWriter::keyValueLine(const std::string& key, const std::string& value) const {
    return {{{.text = key + "  ", .font = font(true, std::nullopt), .size = bodySize, .gray = ink},
             {.text = value, .font = font(false, std::nullopt), .size = bodySize, .gray = ink}}};
}

void PDFWriter::keyValues(const std::vector<KeyValue>& pairs) {
    for (const auto& [key, value] : pairs)
        draw(keyValueLine(key, value), margin, textWidth, 3);
    y += 5;
}

// Weights, when given, decide the number of columns whatever the header count is: 1, 2, 1 gives a
// quarter, a half and a quarter of the text width. Without weights the headers share the width
// evenly, and no headers at all give one full-width column.
std::vector<double> PDFWriter::columnWidths(size_t headerCount,
                                            const std::optional<std::vector<double>>& widths) {
    if (widths && !widths->empty()) {
        double sum = 0;
        bool usable = true;
        for (double weight : *widths) {
            usable = usable && std::isfinite(weight) && weight >= 0;
            sum += weight;
        }
        // Negative or non-finite weights, a sum of 0 and a sum that overflows cannot be divided by
        // or shared out.
        if (usable && std::isfinite(sum) && sum > 0) {
            std::vector<double> result;
            for (double weight : *widths)
                result.push_back(weight / sum * textWidth);
            return result;
        }
        // Weights that cannot be shared out give even columns, one per weight.
        headerCount = widths->size();
    }
    const size_t count = std::max<size_t>(headerCount, 1);
    return std::vector<double>(count, textWidth / static_cast<double>(count));
}

void PDFWriter::table(const std::vector<std::string>& headers,
                      const std::vector<std::vector<std::string>>& rows,
                      const std::optional<std::vector<double>>& widths, double size,
                      const std::vector<std::optional<std::string>>& languages) {
    const std::vector<double> columns = columnWidths(headers.size(), widths);
    // Lays out all cells before drawing any, because the row height is that of the tallest cell
    // and the page break has to be decided for the row as a whole.
    auto drawRow = [&](const std::vector<std::string>& cells, bool header) {
        std::vector<std::unique_ptr<TextLayout>> layouts;
        double tallest = 0;
        // Cells beyond the last column are ignored; a short row leaves its remaining columns
        // blank.
        for (size_t index = 0; index < cells.size() && index < columns.size(); ++index) {
            const auto language = !header && index < languages.size() ? languages[index] : std::nullopt;
            const StyledText cell{{{.text = cells[index], .font = font(header, language), .size = size, .gray = ink}}};
            // 4 points of padding on each side make the text 8 narrower than the column; a very
            // narrow column still gets a width of 1.
            layouts.push_back(std::make_unique<TextLayout>(context_, cell, std::max(columns[index] - 8, 1.0)));
            const auto& layout = *layouts.back();
            tallest = std::max(tallest, std::min(layout.height(), maxCellHeight));
        }
        const double rowHeight = tallest + 8;
        if (y + rowHeight > bottomLimit) newPage();
        if (header) {
            // The shade is painted before the text, which it would otherwise cover.
            setGray(context_, 0.93);
            cairo_rectangle(context_, margin, y, textWidth, rowHeight);
            cairo_fill(context_);
        }
        double left = margin;
        for (size_t index = 0; index < layouts.size(); ++index) {
            const auto& layout = *layouts[index];
            // The limit is the height of the tallest cell plus 2, so cells under the cap show all
            // their lines and a capped cell is cut after the last line that fits.
            layout.draw(0, layout.linesFitting(0, rowHeight - 6), left + 4, y + 2);
            left += columns[index];
        }
        setGray(context_, 0.82);
        cairo_set_line_width(context_, 0.5);
        cairo_move_to(context_, margin, y + rowHeight);
        cairo_line_to(context_, rightEdge, y + rowHeight);
        cairo_stroke(context_);
        y += rowHeight;
    };
    // The shaded header row is drawn even without headers: documents keep one table look.
    drawRow(headers, true);
    for (const auto& row : rows)
        drawRow(row, false);
    y += 10;
}

// The largest size with the picture's proportions that fits the box. 800 × 400 in 400 × 220 gives
// min(0.5, 0.55) = 0.5, so 400 × 200. Small pictures are enlarged by the same rule.
std::optional<PDFWriter::ImageBox> PDFWriter::fitted(const quarn::Image& picture, double maxWidth,
                                                     double maxHeight) {
    if (!picture.isValid() || picture.width <= 0 || picture.height <= 0) return std::nullopt;
    // Written as a negated comparison so that NaN is turned away too.
    if (!(maxWidth > 0) || !(maxHeight > 0)) return std::nullopt;
    const double scale = std::min(maxWidth / picture.width, maxHeight / picture.height);
    if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
    return ImageBox{scale * picture.width, scale * picture.height};
}

void PDFWriter::drawPicture(const quarn::Image& picture, double x, double top, double width, double height) {
    cairo_surface_t* surface = makeCairoSurface(picture);
    if (!surface) return;
    cairo_save(context_);
    // Moves the origin to the target corner and then scales, so that the source and the rectangle
    // below can be given in picture pixels. The restore undoes both for later drawing.
    cairo_translate(context_, x, top);
    cairo_scale(context_, width / picture.width, height / picture.height);
    cairo_set_source_surface(context_, surface, 0, 0);
    // The filter belongs to the current source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(context_), CAIRO_FILTER_GOOD);
    cairo_rectangle(context_, 0, 0, picture.width, picture.height);
    cairo_fill(context_);
    cairo_restore(context_);
    // makeCairoSurface hands over ownership; cairo holds its own reference for as long as it needs
    // the surface.
    cairo_surface_destroy(surface);
}

void PDFWriter::image(const quarn::Image& picture, double maxHeight) {
    const auto box = fitted(picture, textWidth, maxHeight);
    if (!box) return;
    if (y + box->height + 8 > bottomLimit) newPage();
    drawPicture(picture, margin, y, box->width, box->height);
    y += box->height + 10;
}

void PDFWriter::explanationDrawing(const quarn::Image& picture) {
    const auto box = fitted(picture, textWidth, 220);
    // The heading and the picture are reserved together, with the same 8 points that image adds in
    // its own test. Otherwise image could start a new page and leave the heading behind. The
    // height limit of 220 must match the one passed to image below.
    const double needed = headingHeight("설명 그림", 2) + (box ? box->height + 8 : 0);
    if (y + needed > bottomLimit) newPage();
    heading("설명 그림", 2);
    // Draws nothing for an unusable picture, in which case the heading stands alone.
    image(picture, 220);
}

StyledText PDFWriter::signatureCaption(const std::string& caption) const {
    return styled(caption, true, bodySize, ink);
}

StyledText PDFWriter::missingSignature() const {
    return styled(missingSignatureText, false, bodySize, 0.5);
}

namespace {

struct SignatureColumns {
    double width = 0;
    double step = 0;
};

// Shares the text width among the boxes with gaps of 24 points: three boxes get (textWidth − 48) /
// 3 each. `step` is the distance from one left edge to the next.
SignatureColumns signatureColumns(size_t count) {
    const double n = static_cast<double>(std::max<size_t>(count, 1));
    // Very many boxes would leave no width at all; each keeps at least a sliver.
    const double width = std::max((PDFWriter::textWidth - 24 * (n - 1)) / n, 1.0);
    return {width, width + 24};
}

} // namespace

// Adds up what signatures draws in a column: caption, 4 points, picture or replacement text, 10
// points. A change to the spacing there has to be made here as well.
double PDFWriter::signaturesHeight(const std::vector<SignatureItem>& items, double maxHeight) {
    const auto columns = signatureColumns(items.size());
    double tallest = 0;
    for (const auto& item : items) {
        double height = measure(signatureCaption(item.caption), columns.width) + 4;
        const auto box = item.image ? fitted(*item.image, columns.width, maxHeight) : std::nullopt;
        height += box ? box->height : measure(missingSignature(), columns.width);
        tallest = std::max(tallest, height + 10);
    }
    return tallest;
}

void PDFWriter::signatures(const std::vector<SignatureItem>& items, double maxHeight) {
    const auto columns = signatureColumns(items.size());
    // Breaks before the row, not within it: each column starts again at the same `top`, which
    // would be wrong if an earlier column had moved to a new page.
    if (y + signaturesHeight(items, maxHeight) > bottomLimit) newPage();
    const double top = y;
    double bottom = top;
    for (size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        const double x = margin + static_cast<double>(index) * columns.step;
        y = top;
        draw(signatureCaption(item.caption), x, columns.width, 4);
        const auto box = item.image ? fitted(*item.image, columns.width, maxHeight) : std::nullopt;
        if (box) {
            drawPicture(*item.image, x, y, box->width, box->height);
            y += box->height + 10;
        } else {
            draw(missingSignature(), x, columns.width, 10);
        }
        // Columns differ in height, so the next block starts below the tallest. Without items `y`
        // stays where it was.
        bottom = std::max(bottom, y);
    }
    y = bottom;
}

void PDFWriter::barChart(const std::string& title, const std::vector<std::string>& labels,
                         const std::vector<double>& values, bool emphasizesLast,
                         const std::function<std::string(double)>& format) {
    // Keeps the title and the 158 points of the chart on one page.
    if (y + 190 > bottomLimit) newPage();
    draw(styled(title, true, bodySize, ink), margin, textWidth, 4);
    const double top = y;
    // Negative and non-finite values get a bar of height 0, though the label above the bar still
    // shows the original value.
    auto drawable = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    // Starting at 1 avoids a division by zero when no value is positive. Values that all lie below
    // 1 therefore do not fill the height.
    double topValue = 1;
    for (double value : values)
        topValue = std::max(topValue, drawable(value));
    const double slot = textWidth / static_cast<double>(std::max<size_t>(values.size(), 1));
    for (size_t index = 0; index < values.size(); ++index) {
        // The largest value gets 116 points, so 50 beside 100 gives 58. Bars stand on a base line
        // at `top` + 132 and grow upwards.
        const double barHeight = drawable(values[index]) / topValue * 116;
        // A bar takes 0.64 of its slot with 0.18 left free on each side.
        const double x = margin + static_cast<double>(index) * slot + 0.18 * slot;
        const bool faded = emphasizesLast && index + 1 != values.size();
        cairo_set_source_rgba(context_, barRed, barGreen, barBlue, faded ? 0.55 : 1.0);
        cairo_rectangle(context_, x, top + 132 - barHeight, 0.64 * slot, barHeight);
        cairo_fill(context_);
        drawLine(line(index < labels.size() ? labels[index] : std::string(), false, 7, 0.35), x, top + 144);
        // The value sits 4 points above its bar, at `top` + 12 for the tallest one.
        if (format) drawLine(line(format(values[index]), false, 6.5, 0.25), x, top + 128 - barHeight);
    }
    y = top + 158;
}

// The 12 points are the 6 above and 6 below that a heading of level 1 or more gets.
double PDFWriter::headingHeight(const std::string& text, int level) {
    const double size = headingSize(level);
    return measure({{{.text = text, .font = font(true, std::nullopt), .size = size, .gray = ink}}},
                   textWidth) +
           12;
}

// Mirrors keyValues: 3 points after each pair and 5 after the list.
double PDFWriter::keyValuesHeight(const std::vector<KeyValue>& pairs) {
    double height = 5;
    for (const auto& [key, value] : pairs)
        height += measure(keyValueLine(key, value), textWidth) + 3;
    return height;
}

// Further calls return the same bytes. The last page has to be closed before the surface is
// finished, as its footer is drawn only then; finishing makes cairo write the end of the file into
// `data_`.
std::string PDFWriter::finish() {
    if (finished_) return data_;
    if (pageOpen) {
        closePage();
        pageOpen = false;
    }
    cairo_surface_finish(surface_);
    finished_ = true;
    return data_;
}

std::string PDFWriter::wholeNumberText(double value) {
    if (!std::isfinite(value)) return "-";
    // The largest doubles inside the 64-bit range, so the conversion below is defined.
    const double limit = std::nextafter(9223372036854775808.0, 0.0);
    // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. Larger magnitudes are held at the limit.
    const auto whole = static_cast<int64_t>(std::trunc(std::clamp(value, -limit, limit)));
    return std::to_string(whole);
}

std::string PDFWriter::oneDecimalText(double value) {
    if (!std::isfinite(value)) return "-";
    // The largest double has 309 digits before the point, so sign, point, decimal and terminator
    // fit with room to spare.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

} // namespace vel
