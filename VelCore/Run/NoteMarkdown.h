#pragma once

#include <string>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"

namespace vel {

// A structured note (an object a model filled in field by field) as the Markdown saved as its note file:
// one block per field in the given order, blank lines between them. Scalars read "**title**: text", lists
// a title line and "- item" lines, tables a title, a header, a rule and a line per row. Texts are the
// fields' content: a line that Markdown would read as a heading, rule, quote, list item, table row or fence
// is backslash-escaped, and a table cell stays on one line with its bars escaped. Cannot fail: a missing
// member or a note that is no object counts as null.
std::string markdown(const quarn::JSONValue& note, const std::vector<quarn::FieldSpec>& fields);

} // namespace vel
