#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnSupport/TaskContext.h"

// The pinned uv and Python of the tool environments.
namespace quarn::PythonPin {

inline constexpr std::string_view uvVersion = "0.12.24";
inline constexpr std::string_view pythonVersion = "3.13";
// The Linux x86_64 release archive; it holds one folder with the uv program.
// Stands where a published digest has not been recorded yet: nothing hashes to it, so an archive checked
// against it is always refused; it never means "accept anything".
inline constexpr std::string_view unknownDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";
// The archive's address, size and SHA-256 as pins.json records them (no size and unknownDigest while it
// records none: the release host cannot be reached from the build machines).
std::string_view uvURL();
std::optional<int64_t> uvBytes();
std::string_view uvDigest();

// The uv archive to fetch and accept. The defaults are the pin; the environment may point elsewhere (a
// mirror, a stand-in) and name the digest to accept:
//   QUARN_UV_ARCHIVE_URL      http(s) address of the archive
//   QUARN_UV_ARCHIVE_SHA256   its SHA-256 (64 hexadecimal digits)
//   QUARN_UV_ARCHIVE_BYTES    its size in bytes
// An empty value counts as unset; a malformed one is a QuarnError naming the variable.
struct Settings {
    std::string archiveURL{uvURL()};
    std::string archiveDigest{uvDigest()};
    std::optional<int64_t> archiveBytes = uvBytes();

    bool operator==(const Settings&) const = default;

    static Settings fromEnvironment();
    // The override when bound, else fromEnvironment().
    static Settings current();
};

// Bound for the duration of a task (tests, a caller with its own mirror); child tasks inherit it.
extern const TaskLocal<Settings> settingsOverride;

inline constexpr const char* archiveURLVariable = "QUARN_UV_ARCHIVE_URL";
inline constexpr const char* archiveDigestVariable = "QUARN_UV_ARCHIVE_SHA256";
inline constexpr const char* archiveBytesVariable = "QUARN_UV_ARCHIVE_BYTES";

} // namespace quarn::PythonPin
