#pragma once

#include <filesystem>

namespace quarn {

// A copy-on-write clone (FICLONE) of the regular file `from` as the new file `to`, sharing its blocks;
// 0, or the errno of the failure (EOPNOTSUPP, EXDEV on file systems or volumes that cannot share). Links
// are followed at neither end, an existing `to` is never replaced, and a failed clone leaves nothing there.
int cloneFile(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace quarn
