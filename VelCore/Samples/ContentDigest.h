#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vel {

// The version digest of a value, the one used for sample sets, search indexes and judging runs: SHA-256 of
// the value's one-line JSON with sorted keys and escaped slashes, followed by the salt's UTF-8 bytes; the
// first 8 bytes as 16 lowercase hexadecimal digits. Never throws.
//
// A value without a JSON form (a text that is not UTF-8, a number that is not finite) gets a fresh random
// digest each time, and the failure is logged: a fixed digest would let every such value look unchanged,
// so whatever was made from an older value would pass for current.
std::string contentDigest(const nlohmann::json& value, std::string_view salt);

// The digest given to a value that cannot be encoded, logged with `reason`.
std::string contentDigestOfUnencodable(std::string_view reason);

// Any value with a to_json; encoding failures are treated as above.
template <typename T> std::string contentDigest(const T& value, std::string_view salt) {
    nlohmann::json encoded;
    try {
        encoded = value;
    } catch (const std::exception& error) {
        return contentDigestOfUnencodable(error.what());
    }
    return contentDigest(encoded, salt);
}

} // namespace vel
