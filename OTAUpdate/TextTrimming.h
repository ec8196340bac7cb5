#pragma once

#include <string_view>

// Trimming as the updater's texts need it, by Unicode code point. Invalid UTF-8 is never trimmed.
namespace ota::TextTrimming {

// Without leading and trailing space separators (U+0020, U+00A0, U+2000–U+200A and the others of
// category Zs) and tabs; line breaks stay.
std::string_view spaces(std::string_view text);
// Also without line breaks (U+000A–U+000D, U+0085, U+2028, U+2029).
std::string_view spacesAndNewlines(std::string_view text);

} // namespace ota::TextTrimming
