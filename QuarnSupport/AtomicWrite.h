#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace quarn {

// Replaces `path` with `contents` all at once: a temporary file beside it is written, flushed to disk and
// renamed over it, so readers see either the old or the new contents. File-system errors are thrown.
void writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0644);

// The same for a file that must not exist yet: it appears whole or not at all, and an existing file (or
// anything else at that path, a dangling link included) is left untouched; that case is thrown as a
// filesystem error with EEXIST.
void writeNewFile(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0644);

} // namespace quarn
