#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/Regex.h"

// Text helpers shared by the checks of generated text.
namespace vel::CheckText {

// The matches of `pattern` in `text`. A search that hits its time limit gives the matches found so far
// and leaves a line naming `check` on standard error, so a long model answer never stalls a check.
std::vector<quarn::RegexMatch> search(const quarn::Regex& pattern, std::string_view text,
                                      std::string_view check);
// The same with the time-out flag, for callers that keep the text after the last match.
quarn::RegexSearch searchWithTimeOut(const quarn::Regex& pattern, std::string_view text,
                                     std::string_view check);
// True when some part of `text` matches (false when the search timed out first; logged as above).
bool contains(const quarn::Regex& pattern, std::string_view text, std::string_view check);
// Every match replaced ("$1" for a group); after a time-out the rest stays as it was (logged as above).
std::string replace(const quarn::Regex& pattern, std::string_view text, std::string_view replacement,
                    std::string_view check);

// A matched number as a double: an optional leading sign, "," separators dropped, any script's decimal
// digits read by their value. Too large for a double gives ±infinity, too small zero; anything else in it
// gives nothing.
std::optional<double> parseNumber(std::string_view number);

// The text with white space and line breaks (Unicode White_Space) removed at both ends.
std::string trimmed(std::string_view text);
// The text with spaces and tabs removed at both ends; line breaks stay.
std::string_view trimmedSpacesAndTabs(std::string_view text);
// True when the text holds a line break (LF, CR, NEL, LS or PS).
bool hasLineBreak(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of valid UTF-8 text, in order.
std::vector<std::string_view> characters(std::string_view text);
// The last `count` characters of `text` before byte offset `end` (fewer at the start of the text).
std::string_view charactersBefore(std::string_view text, size_t end, size_t count);

} // namespace vel::CheckText
