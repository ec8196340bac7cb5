#pragma once

#include <sys/types.h>

#include <filesystem>

namespace quarn {

// Creates `folder` and its missing parents with `mode` (0755 unless given), never with group or world
// write, whatever the umask: a folder the program installs into must not let another local user swap its
// files. Folders that already exist are left as they are. Returns whether `folder` itself was created;
// file-system errors are thrown (std::filesystem::filesystem_error).
bool createFolders(const std::filesystem::path& folder, mode_t mode = 0755);

// The user's home folder: HOME when set and non-empty, else the password database's entry, else "/".
std::filesystem::path userHomeFolder();

// The per-user data and configuration folders of the XDG base-directory rules: XDG_DATA_HOME or
// XDG_CONFIG_HOME when absolute (the rules ignore a relative one), else ~/.local/share and ~/.config.
std::filesystem::path userDataFolder();
std::filesystem::path userConfigFolder();

// An environment variable's value, or null when it is unset or empty.
const char* nonEmptyEnvironment(const char* name);

} // namespace quarn
