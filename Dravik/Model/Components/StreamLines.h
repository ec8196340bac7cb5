#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Run/InlineMarkdown.h"

namespace dravik {

// One line of streamed model text as the screens draw it.
struct StreamLine {
    enum class Kind { heading, rule, bullet, plain, gap };

    Kind kind = Kind::gap;
    // The text drawn after the line's markers are taken off (empty for a rule and a gap).
    std::string text{};
    std::vector<vel::StyledRun> runs{};

    bool operator==(const StreamLine&) const = default;
};

// Each "\n"-separated line of `text`, classified by the first rule that applies to it with spaces and tabs
// trimmed from both ends: "# ", "## " or "### " → heading (every leading "#" dropped, trimmed again); a
// thematic break → rule; "- ", "* " or "• " → bullet (the two markers dropped); anything else not empty
// → plain (untrimmed, so indentation stays); empty → gap. An empty text has no lines at all. Any thread.
std::vector<StreamLine> streamLines(std::string_view text);

// One line alone, as streamLines classifies it.
StreamLine streamLine(std::string_view line);

} // namespace dravik
