/*
 * Turns catalog ids into single folder names and tests ids for validation.
 */
#include "VelCore/Catalog/SafeName.h"

namespace vel::AppPaths {

std::string safeName(std::string_view id) {
    std::string name(id);
    for (char& c : name) {
        if (c == '/' || c == ':' || c == '\0') c = '-';
    }
    // Checked after the replacement: ".." becomes "_..", while "/" is already "-" and stays so.
    if (name.empty() || name == "." || name == "..") name.insert(0, "_");
    return name;
}

bool isFolderSafe(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('\0') == std::string_view::npos;
}

} // namespace vel::AppPaths
