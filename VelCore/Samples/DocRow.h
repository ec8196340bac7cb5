#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// One row of a scanned page or of the books: column name to value. Text columns hold strings, integer
// columns integral numbers; a row may carry more columns than its template names.
struct DocRow {
    quarn::JSONValue::Object values{};

    // The cell, or nothing when the row has no such column.
    std::optional<quarn::JSONValue> value(std::string_view column) const;
    // The cell's plain text ("" when missing): strings exactly as stored, integral numbers as bare digits.
    std::string text(std::string_view column) const;
    // The cell as a whole number, read leniently ("12,000 " → 12000, 2.5 → 3); 0 when it is missing or
    // gives none.
    int64_t intValue(std::string_view column) const;

    // One row per text, each with the single column "line".
    static std::vector<DocRow> lines(const std::vector<std::string>& texts);
    // Stable, ascending by the text of "date"; rows without a date come first.
    static void sortByDate(std::vector<DocRow>& rows);

    bool operator==(const DocRow&) const = default;
    size_t hash() const;
};

// {"values": {…}}; reading requires "values" to be an object.
void to_json(nlohmann::json& json, const DocRow& row);
void from_json(const nlohmann::json& json, DocRow& row);

} // namespace vel

template <> struct std::hash<vel::DocRow> {
    size_t operator()(const vel::DocRow& row) const { return row.hash(); }
};
