#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Strict field readers for the AI layer's value types: a missing required key or a value of the wrong
// type throws nlohmann's own exceptions; optional keys may be missing or null.
namespace quarn::JSONFields {

// A JSON number as a signed 64-bit integer. Floats count only when integral and in range; booleans never.
int64_t int64Value(const nlohmann::json& value);

int64_t requiredInt64(const nlohmann::json& object, const char* key);
std::optional<int64_t> optionalInt64(const nlohmann::json& object, const char* key);
std::string requiredString(const nlohmann::json& object, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);

// The JSON type is deduced so that this header needs only the forward declaration of nlohmann::json.
template <typename T, typename JSON> T required(const JSON& object, const char* key) {
    return object.at(key).template get<T>();
}

template <typename T, typename JSON> std::optional<T> optional(const JSON& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->template get<T>();
}

// Throws unless `value` is a JSON object, so that a stray array or number fails with a clear type error.
void requireObject(const nlohmann::json& value, const char* what);

// ISO 8601 in UTC with whole seconds and a trailing Z ("2025-03-01T09:30:00Z").
std::string isoDate(std::chrono::system_clock::time_point time);
// Reads what `isoDate` writes, also with fractional seconds or a numeric offset; throws on anything else.
std::chrono::system_clock::time_point parseISODate(const nlohmann::json& value);

} // namespace quarn::JSONFields
