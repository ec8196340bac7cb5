#include "VelCore/Run/NoteMarkdown.h"

#include <algorithm>
#include <string_view>

#include "VelCore/Run/Joined.h"

namespace vel {

namespace {

using quarn::FieldSpec;
using quarn::JSONValue;

// A line of a field's text as content: where Markdown would read it as a heading, a rule, a quote, a list
// item, a table row or a fence, its first mark is backslash-escaped.
std::string contentLine(std::string_view line) {
    size_t indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ')
        ++indent;
    size_t mark = indent;
    while (mark < line.size() && mark - indent < 9 && line[mark] >= '0' && line[mark] <= '9')
        ++mark;
    const bool numbered = mark > indent && mark < line.size() && (line[mark] == '.' || line[mark] == ')');
    const bool marked = mark == indent && mark < line.size() &&
                        std::string_view("#>|-*+_=`~").find(line[mark]) != std::string_view::npos;
    if (!numbered && !marked) return std::string(line);
    return std::string(line.substr(0, mark)) + "\\" + std::string(line.substr(mark));
}

// Text a model wrote goes in as the field's content, so that it cannot start a section of the record.
// `afterLabel`: the first line follows the field's label, where no block can start.
std::string contentText(std::string_view text, bool afterLabel = false) {
    std::string out;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        out += first && afterLabel ? std::string(line) : contentLine(line);
        if (end == text.size()) return out;
        out += '\n';
        start = end + 1;
    }
}

// A table cell stays on its row and inside its column.
std::string cellText(std::string_view text) {
    std::string out;
    for (char character : text) {
        if (character == '\n' || character == '\r') {
            out += ' ';
        } else if (character == '|') {
            out += "\\|";
        } else {
            out += character;
        }
    }
    return out;
}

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
        for (const auto& column : columns) {
            const JSONValue* cell = row.get(column.name);
            cells.push_back(cell ? cellText(cell->text()) : "");
        }
        lines.push_back("| " + joined(cells, " | ") + " |");
    }
    return "**" + field.title + "**\n\n" + joined(lines, "\n");
}

std::string listBlock(const FieldSpec& field, const JSONValue* value) {
    std::vector<std::string> lines;
    for (const auto& item : elementsOf(value))
        lines.push_back("- " + contentText(item.text()));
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
            blocks.push_back("**" + field.title +
                             "**: " + (value ? contentText(value->text(), true) : std::string()));
        }
    }
    return joined(blocks, "\n\n");
}

} // namespace vel
