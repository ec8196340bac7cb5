#pragma once

#include <string>
#include <string_view>

namespace vel {

// A text someone else wrote (a model's answer, a field of a note) as content of a Markdown file: every
// line that Markdown would read as a heading, a rule, a quote, a list item, a table row or a fence has its
// first mark backslash-escaped, so that the text can never start a section of the file. `afterLabel`: the
// first line follows a label on its own line ("**메모**: …"), where no block can start.
std::string markdownContent(std::string_view text, bool afterLabel = false);

// The same text as one cell of a Markdown table: on its row (line breaks become spaces) and inside its
// column (bars escaped).
std::string markdownCell(std::string_view text);

} // namespace vel
