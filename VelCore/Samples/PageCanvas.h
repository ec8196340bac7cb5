#pragma once

#include <optional>
#include <string_view>

#include "QuarnAI/Image/Image.h"
#include "VelCore/Drawing/CairoImage.h"

namespace vel {

// The drawing surface of one synthetic document page: a white RGBA bitmap on which the scan-set drawers put
// text lines, boxes, rules and seal stamps. Coordinates are pixels from the top-left corner, y downwards;
// one point of font size is one pixel. Fonts: Noto Sans CJK KR (regular, bold) and, for mono lines,
// Noto Sans Mono CJK KR, which holds Hangul. Owned by one thread; separate canvases may be drawn at once.
class PageCanvas {
  public:
    enum class Align { left, center, right };

    // Where a seal's text goes: its size and how far its baseline lies below the seal's centre.
    struct StampText {
        double size = 0;
        double baselineBelowCentre = 0;
    };

    // A page filled white. Throws QuarnError "그림을 그릴 수 없다" when the bitmap cannot be made, and
    // "한글 글꼴이 없어 문서를 그릴 수 없다: <family> …" when the font fontconfig matches for a page font
    // holds no Hangul, before anything is drawn.
    PageCanvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // One line of text, never wrapped or clipped, with its top at y and so its baseline one font ascent
    // lower. `x` is the left end, the centre or the right end of the line's advance, by `align`. `gray`
    // from 0 (black) to 1 (white).
    void text(std::string_view text, double x, double y, double size, bool bold, Align align, bool mono,
              double gray);
    // A rectangle with its top-left corner at (x, y), filled with `fill` when given, then outlined in grey
    // 0.1 with a stroke of width `line` centred on its edge.
    void box(double x, double y, double w, double h, std::optional<double> fill, double line);
    // A straight rule with butt ends.
    void line(double x1, double y1, double x2, double y2, double width, double gray);
    // A red ring of the given radius centred at (x, y), its text (a single syllable) centred on it.
    void stamp(std::string_view text, double x, double y, double radius);
    static StampText stampText(double radius);

    // The pixels drawn so far, as a copy; later drawing does not change it.
    quarn::Image image() const { return bitmap_.image(); }

  private:
    int width_;
    int height_;
    CairoImage bitmap_;
};

} // namespace vel
