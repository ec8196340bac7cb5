/*
 * Renders a note as Markdown, one block per field in the order of `fields`. markdown() looks up
 * each field's member and picks tableBlock(), listBlock() or a title-and-text line by the field's
 * type; the members' texts pass through markdownCell() or markdownContent() before they are
 * joined.
 */
#include "VelCore/Run/NoteMarkdown.h"

#include <algorithm>
#include <string_view>

#include "VelCore/Run/Joined.h"
#include "VelCore/Run/MarkdownText.h"

namespace vel {

namespace {

using quarn::FieldSpec;
using quarn::JSONValue;

// A missing member and one that is no array both give no elements, so a list shrinks to its title
// and a table to its header and rule.
std::vector<JSONValue> elementsOf(const JSONValue* value) {
    if (!value || !value->arrayPtr()) return {};
    return *value->arrayPtr();
}

std::string tableBlock(const FieldSpec& field, const JSONValue* value) {
    const std::vector<FieldSpec> columns = field.columns.value_or(std::vector<FieldSpec>{});
    std::vector<std::string> titles;
    std::vector<std::string> rules;
    for (const auto& column : columns) {
        titles.push_back(column.title);
        rules.emplace_back("---");
    }
    std::vector<std::string> lines{"| " + joined(titles, " | ") + " |", "|" + joined(rules, "|") + "|"};
    for (const auto& row : elementsOf(value)) {
        std::vector<std::string> cells;
        // Walks the columns, not the row's members, so each line has as many cells as the header;
        // a missing member leaves its cell empty.
        for (const auto& column : columns) {
            const JSONValue* cell = row.get(column.name);
            cells.push_back(cell ? markdownCell(cell->text()) : "");
        }
        lines.push_back("| " + joined(cells, " | ") + " |");
    }
    return "**" + field.title + "**\n\n" + joined(lines, "\n");
}

std::string listBlock(const FieldSpec& field, const JSONValue* value) {
    std::vector<std::string> lines;
    for (const auto& item : elementsOf(value))
        lines.push_back("- " + markdownContent(item.text()));
    return "**" + field.title + "**\n" + joined(lines, "\n");
}

} // namespace

std::string markdown(const JSONValue& note, const std::vector<FieldSpec>& fields) {
    std::vector<std::string> blocks;
    for (const auto& field : fields) {
        const JSONValue* value = note.get(field.name);
        switch (field.type) {
        case FieldSpec::FieldType::table:
            blocks.push_back(tableBlock(field, value));
            break;
        case FieldSpec::FieldType::list:
            blocks.push_back(listBlock(field, value));
            break;
        default:
            // Covers each type but table and list; a missing member leaves the title with empty
            // text.
            blocks.push_back("**" + field.title +
                             "**: " + (value ? markdownContent(value->text()) : std::string()));
        }
    }
    return joined(blocks, "\n\n");
}

} // namespace vel
