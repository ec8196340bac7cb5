#pragma once

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// A rectangle as fractions of an image's width and height, origin at the top-left corner (y grows
// downward, as pixel rows do).
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // The smallest rectangle that holds both.
    NormalizedRect united(const NormalizedRect& other) const;
    // A rectangle measured from the bottom-left corner, as some libraries report them.
    static NormalizedRect fromBottomLeft(double x, double y, double width, double height);
    // Pixel rectangle (left, top, right, bottom) of an image of `imageWidth` × `imageHeight`.
    static NormalizedRect ofPixels(double left, double top, double right, double bottom, int imageWidth,
                                   int imageHeight);

    bool operator==(const NormalizedRect&) const = default;
    size_t hash() const;
};

// Written as [[x, y], [width, height]].
void to_json(nlohmann::json& json, const NormalizedRect& rect);
void from_json(const nlohmann::json& json, NormalizedRect& rect);

} // namespace quarn

template <> struct std::hash<quarn::NormalizedRect> {
    size_t operator()(const quarn::NormalizedRect& rect) const { return rect.hash(); }
};
