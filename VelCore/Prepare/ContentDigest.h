#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vel {

// The version text of a prepared artefact: lower-case hexadecimal SHA-256 of the value's compact JSON with
// every object's keys sorted, followed by the UTF-8 bytes of `extra`. A value that cannot be encoded
// contributes no bytes.
std::string contentDigestOfJSON(const nlohmann::json& value, std::string_view extra);

template <typename T> std::string contentDigest(const T& value, std::string_view extra) {
    nlohmann::json json;
    try {
        json = value;
    } catch (const nlohmann::json::exception&) {
        return contentDigestOfJSON(nlohmann::json(nlohmann::json::value_t::discarded), extra);
    }
    return contentDigestOfJSON(json, extra);
}

} // namespace vel
