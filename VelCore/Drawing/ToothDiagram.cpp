/*
 * Computes the positions and outlines of the teeth in a fixed drawing space and paints them as a
 * dental chart. The row table feeds slots, which places teeth outwards from the midline, and
 * layout joins the rows in table order. For each slot, drawTooth picks a shape from the tooth
 * number, builds its path in the slot's box, flips it for the lower jaw, then shades, strokes and
 * numbers it. render sets up a scaled canvas and paints background, guide lines, labels and teeth
 * in that order, so later items lie on top. Geometry stays in chart units throughout, and only the
 * canvas size and the cairo scale depend on the requested scale.
 */
#include "VelCore/Drawing/ToothDiagram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <cairo.h>

#include "VelCore/Drawing/CairoImage.h"
#include "VelCore/Drawing/TextLayout.h"

namespace vel::ToothDiagram {
namespace {

// numbers(11, 8) gives 11 to 18, the teeth of one quadrant from the midline outwards.
std::vector<int> numbers(int first, int count) {
    std::vector<int> result;
    for (int index = 0; index < count; ++index)
        result.push_back(first + index);
    return result;
}

// FDI quadrants 1 to 4 are permanent teeth and 5 to 8 primary, so the tens digit decides.
bool isPrimary(int number) {
    return number >= 50;
}

// A quadratic segment as the cubic that cairo draws.
void quadTo(cairo_t* context, Point control, Point end) {
    double x0 = 0, y0 = 0;
    cairo_get_current_point(context, &x0, &y0);
    cairo_curve_to(context, x0 + 2.0 / 3 * (control.x - x0), y0 + 2.0 / 3 * (control.y - y0),
                   end.x + 2.0 / 3 * (control.x - end.x), end.y + 2.0 / 3 * (control.y - end.y), end.x,
                   end.y);
}

// Drops any path left in the context first. The number of points is not checked: move and line
// need one, quad two and curve three.
void addPath(cairo_t* context, const Path& path) {
    cairo_new_path(context);
    for (const auto& element : path) {
        const auto& p = element.points;
        switch (element.type) {
        case PathElement::Type::move:
            cairo_move_to(context, p[0].x, p[0].y);
            break;
        case PathElement::Type::line:
            cairo_line_to(context, p[0].x, p[0].y);
            break;
        case PathElement::Type::quad:
            quadTo(context, p[0], p[1]);
            break;
        case PathElement::Type::curve:
            cairo_curve_to(context, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case PathElement::Type::close:
            cairo_close_path(context);
            break;
        }
    }
}

// Lower teeth stand the other way up: root at the bottom, crown towards the jaw line.
Path mirroredVertically(Path path, const Rect& box) {
    for (auto& element : path) {
        for (auto& point : element.points)
            point.y = 2 * box.midY() - point.y;
    }
    return path;
}

bool isFinite(const Path& path) {
    for (const auto& element : path) {
        for (const auto& point : element.points) {
            if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
        }
    }
    return true;
}

void setGray(cairo_t* context, double gray) {
    cairo_set_source_rgb(context, gray, gray, gray);
}

// A one-line text with its vertical centre at `at.y`, placed by `align` along its width.
void drawText(cairo_t* context, const std::string& text, Point at, double size, double gray,
              FontWeight weight, double align) {
    StyledText styled{{{.text = text, .font = {Fonts::korean, weight}, .size = size, .gray = gray}}};
    TextLayout layout(context, styled, 0);
    layout.drawLine(at.x - align * layout.width(), at.y + 0.35 * size);
}

} // namespace

// The table is built on the first call and shared by reference afterwards. Row order matters, as
// labels and layout both follow it.
const std::vector<Row>& rows() {
    // Never destroyed: a chart may still be drawn on a worker while the process exits.
    static const auto& table = *new std::vector<Row>{
        {numbers(11, 8), numbers(21, 8), 52, 96, 54, true, "상악", false},
        {numbers(51, 5), numbers(61, 5), 166, 60, 46, true, "유치", true},
        {numbers(81, 5), numbers(71, 5), 254, 60, 46, false, "유치", true},
        {numbers(41, 8), numbers(31, 8), 332, 96, 54, false, "하악", false},
    };
    return table;
}

std::vector<Label> labels() {
    std::vector<Label> result;
    for (const auto& row : rows()) {
        // Permanent rows get larger, darker and bold labels, so the primary rows read as
        // secondary.
        const bool permanent = !row.primary;
        result.push_back({row.label,
                          {36, row.top + row.height / 2},
                          permanent ? 15.0 : 12.0,
                          permanent ? 0.4 : 0.55,
                          permanent,
                          0.5});
    }
    result.push_back({"환자 오른쪽", {74, 22}, 15, 0.35, true, 0});
    result.push_back({"환자 왼쪽", {1000, 22}, 15, 0.35, true, 1});
    return result;
}

double widthFactor(int number) {
    // Entries run from position 1 at the midline to 7; position 8 takes the 1.1 fallback. Tooth 16
    // in a row of unit 54 is 1.25 × 54 = 67.5 wide.
    static constexpr double permanent[] = {0.92, 0.78, 0.9, 0.95, 0.95, 1.25, 1.18};
    static constexpr double primary[] = {0.78, 0.68, 0.78, 0.95, 1.08, 1.25, 1.18};
    const int position = number % 10;
    if (position < 1 || position > 7) return 1.1;
    return (isPrimary(number) ? primary : permanent)[position - 1];
}

// Looks at the position within the quadrant. Positions 4 and 5 differ by dentition: 14 is a
// premolar, but 54 is a molar because primary teeth have no premolars.
Kind kind(int number) {
    switch (number % 10) {
    case 1:
    case 2:
        return Kind::incisor;
    case 3:
        return Kind::canine;
    case 4:
    case 5:
        return isPrimary(number) ? Kind::molar : Kind::premolar;
    default:
        return Kind::molar;
    }
}

std::vector<Slot> slots(const Row& row) {
    std::vector<Slot> result;
    // The patient's right is on the viewer's left, so this side grows towards smaller x. With a
    // midline of 537 and unit 54, tooth 11 is 49.68 wide and spans 481.32 to 531; tooth 12 then
    // ends at 478.32.
    double cursor = midlineX - 6;
    for (int number : row.right) {
        const double width = row.unit * widthFactor(number);
        const double x = cursor - width;
        result.push_back({number, {x, row.top, width, row.height}, row.upper});
        cursor = x - 3;
    }
    // Starts again on the other side, leaving 12 units across the midline and 3 between
    // neighbours. Tooth 21 begins at 543 and tooth 22 at 595.68.
    cursor = midlineX + 6;
    for (int number : row.left) {
        const double width = row.unit * widthFactor(number);
        result.push_back({number, {cursor, row.top, width, row.height}, row.upper});
        cursor += width + 3;
    }
    return result;
}

std::vector<Slot> layout() {
    std::vector<Slot> result;
    for (const auto& row : rows()) {
        auto rowSlots = slots(row);
        result.insert(result.end(), rowSlots.begin(), rowSlots.end());
    }
    return result;
}

// Coordinates are fractions of the box, and some reach slightly past it for rounded ends. The root
// and one side are common to all kinds and end at (0.96, 0.8). Each case then draws the crown and
// must finish at (0.04, 0.8), from where the shared closing curve returns to the start.
Path toothPath(Kind kind, const Rect& box) {
    auto at = [&](double fx, double fy) { return Point{box.x + fx * box.width, box.y + fy * box.height}; };
    using Type = PathElement::Type;
    // Takes the end first for easier reading below, but stores the control first, as addPath
    // expects.
    auto quad = [&](Point end, Point control) { return PathElement{Type::quad, {control, end}}; };
    auto curve = [&](Point end, Point first, Point second) {
        return PathElement{Type::curve, {first, second, end}};
    };

    Path path{
        {Type::move, {at(0.14, 0.02)}},
        quad(at(0.86, 0.02), at(0.5, -0.06)),
        curve(at(0.96, 0.8), at(1.02, 0.2), at(1.02, 0.6)),
    };
    switch (kind) {
    case Kind::incisor:
        path.push_back(quad(at(0.8, 1.0), at(0.95, 0.98)));
        path.push_back({Type::line, {at(0.2, 1.0)}});
        path.push_back(quad(at(0.04, 0.8), at(0.05, 0.98)));
        break;
    case Kind::canine:
        path.push_back(curve(at(0.5, 1.02), at(0.9, 0.92), at(0.62, 1.02)));
        path.push_back(curve(at(0.04, 0.8), at(0.38, 1.02), at(0.1, 0.92)));
        break;
    // The middle point at 0.9 is the notch between two cusps that reach down to 1.0; the molar has
    // a deeper one at 0.86.
    case Kind::premolar:
        path.push_back(quad(at(0.7, 1.0), at(0.92, 1.0)));
        path.push_back(quad(at(0.5, 0.9), at(0.58, 0.98)));
        path.push_back(quad(at(0.3, 1.0), at(0.42, 0.98)));
        path.push_back(quad(at(0.04, 0.8), at(0.08, 1.0)));
        break;
    case Kind::molar:
        path.push_back(quad(at(0.74, 1.02), at(0.94, 1.02)));
        path.push_back(quad(at(0.5, 0.86), at(0.56, 1.0)));
        path.push_back(quad(at(0.26, 1.02), at(0.44, 1.0)));
        path.push_back(quad(at(0.04, 0.8), at(0.06, 1.02)));
        break;
    }
    path.push_back(curve(at(0.14, 0.02), at(-0.02, 0.6), at(-0.02, 0.2)));
    path.push_back({Type::close, {}});
    return path;
}

void drawTooth(const Slot& slot, cairo_t* context) {
    const Rect& box = slot.rect;
    Path outline = toothPath(kind(slot.number), box);
    if (!slot.upper) outline = mirroredVertically(std::move(outline), box);
    // Tested before any cairo call, so a skipped tooth leaves the context unchanged.
    if (!isFinite(outline)) return;

    // The clip confines the shading to the tooth, and the restore removes it so that it cannot cut
    // off later drawing.
    cairo_save(context);
    addPath(context, outline);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
    cairo_clip(context);
    // The gradient runs from root to crown in both jaws, so the darker stop is at the top for
    // upper teeth and at the bottom for lower ones.
    const double rootY = slot.upper ? box.y : box.maxY();
    const double crownY = slot.upper ? box.maxY() : box.y;
    cairo_pattern_t* shading = cairo_pattern_create_linear(box.midX(), rootY, box.midX(), crownY);
    cairo_pattern_add_color_stop_rgb(shading, 0, 0.86, 0.87, 0.89);
    cairo_pattern_add_color_stop_rgb(shading, 1, 0.98, 0.98, 0.99);
    cairo_pattern_set_extend(shading, CAIRO_EXTEND_NONE);
    cairo_set_source(context, shading);
    cairo_paint(context);
    cairo_pattern_destroy(shading);
    cairo_restore(context);

    // Clipping consumed the path, so it is added again. Stroking outside the clip keeps the full
    // line width instead of just its inner half.
    addPath(context, outline);
    setGray(context, 0.31);
    cairo_set_line_width(context, 1.3);
    cairo_stroke(context);

    const double size = isPrimary(slot.number) ? 14 : 16;
    // Moves the number two units towards the root: up in the upper jaw, down in the lower.
    const double shift = slot.upper ? -2 : 2;
    drawText(context, std::to_string(slot.number), {box.midX(), box.midY() + shift}, size, 0.38,
             FontWeight::bold, 0.5);
}

quarn::Image render(double scale) {
    // NaN is caught first because clamping would pass it on to the integer conversion; infinities
    // clamp normally. At 0.25 the canvas is 256 × 112, as 112.5 is cut down.
    const double s = std::isnan(scale) ? 1.0 : std::clamp(scale, 0.25, 4.0);
    const int width = static_cast<int>(size.width * s);
    const int height = static_cast<int>(size.height * s);
    CairoImage canvas(width, height);
    cairo_t* context = canvas.context();
    cairo_scale(context, s, s);

    // Covers the whole canvas in white, so no transparent pixels remain.
    setGray(context, 1);
    cairo_rectangle(context, 0, 0, size.width, size.height);
    cairo_fill(context);

    setGray(context, 0.72);
    cairo_set_line_width(context, 1);
    cairo_move_to(context, midlineX, 44);
    cairo_line_to(context, midlineX, 436);
    cairo_stroke(context);
    const double dash[] = {4, 4};
    cairo_set_dash(context, dash, 2, 0);
    cairo_move_to(context, 70, occlusalY);
    cairo_line_to(context, 1004, occlusalY);
    cairo_stroke(context);
    // The dash pattern would otherwise stay in the context and break up the tooth outlines.
    cairo_set_dash(context, nullptr, 0, 0);

    for (const auto& label : labels()) {
        drawText(context, label.text, label.at, label.size, label.gray,
                 label.bold ? FontWeight::bold : FontWeight::medium, label.align);
    }
    for (const auto& slot : layout())
        drawTooth(slot, context);
    return canvas.image();
}

} // namespace vel::ToothDiagram
