#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/OutputSchema.h"

namespace quarn {

// One form field of a scenario's structured result. Its identity in lists is `name`.
struct FieldSpec {
    // `boolean` and `integer` are "bool" and "int" in JSON.
    enum class FieldType { text, longtext, enumeration, list, boolean, integer, number, table };

    // Key of the field in the structured answer.
    std::string name{};
    // Label shown to people and to the model.
    std::string title{};
    FieldType type = FieldType::text;
    // Extra instruction for the model.
    std::optional<std::string> description{};
    // Allowed values of a choice field.
    std::optional<std::vector<std::string>> options{};
    // Columns of a table field.
    std::optional<std::vector<FieldSpec>> columns{};
    // False marks a field that may stay empty; absent counts as required.
    std::optional<bool> required{};

    bool operator==(const FieldSpec&) const = default;
    size_t hash() const;

    // One line per field, joined by line feeds: "- visit (방문 목적) · 선택지: 검진, 치료".
    static std::string promptLines(const std::vector<FieldSpec>& fields);
    // An object schema named `objectName` with one property per field; table rows are objects named
    // objectName + "_" + the field's name.
    static OutputSchema outputSchema(const std::vector<FieldSpec>& fields, const std::string& objectName);

    // The JSON string value of a type ("enum" for enumeration).
    static std::string_view typeName(FieldType type);
    static std::optional<FieldType> typeNamed(std::string_view name);
};

// "name", "title" and "type" are required; absent optionals are left out; an unknown type cannot be read.
void to_json(nlohmann::json& json, const FieldSpec& field);
void from_json(const nlohmann::json& json, FieldSpec& field);

} // namespace quarn

template <> struct std::hash<quarn::FieldSpec> {
    size_t operator()(const quarn::FieldSpec& field) const { return field.hash(); }
};
