/*
 * Reads lists of form fields from JSON, checks them and turns them into prompt lines and an output
 * schema. Loading a file parses the text, decodes it recursively and then checks the whole tree.
 * Table columns are fields themselves, so decoding, checking and schema building each recurse into
 * them. Errors gather the path to the field on the way out, and loading adds the file.
 */
#include "QuarnAI/Engines/FieldSpec.h"

#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

using FieldType = FieldSpec::FieldType;

// The JSON texts are not all the enumerator names: `enumeration`, `boolean` and `integer` are
// "enum", "bool" and "int". Both lookups read this table, so each type needs a row.
constexpr std::array<std::pair<FieldType, std::string_view>, 8> typeNames{{
    {FieldType::text, "text"},
    {FieldType::longtext, "longtext"},
    {FieldType::enumeration, "enum"},
    {FieldType::list, "list"},
    {FieldType::boolean, "bool"},
    {FieldType::integer, "int"},
    {FieldType::number, "number"},
    {FieldType::table, "table"},
}};

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// Builds one line such as "- status (상태) · 선택지: a, b". Options and columns appear whenever they
// are set, whatever the type.
std::string promptLine(const FieldSpec& field) {
    std::string line = "- " + field.name + " (" + field.title + ")";
    if (field.description) line += ": " + *field.description;
    if (field.options) line += " · 선택지: " + joined(*field.options, ", ");
    if (field.type == FieldType::list) line += " · 문장 목록";
    if (field.type == FieldType::boolean) line += " · true/false";
    if (field.columns) {
        std::vector<std::string> entries;
        for (const auto& column : *field.columns) {
            // A column reads "qty(수량)", or "qty(수량, 개수)" with a description.
            std::string entry = column.name + "(" + column.title;
            if (column.description) entry += ", " + *column.description;
            entries.push_back(entry + ")");
        }
        line += " · 표: " + joined(entries, ", ");
    }
    return line;
}

using JSONFields::FieldError;

// JSON nesting of a field-list file: each level of fields is an array and an object, and the options
// add one more; far more than `maxNesting` allows, yet small enough for any recursion.
constexpr size_t maxDocumentDepth = 64;

void decodeField(const nlohmann::json& json, FieldSpec& field, size_t depth);

std::vector<FieldSpec> decodeFields(const nlohmann::json& list, size_t depth) {
    // The top list has depth 1 and each table's columns one more. The limit is tested before the
    // list is read, which bounds the mutual recursion with `decodeField`.
    if (depth > FieldSpec::maxNesting) {
        throw FieldError("", "표가 " + std::to_string(FieldSpec::maxNesting) + "단계보다 깊게 중첩되어 있다");
    }
    if (!list.is_array()) throw JSONFields::wrongType("array", list);
    std::vector<FieldSpec> fields(list.size());
    for (size_t index = 0; index < list.size(); ++index) {
        JSONFields::at(JSONFields::elementSegment(list[index], index, "name"),
                       [&] { decodeField(list[index], fields[index], depth); });
    }
    return fields;
}

void decodeField(const nlohmann::json& json, FieldSpec& field, size_t depth) {
    JSONFields::requireObject(json);
    auto typeText = JSONFields::requiredString(json, "type");
    auto type = FieldSpec::typeNamed(typeText);
    // An unknown type throws before `field` is changed.
    if (!type) throw FieldError("type", "알 수 없는 종류다 (\"" + typeText + "\")");
    field.name = JSONFields::requiredString(json, "name");
    field.title = JSONFields::requiredString(json, "title");
    field.type = *type;
    field.description = JSONFields::optionalString(json, "description");
    field.options = JSONFields::optional<std::vector<std::string>>(json, "options");
    // Clears columns left in a reused `field`, since the block below assigns them only when
    // present; a null value counts as absent.
    field.columns.reset();
    auto columns = json.find("columns");
    if (columns != json.end() && !columns->is_null())
        field.columns = JSONFields::at("columns", [&] { return decodeFields(*columns, depth + 1); });
    field.required = JSONFields::optional<bool>(json, "required");
}

// A field's texts end up inside prompt lines and schema text, one line per field.
void checkText(const std::string& segment, const std::string& text) {
    if (Unicode::hasControlCharacters(text)) throw FieldError(segment, "제어 문자가 들어 있다");
}

void checkFields(const std::vector<FieldSpec>& fields) {
    // Names must be unique within one list only; each table's columns start a new map, so a column
    // may share the name of an outer field. The value is the earlier field's path segment, quoted
    // in the error.
    std::map<std::string, std::string> seen;
    for (size_t index = 0; index < fields.size(); ++index) {
        const FieldSpec& field = fields[index];
        std::string segment = JSONFields::elementSegment(index, field.name);
        JSONFields::at(segment, [&] {
            if (field.name.empty()) throw FieldError("name", "비어 있다");
            checkText("name", field.name);
            auto [earlier, added] = seen.emplace(field.name, segment);
            if (!added) throw FieldError("name", "같은 이름이 " + earlier->second + "에 이미 있다");
            checkText("title", field.title);
            if (field.description) checkText("description", *field.description);
            if (field.options) {
                for (size_t option = 0; option < field.options->size(); ++option)
                    checkText("options" + JSONFields::elementSegment(option), (*field.options)[option]);
            }
            // Only the enum type needs options; other types may carry them, and they are still
            // checked above for control characters.
            if (field.type == FieldType::enumeration && (!field.options || field.options->empty()))
                throw FieldError("options", "선택지가 없다");
            if (field.columns) JSONFields::at("columns", [&] { checkFields(*field.columns); });
        });
    }
}

// Maps a field to the schema of its value. Only an explicit `required` of false makes `empty`
// allowed; an unset one behaves as required and follows `blanks`.
OutputSchema propertySchema(const FieldSpec& field, const std::string& objectName,
                            FieldSpec::BlankText blanks) {
    // A required text the flow saves or speaks as it comes must hold content; one of a form that flags empty
    // fields is emptied when it holds none or a placeholder; an optional one allows "nothing".
    const auto empty = field.required == false                   ? OutputSchema::Empty::allowed
                       : blanks == FieldSpec::BlankText::refused ? OutputSchema::Empty::refused
                                                                 : OutputSchema::Empty::blanked;
    const OutputSchema text = OutputSchema::text(empty);
    switch (field.type) {
    case FieldType::text:
        // A short value answers the field's question: a name, a time, an amount or a code, digits alone
        // included.
        return OutputSchema::text(empty, AnswerText::Asked::answer);
    case FieldType::longtext:
        // A form's note may say there is nothing to note ("특이사항 없음"): it keeps that and is flagged only
        // when it holds nothing at all.
        return OutputSchema::text(empty == OutputSchema::Empty::blanked ? OutputSchema::Empty::allowed
                                                                        : empty);
    case FieldType::enumeration:
        return OutputSchema::choice(field.options.value_or(std::vector<std::string>{}), empty);
    case FieldType::list:
        // The rule for empty text applies to each item here, not to the list.
        return OutputSchema::array(text);
    case FieldType::boolean:
        return OutputSchema::boolean();
    case FieldType::integer:
        return OutputSchema::integer();
    case FieldType::number:
        return OutputSchema::number();
    case FieldType::table:
        // Columns become the object of one row. The name grows with each level, so table "items"
        // in "Result" gives "Result_items", and `blanks` carries down unchanged.
        return OutputSchema::array(FieldSpec::outputSchema(field.columns.value_or(std::vector<FieldSpec>{}),
                                                           objectName + "_" + field.name, blanks));
    }
    return text;
}

} // namespace

size_t FieldSpec::hash() const {
    return hashFields(name, title, static_cast<int>(type), description, options, columns, required);
}

std::string FieldSpec::promptLines(const std::vector<FieldSpec>& fields) {
    std::vector<std::string> lines;
    for (const auto& field : fields)
        lines.push_back(promptLine(field));
    return joined(lines, "\n");
}

OutputSchema FieldSpec::outputSchema(const std::vector<FieldSpec>& fields, const std::string& objectName,
                                     BlankText blanks) {
    std::vector<OutputSchema::Property> properties;
    for (const auto& field : fields) {
        std::string description = field.title;
        if (field.description) description += " — " + *field.description;
        // Unset and true both give false here, matching the rule in `propertySchema`.
        bool optional = field.required.has_value() && !*field.required;
        properties.emplace_back(field.name, propertySchema(field, objectName, blanks), std::move(description),
                                optional);
    }
    return OutputSchema::object(objectName, std::move(properties));
}

std::vector<FieldSpec> FieldSpec::decodeList(const nlohmann::json& json) {
    // Structure and types are settled first, then the content rules are checked on the finished
    // list, so a caller never receives an unchecked one.
    auto fields = decodeFields(json, 1);
    check(fields);
    return fields;
}

void FieldSpec::check(const std::vector<FieldSpec>& fields) {
    checkFields(fields);
}

std::vector<FieldSpec> FieldSpec::load(const std::filesystem::path& file) {
    // The size cap applies on reading and the nesting cap on parsing, both before the recursive
    // decoding starts.
    std::string text = readRegularFile(file, maxFileBytes);
    try {
        return decodeList(JSONFields::parseDocument(text, maxDocumentDepth));
    } catch (const FieldError& error) {
        // Only here is the file known, so the error with its field path gets the file added and
        // leaves as a plain QuarnError; other exceptions pass unchanged.
        throw QuarnError(error.inFile(file));
    }
}

std::string_view FieldSpec::typeName(FieldType type) {
    for (const auto& [candidate, name] : typeNames) {
        if (candidate == type) return name;
    }
    return {};
}

std::optional<FieldSpec::FieldType> FieldSpec::typeNamed(std::string_view name) {
    for (const auto& [type, candidate] : typeNames) {
        if (candidate == name) return type;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const FieldSpec& field) {
    json = nlohmann::json{
        {"name", field.name}, {"title", field.title}, {"type", FieldSpec::typeName(field.type)}};
    // Unset members are left out rather than written as null. For `required` this keeps "not
    // given" apart from an explicit false.
    if (field.description) json["description"] = *field.description;
    if (field.options) json["options"] = *field.options;
    if (field.columns) json["columns"] = *field.columns;
    if (field.required) json["required"] = *field.required;
}

void from_json(const nlohmann::json& json, FieldSpec& field) {
    // Counts as depth 1, as in a top-level list. Only the structure is decoded; the content rules
    // of `check` are not applied here.
    decodeField(json, field, 1);
}

} // namespace quarn
