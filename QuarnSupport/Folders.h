#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace quarn {

// The one folder maker: creates `folder` and its missing parents with exactly `mode`, whatever the umask,
// and never with group or world write: a folder the program installs into must not let another local user
// swap its files. 0700 (the default) suits the data and core folders and everything under them; a folder
// meant to be served (a distribution folder) is made 0755. Folders that already exist are left as they
// are. Returns whether `folder` itself was created; file-system errors are thrown
// (std::filesystem::filesystem_error), a name on the way taken by a file as FileProblem::notAFolder.
bool createFolders(const std::filesystem::path& folder, mode_t mode = 0700);
// The same with the failure in `error` instead of thrown, for callers that go on without the folder.
bool createFolders(const std::filesystem::path& folder, mode_t mode, std::error_code& error) noexcept;

// The user's home folder: HOME when set and non-empty, else the password database's entry, else "/".
std::filesystem::path userHomeFolder();

// The per-user data and configuration folders of the XDG base-directory rules: XDG_DATA_HOME or
// XDG_CONFIG_HOME when absolute (the rules ignore a relative one), else ~/.local/share and ~/.config.
std::filesystem::path userDataFolder();
std::filesystem::path userConfigFolder();

// An environment variable's value, or null when it is unset or empty.
const char* nonEmptyEnvironment(const char* name);

} // namespace quarn
