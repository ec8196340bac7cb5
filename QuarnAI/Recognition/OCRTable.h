#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Image/NormalizedRect.h"

namespace quarn {

// One table of a document: cell texts row by row, each row holding the cells that start in it, left to
// right.
struct OCRTable {
    std::vector<std::vector<std::string>> rows;
    NormalizedRect box;

    bool operator==(const OCRTable&) const = default;
    size_t hash() const;
};

// {"rows", "box"}, both required when reading.
void to_json(nlohmann::json& json, const OCRTable& table);
void from_json(const nlohmann::json& json, OCRTable& table);

} // namespace quarn

template <> struct std::hash<quarn::OCRTable> {
    size_t operator()(const quarn::OCRTable& table) const { return table.hash(); }
};
