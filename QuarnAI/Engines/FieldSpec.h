#pragma once

#include <filesystem>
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
    // What a required text or choice field (and a list's items) may come back as: without content, emptied
    // for a form that flags empty fields to the presenter (OutputSchema::Empty::blanked), or never
    // (OutputSchema::Empty::refused), for fields a flow saves, shows or speaks as they come. Optional fields
    // allow "nothing" (OutputSchema::Empty::allowed), and so does a long text of a form that flags empty
    // fields: a note may say there is nothing to note ("특이사항 없음"), while a short text given a word for
    // "nothing" or "unknown" is emptied and flagged. A short text is the answer to the field's question
    // (AnswerText::Asked::answer: digits alone are whole); a long text and a list's items are sentences.
    enum class BlankText { allowed, refused };
    // An object schema named `objectName` with one property per field; table rows are objects named
    // objectName + "_" + the field's name.
    static OutputSchema outputSchema(const std::vector<FieldSpec>& fields, const std::string& objectName,
                                     BlankText blanks = BlankText::allowed);

    // Fields nest through table columns; a form needs a handful of levels at most (a table of tables is
    // already rare), and deeper lists would only make the prompt and schema grow with the square of it.
    static constexpr size_t maxNesting = 5;
    // The largest file read as a field list.
    static constexpr size_t maxFileBytes = 1024 * 1024;

    // A JSON array of fields, decoded and checked. Failures are JSONFields::FieldError naming the field:
    // "[1](items).columns[0](qty).title: 문자열이어야 한다 (숫자다)".
    static std::vector<FieldSpec> decodeList(const nlohmann::json& json);
    // Throws a JSONFields::FieldError for the first field that breaks a rule: a name that is empty or
    // repeats a sibling's (the answer would have duplicate keys), an enumeration without options, or a
    // control character (a line break would add a line to the prompt) in a name, title, description or
    // option.
    static void check(const std::vector<FieldSpec>& fields);
    // A field-list file (a JSON array of fields), decoded and checked. Throws QuarnError naming the file
    // and the field.
    static std::vector<FieldSpec> load(const std::filesystem::path& file);

    // The JSON string value of a type ("enum" for enumeration).
    static std::string_view typeName(FieldType type);
    static std::optional<FieldType> typeNamed(std::string_view name);
};

// "name", "title" and "type" are required; absent optionals are left out; an unknown type cannot be read,
// nor can columns nested deeper than FieldSpec::maxNesting.
void to_json(nlohmann::json& json, const FieldSpec& field);
void from_json(const nlohmann::json& json, FieldSpec& field);

} // namespace quarn

template <> struct std::hash<quarn::FieldSpec> {
    size_t operator()(const quarn::FieldSpec& field) const { return field.hash(); }
};
