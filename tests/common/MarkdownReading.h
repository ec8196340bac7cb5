#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarntest {

// What a Markdown reader (md4c, with GitHub's tables, strikethrough and task lists) finds in a text.
struct MarkdownReading {
    // Every block as it opens, in order: "P", "H1" … "H6", "UL", "OL", "LI", "LI[ ]" (a task item),
    // "QUOTE", "HR", "CODE", "HTML", "TABLE", …
    std::vector<std::string> blocks;
    // Every link ("A <address>"), picture ("IMG <address>") and piece of raw HTML ("HTML <tag>"), in order.
    std::vector<std::string> reaches;
    // The text a reader sees: each block's text on its own line, a line break inside a block as "\n".
    std::string text;
};

MarkdownReading readMarkdown(std::string_view markdown);

} // namespace quarntest
