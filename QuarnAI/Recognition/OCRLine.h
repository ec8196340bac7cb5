#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Image/NormalizedRect.h"

namespace quarn {

// One recognised line of text.
struct OCRLine {
    std::string text;
    NormalizedRect box;
    // 0 to 1.
    float confidence = 0;

    bool operator==(const OCRLine&) const = default;
    size_t hash() const;
};

// {"text", "box", "confidence"}, all required when reading.
void to_json(nlohmann::json& json, const OCRLine& line);
void from_json(const nlohmann::json& json, OCRLine& line);

} // namespace quarn

template <> struct std::hash<quarn::OCRLine> {
    size_t operator()(const quarn::OCRLine& line) const { return line.hash(); }
};
