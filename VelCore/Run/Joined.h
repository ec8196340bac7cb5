#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The parts with `separator` between each two; empty for no parts.
inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

} // namespace vel
