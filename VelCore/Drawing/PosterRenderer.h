#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "VelCore/Catalog/Flows/ImageGenConfig.h"

namespace vel::PosterRenderer {

// The social-media poster: the picture filling the canvas, a shade over its lower part, a large headline,
// a one-line subline and the shop's footer, all centred in white. Pure functions; any thread.
inline constexpr int width = 1080;
inline constexpr int height = 1350;
// Room for a line: 48 pixels on each side.
inline constexpr double lineRoom = 984;
// The shade darkens the lowest pixels towards the bottom edge.
inline constexpr double shadeHeight = 620;

// One kind of line: its face, starting size, advance when it fits at that size, and the size at or below
// which shrinking stops.
struct LineKind {
    std::string_view name;
    bool heavy = false;
    double size = 0;
    double advance = 0;
    double floor = 0;
};
inline constexpr LineKind headline{"headline", true, 92, 115, 41.4};
inline constexpr LineKind subline{"subline", false, 44, 55, 19.8};
inline constexpr LineKind footer{"footer", false, 32, 40, 14.4};

// The size a line is drawn at, its width there and the distance to the next baseline.
struct LineFit {
    double size = 0;
    double width = 0;
    double advance = 0;
};
// Shrinks 2 points at a time from the kind's size until `widthAt` fits the room or the floor is reached;
// a line that only fits smaller advances by 1.25 × its size.
LineFit fit(const std::function<double(double size)>& widthAt, const LineKind& kind);

// One drawn line; `baseline` counts from the bottom edge upward.
struct PlacedLine {
    std::string kind;
    std::string text;
    double size = 0;
    double width = 0;
    double x = 0;
    double baseline = 0;
};

struct Poster {
    quarn::Image image;
    std::vector<PlacedLine> lines;
};

// The parts of the text between line breaks (LF, CR, CRLF, VT, FF, NEL, LS, PS), empty parts kept.
std::vector<std::string> splitAtLineBreaks(std::string_view text);
// The text's lines, a backslash followed by n also breaking; empty lines dropped, the others untouched.
std::vector<std::string> lines(std::string_view text);
// Typographic width of one line at `size` in the heavy face (Noto Sans CJK KR Black) or the semibold one
// (Medium); the regular face stands in when neither is installed.
double lineWidth(const std::string& line, double size, bool heavy);
// Where every line of the copy goes, without drawing.
std::vector<PlacedLine> layout(const ImageGenConfig::Poster& copy);
// Throws QuarnError "그림을 그릴 수 없다" when the canvas cannot be made.
Poster render(const quarn::Image& picture, const ImageGenConfig::Poster& copy);
// One line per placed line: kind, size, width, x and baseline with two decimals, then the text.
std::string layoutText(const std::vector<PlacedLine>& lines);

} // namespace vel::PosterRenderer
