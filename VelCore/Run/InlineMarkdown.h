#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The inline styles a run of text carries, as the screens draw them.
struct TextStyle {
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;

    bool operator==(const TextStyle&) const = default;
};

// A piece of text in one style, with the address it links to when it is a link.
struct StyledRun {
    std::string text{};
    TextStyle style{};
    std::optional<std::string> link{};

    bool operator==(const StyledRun&) const = default;
};

// The inline Markdown of one line of model-written text as styled runs, tolerant of what models write:
// a "**" that is never closed stays visible, a single "~" is never strikethrough, and white space and line
// breaks are kept. Understands **strong**, __strong__, *emphasis*, _emphasis_, `code`, ~~strikethrough~~,
// [links](address) and backslash escapes. Adjacent runs of one style are merged. Never fails.
std::vector<StyledRun> inlineMarkdown(std::string_view text);

// The runs' text joined, without styles.
std::string plainText(const std::vector<StyledRun>& runs);

// A horizontal rule line: without spaces and tabs, three or more of one of "-", "*", "_" and nothing else.
bool isThematicBreak(std::string_view line);

} // namespace vel
