#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn {

// `text` as one strict JSON document, of any top-level kind; absent on any error. Nothing but white space
// may follow the value. nlohmann's reader takes a NUL byte for the end of its input, so "1\0junk" would
// pass for 1; a NUL never belongs to JSON text (not even inside a string), so text holding one is refused.
template <typename Json = nlohmann::json> std::optional<Json> parseJSONDocument(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The same, also absent when arrays and objects nest deeper than `maxDepth` (the top level is depth 1), so
// that code walking the value recursively cannot run out of stack on a hostile file.
template <typename Json = nlohmann::json>
std::optional<Json> parseJSONDocument(std::string_view text, size_t maxDepth) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    bool tooDeep = false;
    auto limitDepth = [&](int depth, nlohmann::json::parse_event_t event, Json&) {
        bool opens = event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start;
        if (opens && static_cast<size_t>(depth) >= maxDepth) tooDeep = true;
        return !tooDeep;
    };
    auto value = Json::parse(text, limitDepth, false);
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
}

} // namespace quarn
