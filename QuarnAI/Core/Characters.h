#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// User-perceived characters (extended grapheme clusters) of UTF-8 text, for the engines' per-chunk
// counting: cheap for ASCII and reusing one segmenter per thread otherwise. Invalid bytes count as U+FFFD.
namespace quarn::Characters {

// The number of characters; the same as Unicode::graphemeCount.
size_t count(std::string_view text);
// Byte offsets at which the characters end, in order; the last is the text's size.
std::vector<size_t> ends(std::string_view text);

} // namespace quarn::Characters
