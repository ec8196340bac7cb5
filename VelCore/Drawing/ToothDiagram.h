#pragma once

#include <string>
#include <vector>

#include "QuarnAI/Image/Image.h"

typedef struct _cairo cairo_t;

// The dental chart that explains a procedure: permanent and primary teeth of both jaws, each outlined in
// the shape of its kind, shaded from root to crown and numbered in FDI notation. It has no variable
// content, so every rendering at one scale is the same picture. Stateless; any thread may call it.
namespace vel::ToothDiagram {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// The chart's own drawing space, origin top left, y downwards; rendering scales it to pixels.
struct Size {
    double width = 0;
    double height = 0;
};
inline constexpr Size size{1024, 450};
inline constexpr double midlineX = 537;
inline constexpr double occlusalY = 240;

// A row of teeth: numbers from the midline outwards on each of the patient's sides.
struct Row {
    std::vector<int> right;
    std::vector<int> left;
    double top = 0;
    double height = 0;
    double unit = 0; // base tooth width; a tooth is unit × its width factor wide
    bool upper = false;
    std::string label;
    bool primary = false;
};

// One placed tooth.
struct Slot {
    int number = 0;
    Rect rect;
    bool upper = false;
    bool operator==(const Slot&) const = default;
};

// One text: `at.x` is the alignment point, `at.y` the vertical centre; `align` 0 starts the text at x,
// 0.5 centres it, 1 ends it there.
struct Label {
    std::string text;
    Point at;
    double size = 0;
    double gray = 0;
    bool bold = false;
    double align = 0;
    bool operator==(const Label&) const = default;
};

enum class Kind { incisor, canine, premolar, molar };

// An outline path in drawing-space coordinates.
struct PathElement {
    enum class Type { move, line, quad, curve, close };
    Type type = Type::move;
    std::vector<Point> points; // control points first, end point last
    bool operator==(const PathElement&) const = default;
};
using Path = std::vector<PathElement>;

// Upper permanent, upper primary, lower primary, lower permanent: the drawing order.
const std::vector<Row>& rows();
std::vector<Label> labels();
std::vector<Slot> slots(const Row& row);
// Every slot, row by row.
std::vector<Slot> layout();

// Width factor and outline shape of a tooth by its FDI number.
double widthFactor(int number);
Kind kind(int number);

// The closed outline of `kind` filling `box`, root at the top and crown at the bottom.
Path toothPath(Kind kind, const Rect& box);
// Draws one tooth (shading, outline, number) in drawing-space coordinates; a tooth whose outline is not
// finite is left out.
void drawTooth(const Slot& slot, cairo_t* context);

// The chart at ⌊1024 × scale⌋ × ⌊450 × scale⌋ pixels, opaque. The scale is clamped to 0.25 … 4; a scale
// that is not a number draws at 1.
quarn::Image render(double scale);

} // namespace vel::ToothDiagram
