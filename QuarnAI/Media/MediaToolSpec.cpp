/*
 * Derives a tool's environment name and package list from its environment field alone, so tools
 * that share an environment share both.
 */
#include "QuarnAI/Media/MediaToolSpec.h"

namespace quarn {

std::string MediaToolSpec::environmentName() const {
    return std::string(rawValue(environment));
}

std::vector<std::string> MediaToolSpec::packages() const {
    return pins(environment);
}

} // namespace quarn
