#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The text forms of the sample data's JSON. Keys come out sorted by their UTF-8 bytes (the order of
// nlohmann::json's objects), arrays in their order, integers as integers.
namespace vel::SampleJSON {

// Data files and recording truths: pretty printed, slashes as they are ("10/21").
std::string dataText(const nlohmann::json& value);
// Manifests: pretty printed, every slash escaped ("a\/b").
std::string manifestText(const nlohmann::json& value);
// What digests are taken of: one line, every slash escaped. Absent when the value has no JSON form: a
// text that is not UTF-8 or a number that is not finite.
std::optional<std::string> canonicalText(const nlohmann::json& value);

// Replaces `file` with `bytes` in one plain write (the set folder is swapped in whole afterwards, so the
// file itself needs no atomic replacement). Links are not followed; anything but a regular file (a FIFO,
// a device) is refused with NotRegularFileError before a byte is written, without blocking. Throws
// filesystem_error.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// The required object member `key` whose members are all whole numbers; errors name the member.
std::map<std::string, int64_t> requiredIntegerMap(const nlohmann::json& object, const char* key);

} // namespace vel::SampleJSON
