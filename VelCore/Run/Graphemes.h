#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The user-perceived characters (extended grapheme clusters) of UTF-8 text, each as its own UTF-8 text.
std::vector<std::string> graphemes(std::string_view text);

// Every cut of text a person reads goes through these, so that no cut splits a syllable of jamo, an
// emoji sequence or a flag. Invalid bytes count as one character each.

// The byte length of the first `count` user-perceived characters (all of the text when it has fewer).
size_t graphemePrefixLength(std::string_view text, size_t count);
// The first `count` user-perceived characters.
std::string firstGraphemes(std::string_view text, size_t count);
// The last `count` user-perceived characters.
std::string lastGraphemes(std::string_view text, size_t count);
// How many user-perceived characters the text holds, counting no further than `limit`.
size_t graphemeCount(std::string_view text, size_t limit = std::numeric_limits<size_t>::max());

// The first `count` user-perceived characters with every line break made a space: a preview on one line.
std::string oneLinePrefix(std::string_view text, size_t count);

// The first Unicode scalar of the text; absent for the empty text. A malformed start reads as U+FFFD.
std::optional<char32_t> firstScalar(std::string_view text);

} // namespace vel
