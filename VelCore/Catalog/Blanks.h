#pragma once

#include <string_view>

namespace vel {

// `text` without space separators (Unicode category Zs) and tabs at either end. Line breaks stay, so a
// text of line breaks alone is not blank; that is how uses and presenter notes are read.
std::string_view trimBlanks(std::string_view text);

} // namespace vel
