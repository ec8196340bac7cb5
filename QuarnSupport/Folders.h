#pragma once

#include <sys/types.h>

#include <filesystem>

namespace quarn {

// Creates `folder` and its missing parents with `mode` (0755 unless given), never with group or world
// write, whatever the umask: a folder the program installs into must not let another local user swap its
// files. Folders that already exist are left as they are. Returns whether `folder` itself was created;
// file-system errors are thrown (std::filesystem::filesystem_error).
bool createFolders(const std::filesystem::path& folder, mode_t mode = 0755);

} // namespace quarn
