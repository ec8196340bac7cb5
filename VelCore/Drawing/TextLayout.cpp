/*
 * Turns styled runs into one pango layout and records each line's top, height and baseline in
 * points, which the measuring and drawing methods then share. The constructor does all the
 * shaping: it joins the repaired run texts, attaches attributes by byte range, sets the wrapping
 * and reads the lines back. Callers typically ask linesFitting how many lines go on a page, draw
 * that slice and continue from the next index. The layout is owned and released here, whereas the
 * cairo context is borrowed and must outlive the object's drawing calls.
 */
#include "VelCore/Drawing/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "QuarnSupport/Unicode.h"

namespace vel {
namespace {

// Sizes and gray levels come from callers and catalogs; pango asserts on nonsense.
double sanePointSize(double size) {
    // NaN and both infinities get the default size, as clamping would let NaN through; a finite 0
    // or negative size becomes 0.5.
    if (!std::isfinite(size)) return 10.5;
    return std::clamp(size, 0.5, 500.0);
}

double saneLevel(double gray) {
    if (!std::isfinite(gray)) return 0;
    return std::clamp(gray, 0.0, 1.0);
}

// Pango takes valid UTF-8 only, and a NUL would end the text early.
std::string layoutText(const std::string& text) {
    std::string repaired = quarn::Unicode::repairUTF8(text);
    // Each NUL becomes one space, so the byte length stays the same.
    std::replace(repaired.begin(), repaired.end(), '\0', ' ');
    return repaired;
}

PangoWeight pangoWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::bold:
        return PANGO_WEIGHT_BOLD;
    case FontWeight::medium:
        return PANGO_WEIGHT_MEDIUM;
    case FontWeight::regular:
        break;
    }
    return PANGO_WEIGHT_NORMAL;
}

double points(int pangoUnits) {
    return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

bool isHangul(gunichar c) {
    // Precomposed syllables first, then the conjoining jamo and the compatibility jamo.
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

// Korean breaks between words, not between the syllables of one: every run of non-space characters that
// holds Hangul is kept whole. `text` is valid UTF-8.
PangoAttrList* keepingKoreanWords(PangoAttrList* attributes, const std::string& text) {
    // Works on a copy because the caller still needs the list without the break restrictions as a
    // fallback.
    PangoAttrList* kept = pango_attr_list_copy(attributes);
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const char* word = nullptr;
    bool hangul = false;
    // Ends the current word at `at`, exclusive, and forbids breaks over its bytes only if Hangul
    // was seen. It resets both flags, so calling it on repeated spaces adds nothing.
    auto close = [&](const char* at) {
        if (word && hangul) {
            PangoAttribute* attribute = pango_attr_allow_breaks_new(FALSE);
            attribute->start_index = static_cast<guint>(word - begin);
            attribute->end_index = static_cast<guint>(at - begin);
            pango_attr_list_insert(kept, attribute);
        }
        word = nullptr;
        hangul = false;
    };
    for (const char* at = begin; at < end; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (g_unichar_isspace(c)) {
            close(at);
            continue;
        }
        if (!word) word = at;
        // One Hangul character marks the whole word, so Latin letters, digits and punctuation
        // attached to it stay with it too.
        hangul = hangul || isHangul(c);
    }
    // The last word has no space after it to close it.
    close(end);
    return kept;
}

} // namespace

// A run's attributes cover the bytes it adds to the joined text, since pango indexes attributes by
// byte and not by character. "가" followed by "ab" gives the ranges 0 to 3 and 3 to 5.
TextLayout::TextLayout(cairo_t* context, const StyledText& text, double width)
    : context_(context), layout_(pango_cairo_create_layout(context)) {
    std::string whole;
    PangoAttrList* attributes = pango_attr_list_new();
    for (const auto& run : text.runs) {
        const std::string part = layoutText(run.text);
        // An empty run would only add attributes over an empty range.
        if (part.empty()) continue;
        const auto start = static_cast<guint>(whole.size());
        whole += part;
        const auto end = static_cast<guint>(whole.size());
        auto add = [&](PangoAttribute* attribute) {
            attribute->start_index = start;
            attribute->end_index = end;
            pango_attr_list_insert(attributes, attribute);
        };
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, run.font.family.c_str());
        pango_font_description_set_weight(font, pangoWeight(run.font.weight));
        // The absolute size makes one point equal one unit of the context, whatever font
        // resolution is set.
        pango_font_description_set_absolute_size(font, sanePointSize(run.size) * PANGO_SCALE);
        add(pango_attr_font_desc_new(font));
        pango_font_description_free(font);
        // Pango colours have 16-bit channels: gray 0.08 becomes 5243.
        const auto level = static_cast<guint16>(std::lround(saneLevel(run.gray) * 65535));
        add(pango_attr_foreground_new(level, level, level));
        if (run.language && !run.language->empty())
            add(pango_attr_language_new(pango_language_from_string(run.language->c_str())));
    }
    // Taken from the first run even if its text is empty, and from the clamped size, so that it
    // fits the text actually drawn.
    spacing_ = text.runs.empty() ? 0 : 0.35 * sanePointSize(text.runs.front().size);
    pango_layout_set_text(layout_, whole.c_str(), static_cast<int>(whole.size()));
    pango_layout_set_spacing(layout_, static_cast<int>(std::lround(spacing_ * PANGO_SCALE)));
    if (width > 0 && std::isfinite(width)) {
        // The cap keeps the conversion within int: 1e6 × 1024 is about 1.02e9, below the limit of
        // about 2.15e9.
        const int room = static_cast<int>(std::lround(std::min(width, 1e6) * PANGO_SCALE));
        pango_layout_set_width(layout_, room);
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        PangoAttrList* kept = keepingKoreanWords(attributes, whole);
        pango_layout_set_attributes(layout_, kept);
        pango_attr_list_unref(kept);
        // A Korean word wider than the line breaks inside, as any other.
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        // One overlong word lifts the restriction for the whole text, not just for its own line,
        // because the original attribute list replaces the restricted one.
        if (logical.width > room) pango_layout_set_attributes(layout_, attributes);
    } else {
        pango_layout_set_attributes(layout_, attributes);
    }
    pango_attr_list_unref(attributes);
    // Pango reports one line even for empty text. Returning here leaves lines_ empty, so the line
    // count and height are 0.
    if (whole.empty()) return;

    PangoLayoutIter* iterator = pango_layout_get_iter(layout_);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iterator, nullptr, &logical);
        // Tops and baselines are measured from the top of the layout, not of the line; the stored
        // height adds the spacing after the line.
        lines_.push_back({points(logical.y), points(logical.height) + spacing_,
                          points(pango_layout_iter_get_baseline(iterator))});
        width_ = std::max(width_, points(logical.width));
    } while (pango_layout_iter_next_line(iterator));
    pango_layout_iter_free(iterator);
}

TextLayout::~TextLayout() {
    g_object_unref(layout_);
}

// Measured from the first line's top to the last line's end, with a count past the end cut short.
// Lines with tops 0 and 20 and heights of 20 give 40 for both and 20 for the second alone.
double TextLayout::height(size_t first, size_t count) const {
    if (count == 0 || first >= lines_.size()) return 0;
    const size_t last = std::min(first + count, lines_.size()) - 1;
    return lines_[last].top + lines_[last].height - lines_[first].top;
}

// Returns 0 when even the first line is too tall or `first` is past the end, so a paging loop must
// handle no progress. The spacing after the last line counts against the room.
size_t TextLayout::linesFitting(size_t first, double room) const {
    size_t count = 0;
    while (first + count < lines_.size() && height(first, count + 1) <= room)
        ++count;
    return count;
}

void TextLayout::draw(size_t first, size_t count, double x, double top) const {
    const size_t end = std::min(first + count, lines_.size());
    for (size_t index = first; index < end; ++index) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, static_cast<int>(index));
        if (!line) break;
        cairo_move_to(context_, x, top + lines_[index].baseline - lines_[first].top);
        pango_cairo_show_layout_line(context_, line);
    }
}

void TextLayout::drawLine(double x, double baseline) const {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    // The lines_ check is what stops empty text, for which pango still returns a line.
    if (lines_.empty() || !line) return;
    cairo_move_to(context_, x, baseline);
    pango_cairo_show_layout_line(context_, line);
}

} // namespace vel
