/*
 * Draws text, boxes, lines and round seals onto a white bitmap with cairo and Pango. The
 * constructor sets the font options and paints the page, and the drawing methods then work on the
 * same cairo context, later marks covering earlier ones. Text runs through a short-lived PageLine
 * that shapes and measures it, so its start can be aligned before it is drawn. Colour and line
 * width are set anew for each mark, so none depends on the call before it.
 */
#include "VelCore/Samples/PageCanvas.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Drawing/StyledText.h"

namespace vel {

namespace {

struct PageColour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// The seal's red, a little transparent so that the page shows through as with real ink.
constexpr PageColour sealRing{0.8, 0.1, 0.1, 0.75};
constexpr PageColour sealText{0.8, 0.1, 0.1, 0.8};
constexpr double outlineGray = 0.1;

// Values outside the range are clamped, 1.7 to white and -1 to black; NaN and the infinities give
// black.
double saneGray(double gray) {
    return std::isfinite(gray) ? std::clamp(gray, 0.0, 1.0) : 0;
}

PageColour grayColour(double gray) {
    const double level = saneGray(gray);
    return {level, level, level, 1};
}

void setColour(cairo_t* context, const PageColour& colour) {
    cairo_set_source_rgba(context, colour.red, colour.green, colour.blue, colour.alpha);
}

// Pango takes valid UTF-8 only, and a NUL would end the text early.
std::string pageText(std::string_view text) {
    // Repair comes first. Replacing NULs by spaces afterwards keeps the text valid, since both are
    // single bytes.
    std::string repaired = quarn::Unicode::repairUTF8(text);
    std::replace(repaired.begin(), repaired.end(), '\0', ' ');
    return repaired;
}

// One unwrapped line of text in one font; the colour is the context's source when drawn.
class PageLine {
  public:
    // Lays the text out once, in the context's font options as they are at this moment.
    PageLine(cairo_t* context, std::string_view text, const char* family, bool bold, double size)
        : context_(context), layout_(pango_cairo_create_layout(context)) {
        // The page's language picks the Korean glyph forms whatever the machine's locale.
        PangoContext* pango = pango_layout_get_context(layout_);
        pango_context_set_language(pango, pango_language_from_string("ko"));
        // The layout must be told that its context changed, or it could keep results made for the
        // earlier language.
        pango_layout_context_changed(layout_);
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, family);
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // An absolute size counts in canvas units rather than printer's points, so 20 here means
        // 20 pixels on an unscaled canvas. A size that is not finite falls back to 10.
        const double points = std::isfinite(size) ? std::clamp(size, 0.5, 2000.0) : 10;
        pango_font_description_set_absolute_size(font, points * PANGO_SCALE);
        pango_layout_set_font_description(layout_, font);
        pango_font_description_free(font);
        const std::string content = pageText(text);
        // Pango copies the text, so `content` may end with the constructor.
        pango_layout_set_text(layout_, content.c_str(), static_cast<int>(content.size()));
    }
    ~PageLine() { g_object_unref(layout_); }
    // The object owns one reference to the layout; a copy would release it twice.
    PageLine(const PageLine&) = delete;
    PageLine& operator=(const PageLine&) = delete;

    // The advance of the line.
    double width() const {
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        return static_cast<double>(logical.width) / PANGO_SCALE;
    }
    // How far the baseline lies below the line's top: the font's ascent.
    double ascent() const { return static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE; }

    void draw(double x, double baseline) const {
        // Only the first line is drawn: whatever follows a line break in the text does not appear.
        // The line belongs to the layout and is not freed here.
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
        if (!line) return;
        cairo_move_to(context_, x, baseline);
        pango_cairo_show_layout_line(context_, line);
    }

  private:
    cairo_t* context_;
    PangoLayout* layout_;
};

} // namespace

PageCanvas::PageCanvas(int width, int height) : width_(width), height_(height), bitmap_(width, height) {
    // Checked before anything is drawn.
    Fonts::requireHangul();
    cairo_t* context = bitmap_.context();
    // Unhinted outlines and unrounded advances: a line's width scales with its size, so aligned ends
    // land where they are asked to.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(context, options);
    cairo_font_options_destroy(options);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_MITER);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
}

// `y` is the top of the line, while Pango draws from the baseline, hence the added ascent. `x` is
// the left end, the middle or the right end: for a width of 100 at x = 500 the text starts at 500,
// 450 or 400.
void PageCanvas::text(std::string_view text, double x, double y, double size, bool bold, Align align,
                      bool mono, double gray) {
    if (text.empty()) return;
    cairo_t* context = bitmap_.context();
    const PageLine line(context, text, mono ? Fonts::koreanMono : Fonts::korean, bold, size);
    const double width = line.width();
    double start = x;
    if (align == Align::center) start = x - width * 0.5;
    if (align == Align::right) start = x - width;
    setColour(context, grayColour(gray));
    line.draw(start, y + line.ascent());
}

// Without `fill` the inside keeps what was drawn before. The outline is drawn in either case,
// after the fill, which would otherwise hide its inner half.
void PageCanvas::box(double x, double y, double w, double h, std::optional<double> fill, double line) {
    cairo_t* context = bitmap_.context();
    if (fill) {
        cairo_rectangle(context, x, y, w, h);
        setColour(context, grayColour(*fill));
        cairo_fill(context);
    }
    // Filling used up the path, so the rectangle is laid down again for the outline, which runs
    // half inside and half outside the edge.
    cairo_rectangle(context, x, y, w, h);
    setColour(context, grayColour(outlineGray));
    cairo_set_line_width(context, line);
    cairo_stroke(context);
}

void PageCanvas::line(double x1, double y1, double x2, double y2, double width, double gray) {
    cairo_t* context = bitmap_.context();
    cairo_move_to(context, x1, y1);
    cairo_line_to(context, x2, y2);
    setColour(context, grayColour(gray));
    cairo_set_line_width(context, width);
    cairo_stroke(context);
}

// Both measures scale with the ring: a radius of 40 gives text of size 28 with its baseline 10
// below the centre.
PageCanvas::StampText PageCanvas::stampText(double radius) {
    return {0.7 * radius, 0.25 * radius};
}

void PageCanvas::stamp(std::string_view text, double x, double y, double radius) {
    cairo_t* context = bitmap_.context();
    // Drops a current point left by earlier text; the arc would otherwise be joined to it by a
    // straight line.
    cairo_new_path(context);
    cairo_arc(context, x, y, radius, 0, 2 * M_PI);
    setColour(context, sealRing);
    cairo_set_line_width(context, 3);
    cairo_stroke(context);
    // An empty text leaves the bare ring.
    if (text.empty()) return;
    const StampText place = stampText(radius);
    const PageLine line(context, text, Fonts::korean, true, place.size);
    setColour(context, sealText);
    // Centred by the measured width, but not shrunk to fit: a long text runs over the ring.
    line.draw(x - line.width() * 0.5, y + place.baselineBelowCentre);
}

} // namespace vel
