#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The user-perceived characters (extended grapheme clusters) of UTF-8 text, each as its own UTF-8 text.
std::vector<std::string> graphemes(std::string_view text);

// The first `count` user-perceived characters with every line break made a space: a preview on one line.
std::string oneLinePrefix(std::string_view text, size_t count);

// The first Unicode scalar of the text; absent for the empty text. A malformed start reads as U+FFFD.
std::optional<char32_t> firstScalar(std::string_view text);

} // namespace vel
