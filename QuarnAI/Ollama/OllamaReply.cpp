/*
 * Parses reply text into JSON objects and reads typed members from them, answering absent or an
 * empty list when the text or member has the wrong shape. Both parsers share one template, and
 * integerMember leaves the number conversion to integerValue.
 */
#include "QuarnAI/Ollama/OllamaReply.h"

#include <cmath>

#include "QuarnSupport/JSONDocument.h"
#include <nlohmann/json.hpp>

namespace quarn::OllamaReply {

namespace {

template <typename Json> std::optional<Json> parseAsObject(std::string_view text) {
    auto value = parseJSONDocument<Json>(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

} // namespace

std::optional<nlohmann::json> parseObject(std::string_view text) {
    return parseAsObject<nlohmann::json>(text);
}

std::optional<nlohmann::ordered_json> parseOrderedObject(std::string_view text) {
    return parseAsObject<nlohmann::ordered_json>(text);
}

std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<int64_t> integerValue(const nlohmann::json& value) {
    // Unsigned comes first because is_number_integer is also true for unsigned numbers, and
    // reading one above INT64_MAX as int64_t would turn it negative.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Converting a double outside the int64_t range is undefined, so the bounds stay just
        // inside its limit of about 9.22e18. Within them 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::optional<int64_t> integerMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return integerValue(*found);
}

std::vector<std::string> stringList(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return {};
    std::vector<std::string> strings;
    for (const auto& item : *found) {
        // One item of another kind empties the whole result: ["a", 1] gives no strings, not just
        // "a".
        if (!item.is_string()) return {};
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

} // namespace quarn::OllamaReply
