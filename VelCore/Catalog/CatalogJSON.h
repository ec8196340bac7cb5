#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VelCore/Catalog/Coding.h"

// Reading the catalog folder's JSON files, which come from outside and are hostile until decoded.
namespace vel::CatalogJSON {

// Deeper arrays and objects are refused while parsing, so that no later recursion can run out of stack.
inline constexpr size_t maxDepth = 256;

// One JSON document. Text that is not JSON (also a NUL byte, invalid UTF-8 or nesting deeper than
// `maxDepth`) fails with a dataCorrupted DecodingError at the empty path.
nlohmann::json parse(std::string_view text);

// The JSON of a regular file of at most quarn::FileLimit::catalog bytes. File errors are QuarnErrors that
// name the file; a document that does not parse fails as `parse` does.
nlohmann::json readFile(const std::filesystem::path& file);

// One value of type T from JSON text.
template <typename T> T decode(std::string_view text) {
    return coding::decodeValue<T>(parse(text));
}

} // namespace vel::CatalogJSON
