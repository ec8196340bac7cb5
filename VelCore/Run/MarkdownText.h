#pragma once

#include <string>
#include <string_view>

namespace vel {

// A text someone else wrote (a model's answer, a field of a note, a record's name) as content of a Markdown
// file, wherever it stands (the first line after "- " or "# " included): every line that Markdown would
// read as a heading, a rule, a quote, a list or task item, a table row or rule, a fence or code has its
// first mark backslash-escaped (code's indentation dropped), and no link, picture, link definition, raw
// HTML or autolink can form anywhere in it. Inline emphasis stays, as do the text's own escapes; what a
// reader renders is the text as written, without a backslash where nothing needed escaping.
std::string markdownContent(std::string_view text);

// The same text as one cell of a Markdown table: on its row (line breaks become spaces), inside its column
// (bars escaped) and without links, pictures or raw HTML.
std::string markdownCell(std::string_view text);

} // namespace vel
