#pragma once

#include <cstddef>
#include <vector>

#include "VelCore/Drawing/StyledText.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace vel {

// Styled text laid out with pango for one cairo context, measured line by line so that callers can flow it
// over pages. Heights are in the context's units (points); each line's height includes the line spacing
// after it. Owned by one thread.
class TextLayout {
  public:
    // `width` ≤ 0 or absent lays the text out as unwrapped lines; otherwise lines break at words (Korean
    // too, never between the syllables of a word), and inside a word that is wider than the line.
    TextLayout(cairo_t* context, const StyledText& text, double width);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    size_t lineCount() const { return lines_.size(); }
    // Height of `count` lines from `first`.
    double height(size_t first, size_t count) const;
    double height() const { return height(0, lines_.size()); }
    // How many lines from `first` fit in `room`.
    size_t linesFitting(size_t first, double room) const;
    // Draws `count` lines from `first` with the top of the first at (x, top).
    void draw(size_t first, size_t count, double x, double top) const;
    // Draws the first line with its baseline starting at (x, baseline).
    void drawLine(double x, double baseline) const;
    // Typographic width of the widest line.
    double width() const { return width_; }

  private:
    struct Line {
        double top = 0;
        double height = 0;
        double baseline = 0;
    };

    cairo_t* context_;
    PangoLayout* layout_;
    std::vector<Line> lines_;
    double spacing_ = 0;
    double width_ = 0;
};

} // namespace vel
