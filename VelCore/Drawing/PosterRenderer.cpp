/*
 * Composes a picture and its copy into one poster image: the picture is scaled to cover the
 * canvas, its lower part is darkened, and the copy is set over it in centred white lines. The copy
 * is split into lines, each line is shrunk by measuring it at falling sizes, and the fitted lines
 * are stacked by baseline. Measuring and drawing use the same one-line text class, and the
 * layout-only and drawing entry points share one placement routine, so both follow the same rules.
 * Baselines count up from the bottom edge and are flipped only when a line is drawn. No state
 * survives between calls.
 */
#include "VelCore/Drawing/PosterRenderer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Drawing/CairoImage.h"
#include "VelCore/Drawing/StyledText.h"

namespace vel::PosterRenderer {
namespace {

// One line set in the poster's face, measured and drawn through the same layout.
class PosterLine {
  public:
    PosterLine(cairo_t* context, const std::string& text, double size, bool heavy)
        : layout_(pango_cairo_create_layout(context)) {
        // Unhinted metrics: widths scale with the size, so the shrink loop behaves the same at every size.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
        // Pango otherwise rounds glyph positions to whole pixels, and widths would then grow in
        // jumps instead of in proportion to the size.
        pango_context_set_round_glyph_positions(pango_layout_get_context(layout_), FALSE);
        cairo_font_options_destroy(options);
        // The font options were changed on the layout's context, which the layout only notices
        // when told.
        pango_layout_context_changed(layout_);

        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, Fonts::korean);
        pango_font_description_set_weight(font, heavy ? PANGO_WEIGHT_HEAVY : PANGO_WEIGHT_MEDIUM);
        // An absolute size is in device units, so no screen resolution enters; Pango counts 1024
        // units to one, making 92 into 94208.
        pango_font_description_set_absolute_size(font, std::clamp(size, 1.0, 500.0) * PANGO_SCALE);
        pango_layout_set_font_description(layout_, font);
        pango_font_description_free(font);

        // Pango takes valid UTF-8 without NULs; a line break inside would start a second line.
        std::string clean = quarn::Unicode::repairUTF8(text);
        // Each replacement swaps one ASCII byte for another, so the length stays the same and no
        // multi-byte character is split.
        std::replace_if(
            clean.begin(), clean.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; }, ' ');
        pango_layout_set_text(layout_, clean.c_str(), static_cast<int>(clean.size()));
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
        PangoRectangle logical{};
        pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_, 0), nullptr, &logical);
        width_ = static_cast<double>(logical.width) / PANGO_SCALE;
    }
    ~PosterLine() { g_object_unref(layout_); }
    // A copy would release the same layout twice.
    PosterLine(const PosterLine&) = delete;
    PosterLine& operator=(const PosterLine&) = delete;

    double width() const { return width_; }
    // Draws with the baseline's left end at (x, y), y counted downward as cairo does.
    void draw(cairo_t* context, double x, double y) const {
        cairo_move_to(context, x, y);
        pango_cairo_show_layout_line(context, pango_layout_get_line_readonly(layout_, 0));
    }

  private:
    PangoLayout* layout_;
    double width_ = 0;
};

// A scratch context for measuring lines outside a rendering.
struct Measurer {
    Measurer()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), context(cairo_create(surface)) {}
    ~Measurer() {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
    }
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;
    // Must stay declared before `context`: members are initialised in declaration order, and the
    // context is created from this surface.
    cairo_surface_t* surface;
    cairo_t* context;
};

std::vector<PlacedLine> placeLines(cairo_t* context, const ImageGenConfig::Poster& copy) {
    const auto heads = lines(copy.headline);
    const auto subs = lines(copy.subline);
    const auto foots = lines(copy.footer);
    // An empty headline or subline still reserves one line of height here.
    const double headCount = static_cast<double>(std::max<size_t>(heads.size(), 1));
    const double subCount = static_cast<double>(std::max<size_t>(subs.size(), 1));

    std::vector<PlacedLine> placed;
    // Stacks the texts downward from baseline `y` and returns the baseline that would follow the
    // last one.
    auto place = [&](const std::vector<std::string>& texts, const LineKind& kind, double y) {
        for (const auto& text : texts) {
            const LineFit fitted =
                fit([&](double size) { return PosterLine(context, text, size, kind.heavy).width(); }, kind);
            placed.push_back(
                {std::string(kind.name), text, fitted.size, fitted.width, (width - fitted.width) * 0.5, y});
            y -= fitted.advance;
        }
        return y;
    };
    // The start assumes full advances. Two headline lines and one subline give 115 + 55 + 240 =
    // 410, so the headlines sit at 410 and 295 and the subline at 180 - 6 = 174. If the first
    // headline shrinks to size 80, its advance is 100 and everything below it down to the subline
    // moves up by 15.
    double y = (headCount - 1) * headline.advance + subCount * subline.advance + 220 + 20;
    y = place(heads, headline, y);
    if (!subs.empty()) place(subs, subline, y - 6);
    // The footer starts at a fixed 110 whatever stands above; further footer lines go down towards
    // the edge.
    place(foots, footer, 110);
    return placed;
}

} // namespace

LineFit fit(const std::function<double(double size)>& widthAt, const LineKind& kind) {
    double size = kind.size;
    double measured = widthAt(size);
    if (measured <= lineRoom) return {size, measured, kind.advance};
    while (true) {
        size -= 2;
        measured = widthAt(size);
        // The floor is tested after the step, so the final size can lie below it: a headline goes
        // from 42, still above 41.4, to 40 and stops. The width returned may then still exceed the
        // room.
        if (measured <= lineRoom || size <= kind.floor) break;
    }
    return {size, measured, size * 1.25};
}

std::vector<std::string> lines(std::string_view text) {
    std::string unfolded;
    unfolded.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        // Copy may carry a break as the two characters backslash and n; a backslash before
        // anything else, or at the end, is kept.
        if (text[index] == '\\' && index + 1 < text.size() && text[index + 1] == 'n') {
            unfolded += '\n';
            ++index;
        } else {
            unfolded += text[index];
        }
    }
    std::vector<std::string> parts;
    for (auto& part : splitAtLineBreaks(unfolded)) {
        // Only zero-length parts are dropped; a line of spaces stays and takes up its advance.
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

std::vector<std::string> splitAtLineBreaks(std::string_view text) {
    // Starting with one part makes empty text yield a single empty part, and n breaks yield n + 1
    // parts.
    std::vector<std::string> parts(1);
    for (size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        size_t breakLength = 0;
        // CRLF is tested before the single bytes, or it would count as two breaks.
        if (byte == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            breakLength = 2;
        else if (byte == '\n' || byte == '\r' || byte == 0x0B || byte == 0x0C)
            breakLength = 1;
        else if (text.substr(index, 2) == "\xC2\x85")
            breakLength = 2;
        else if (text.substr(index, 3) == "\xE2\x80\xA8" || text.substr(index, 3) == "\xE2\x80\xA9")
            breakLength = 3;
        if (breakLength == 0) {
            parts.back() += text[index];
            continue;
        }
        parts.emplace_back();
        // The loop's own increment skips the remaining byte of the break.
        index += breakLength - 1;
    }
    return parts;
}

double lineWidth(const std::string& line, double size, bool heavy) {
    Measurer measurer;
    return PosterLine(measurer.context, line, size, heavy).width();
}

std::vector<PlacedLine> layout(const ImageGenConfig::Poster& copy) {
    Measurer measurer;
    return placeLines(measurer.context, copy);
}

Poster render(const quarn::Image& picture, const ImageGenConfig::Poster& copy) {
    CairoImage canvas(width, height);
    cairo_t* context = canvas.context();

    // Without a source surface the picture is skipped, and the shade and text are still drawn.
    if (cairo_surface_t* source = makeCairoSurface(picture)) {
        // The larger ratio covers the canvas and crops the overhang evenly: a 2000 × 1000 picture
        // scales by 1.35 to 2700 × 1350 and loses 810 pixels on each side.
        const double scale = std::max(static_cast<double>(width) / picture.width,
                                      static_cast<double>(height) / picture.height);
        const double drawnWidth = scale * picture.width;
        const double drawnHeight = scale * picture.height;
        cairo_save(context);
        cairo_translate(context, (width - drawnWidth) * 0.5, (height - drawnHeight) * 0.5);
        cairo_scale(context, scale, scale);
        cairo_set_source_surface(context, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
        // Filtering at the picture's border would otherwise blend in transparent pixels from
        // outside it.
        cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
        cairo_rectangle(context, 0, 0, picture.width, picture.height);
        cairo_fill(context);
        // Drops the scale and offset, so the shade and text below are placed in canvas pixels.
        cairo_restore(context);
        cairo_surface_destroy(source);
    }

    // Transparent at shadeHeight above the bottom edge, 78% black at the edge; nothing above.
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, height - shadeHeight, 0, height);
    cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0.78);
    cairo_pattern_set_extend(shade, CAIRO_EXTEND_NONE);
    cairo_set_source(context, shade);
    cairo_rectangle(context, 0, height - shadeHeight, width, shadeHeight);
    cairo_fill(context);
    cairo_pattern_destroy(shade);

    Poster poster;
    poster.lines = placeLines(context, copy);
    cairo_set_source_rgba(context, 1, 1, 1, 1);
    for (const auto& line : poster.lines) {
        // The placed line carries only its kind's name, so the weight is derived again here; it
        // must agree with the `heavy` used in measuring, or the line is drawn at a different width
        // than it was centred for.
        const bool heavy = line.kind == headline.name;
        // Flips the baseline to cairo's downward axis: 410 from the bottom becomes 940 from the
        // top.
        PosterLine(context, line.text, line.size, heavy).draw(context, line.x, height - line.baseline);
    }
    poster.image = canvas.image();
    return poster;
}

std::string layoutText(const std::vector<PlacedLine>& lines) {
    std::string text;
    char numbers[160];
    for (const auto& line : lines) {
        std::snprintf(numbers, sizeof numbers, "%s size %.2f width %.2f x %.2f baseline %.2f\t",
                      line.kind.c_str(), line.size, line.width, line.x, line.baseline);
        // The text is appended outside the fixed buffer, so its length is not limited by it.
        text += numbers + line.text + "\n";
    }
    return text;
}

} // namespace vel::PosterRenderer
