/*
 * Builds rectangles in image fractions from other coordinate systems, joins them, and converts
 * them to and from nested JSON arrays. Reading splits the outer array and hands each half to
 * numberPair, with JSONFields::at given the index at both levels. Nothing here clips or reorders:
 * values outside 0 to 1 and negative sizes pass through.
 */
#include "QuarnAI/Image/NormalizedRect.h"

#include <algorithm>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

// An empty rectangle still counts as a point: {0, 0, 0, 0} united with {0.5, 0.5, 0.2, 0.2} gives
// {0, 0, 0.7, 0.7}, so a default value is no neutral start for a running union.
NormalizedRect NormalizedRect::united(const NormalizedRect& other) const {
    const double left = std::min(minX(), other.minX());
    const double top = std::min(minY(), other.minY());
    return {left, top, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top};
}

NormalizedRect NormalizedRect::fromBottomLeft(double x, double y, double width, double height) {
    // The top edge lies y + height above the bottom: y 0.1 with height 0.2 gives 1 - 0.1 - 0.2 =
    // 0.7.
    return {x, 1 - y - height, width, height};
}

NormalizedRect NormalizedRect::ofPixels(double left, double top, double right, double bottom, int imageWidth,
                                        int imageHeight) {
    // At least 1, so that an image size of zero or less never divides by zero.
    const double width = std::max(imageWidth, 1);
    const double height = std::max(imageHeight, 1);
    return {left / width, top / height, (right - left) / width, (bottom - top) / height};
}

size_t NormalizedRect::hash() const {
    return hashFields(x, y, width, height);
}

void to_json(nlohmann::json& json, const NormalizedRect& rect) {
    json = nlohmann::json::array(
        {nlohmann::json::array({rect.x, rect.y}), nlohmann::json::array({rect.width, rect.height})});
}

namespace {

std::pair<double, double> numberPair(const nlohmann::json& pair) {
    if (!pair.is_array()) throw JSONFields::wrongType("array", pair);
    if (pair.size() != 2) throw JSONFields::FieldError("", "두 수의 배열이어야 한다");
    return {JSONFields::at("[0]", [&] { return pair[0].get<double>(); }),
            JSONFields::at("[1]", [&] { return pair[1].get<double>(); })};
}

} // namespace

void from_json(const nlohmann::json& json, NormalizedRect& rect) {
    if (!json.is_array()) throw JSONFields::wrongType("array", json);
    if (json.size() != 2) throw JSONFields::FieldError("", "[[x, y], [너비, 높이]] 꼴이어야 한다");
    auto [x, y] = JSONFields::at("[0]", [&] { return numberPair(json[0]); });
    auto [width, height] = JSONFields::at("[1]", [&] { return numberPair(json[1]); });
    // Assigned only once both pairs have been read, so a failed read leaves `rect` as it was.
    rect = {x, y, width, height};
}

} // namespace quarn
