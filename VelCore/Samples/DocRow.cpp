/*
 * Gives lenient access to the named cells of a row, and builds, sorts, hashes and converts rows to
 * and from JSON. The readers look a column up without adding it, so asking for a missing one
 * leaves the row unchanged; sorting goes through the same text lookup.
 */
#include "VelCore/Samples/DocRow.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"

namespace vel {

std::optional<quarn::JSONValue> DocRow::value(std::string_view column) const {
    const auto found = values.find(column);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

std::string DocRow::text(std::string_view column) const {
    const auto found = values.find(column);
    return found == values.end() ? std::string() : found->second.text();
}

int64_t DocRow::intValue(std::string_view column) const {
    const auto found = values.find(column);
    if (found == values.end()) return 0;
    return found->second.intValue().value_or(0);
}

std::vector<DocRow> DocRow::lines(const std::vector<std::string>& texts) {
    std::vector<DocRow> rows;
    rows.reserve(texts.size());
    for (const auto& text : texts)
        rows.push_back(DocRow{{{"line", quarn::JSONValue(text)}}});
    return rows;
}

void DocRow::sortByDate(std::vector<DocRow>& rows) {
    // "yyyy-MM-dd" texts compare like their dates; UTF-8 byte order is Unicode scalar order.
    std::stable_sort(rows.begin(), rows.end(), [](const DocRow& left, const DocRow& right) {
        return left.text("date") < right.text("date");
    });
}

// Each step mixes in the seed so far, so the result depends on the order of the cells. Equal rows
// hash alike only as long as the container walks equal contents in the same order.
size_t DocRow::hash() const {
    size_t seed = values.size();
    for (const auto& [key, value] : values) {
        seed ^= std::hash<std::string>()(key) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= value.hash() + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

void to_json(nlohmann::json& json, const DocRow& row) {
    // Starting from an explicit object makes a row without cells write {} instead of null, which
    // from_json would reject.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, value] : row.values)
        values[key] = value.toJSON();
    json = {{"values", std::move(values)}};
}

void from_json(const nlohmann::json& json, DocRow& row) {
    namespace fields = quarn::JSONFields;
    fields::requireObject(json);
    // The cells are gathered in a separate object first, so a cell that fails to convert leaves
    // row.values as it was.
    row.values = fields::at("values", [&] {
        const auto& values = json.at("values");
        if (!values.is_object()) throw fields::wrongType("object", values);
        quarn::JSONValue::Object read;
        for (const auto& [key, value] : values.items())
            read.emplace(key, quarn::JSONValue::fromJSON(value));
        return read;
    });
}

} // namespace vel
