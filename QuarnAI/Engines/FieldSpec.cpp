#include "QuarnAI/Engines/FieldSpec.h"

#include <array>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

namespace {

using FieldType = FieldSpec::FieldType;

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

std::string promptLine(const FieldSpec& field) {
    std::string line = "- " + field.name + " (" + field.title + ")";
    if (field.description) line += ": " + *field.description;
    if (field.options) line += " · 선택지: " + joined(*field.options, ", ");
    if (field.type == FieldType::list) line += " · 문장 목록";
    if (field.type == FieldType::boolean) line += " · true/false";
    if (field.columns) {
        std::vector<std::string> entries;
        for (const auto& column : *field.columns) {
            std::string entry = column.name + "(" + column.title;
            if (column.description) entry += ", " + *column.description;
            entries.push_back(entry + ")");
        }
        line += " · 표: " + joined(entries, ", ");
    }
    return line;
}

OutputSchema propertySchema(const FieldSpec& field, const std::string& objectName) {
    switch (field.type) {
    case FieldType::text:
    case FieldType::longtext:
        return OutputSchema::string();
    case FieldType::enumeration:
        return OutputSchema::choice(field.options.value_or(std::vector<std::string>{}));
    case FieldType::list:
        return OutputSchema::array(OutputSchema::string());
    case FieldType::boolean:
        return OutputSchema::boolean();
    case FieldType::integer:
        return OutputSchema::integer();
    case FieldType::number:
        return OutputSchema::number();
    case FieldType::table:
        return OutputSchema::array(FieldSpec::outputSchema(field.columns.value_or(std::vector<FieldSpec>{}),
                                                           objectName + "_" + field.name));
    }
    return OutputSchema::string();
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

OutputSchema FieldSpec::outputSchema(const std::vector<FieldSpec>& fields, const std::string& objectName) {
    std::vector<OutputSchema::Property> properties;
    for (const auto& field : fields) {
        std::string description = field.title;
        if (field.description) description += " — " + *field.description;
        bool optional = field.required.has_value() && !*field.required;
        properties.emplace_back(field.name, propertySchema(field, objectName), std::move(description),
                                optional);
    }
    return OutputSchema::object(objectName, std::move(properties));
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
    if (field.description) json["description"] = *field.description;
    if (field.options) json["options"] = *field.options;
    if (field.columns) json["columns"] = *field.columns;
    if (field.required) json["required"] = *field.required;
}

void from_json(const nlohmann::json& json, FieldSpec& field) {
    auto typeText = json.at("type").get<std::string>();
    auto type = FieldSpec::typeNamed(typeText);
    if (!type) throw std::invalid_argument("unknown field type \"" + typeText + "\"");
    field.name = json.at("name").get<std::string>();
    field.title = json.at("title").get<std::string>();
    field.type = *type;
    auto optionalMember = [&](const char* key, auto& target) {
        auto found = json.find(key);
        if (found == json.end() || found->is_null()) {
            target.reset();
        } else {
            target = found->template get<typename std::decay_t<decltype(target)>::value_type>();
        }
    };
    optionalMember("description", field.description);
    optionalMember("options", field.options);
    optionalMember("columns", field.columns);
    optionalMember("required", field.required);
}

} // namespace quarn
