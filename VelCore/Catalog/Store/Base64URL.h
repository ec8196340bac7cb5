#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel::Base64URL {

// The bytes of base64url text ("-" and "_" in place of "+" and "/", padding optional). Nothing for an empty
// text, a character outside the alphabet, padding anywhere but at the end, or a length that no padding
// can complete.
std::optional<std::string> decode(std::string_view text);

// Base64url text of `bytes` without padding.
std::string encode(std::string_view bytes);

} // namespace vel::Base64URL
