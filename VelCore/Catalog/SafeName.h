#pragma once

#include <string>
#include <string_view>

// Catalog ids name folders in the data folder (a scenario's run folders, a sample set's files), so an id
// has to become exactly one harmless path component.
namespace vel::AppPaths {

// Every "/" and ":" (and NUL, which would cut the name short) replaced with "-". An id that would then
// name no component or a special one ("", ".", "..") gets a "_" in front, so it stays inside its parent.
std::string safeName(std::string_view id);

// Whether `id` is a name the catalog may use for a folder: not empty, not "." or "..", and free of NUL.
// Validation reports the others; `safeName` keeps them harmless all the same.
bool isFolderSafe(std::string_view id);

} // namespace vel::AppPaths
