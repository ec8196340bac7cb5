#include "QuarnSupport/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace fs = std::filesystem;

bool createFolders(const fs::path& folder, mode_t mode) {
    mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    fs::path path = folder;
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    std::error_code error;
    if (fs::is_directory(path, error)) return false;
    if (auto parent = path.parent_path(); !parent.empty() && parent != path) createFolders(parent, mode);
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir takes the umask's bits away; the folder gets the mode asked for, no more and no less.
        if (::chmod(path.c_str(), mode) != 0)
            throw fs::filesystem_error("chmod", path, std::error_code(errno, std::generic_category()));
        return true;
    }
    const int code = errno;
    if (code != EEXIST)
        throw fs::filesystem_error("mkdir", path, std::error_code(code, std::generic_category()));
    // Someone else may have made it meanwhile.
    if (fs::is_directory(path, error)) return false;
    // A name that is there but leads nowhere (a link loop, a dangling link) says why; one that leads to a
    // file says that it is no folder, not that it exists.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        throw fs::filesystem_error("mkdir", path, std::error_code(errno, std::generic_category()));
    throw fs::filesystem_error("mkdir", path, make_error_code(FileProblem::notAFolder));
}

bool createFolders(const fs::path& folder, mode_t mode, std::error_code& error) noexcept {
    error.clear();
    try {
        return createFolders(folder, mode);
    } catch (const fs::filesystem_error& failure) {
        error = failure.code();
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    return false;
}

const char* nonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

fs::path userHomeFolder() {
    if (const char* home = nonEmptyEnvironment("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

fs::path userDataFolder() {
    if (const char* data = nonEmptyEnvironment("XDG_DATA_HOME"); data && *data == '/') return data;
    return userHomeFolder() / ".local" / "share";
}

fs::path userConfigFolder() {
    if (const char* config = nonEmptyEnvironment("XDG_CONFIG_HOME"); config && *config == '/') return config;
    return userHomeFolder() / ".config";
}

} // namespace quarn
