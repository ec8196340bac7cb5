#include "QuarnSupport/Folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quarn {

namespace fs = std::filesystem;

bool createFolders(const fs::path& folder, mode_t mode) {
    // mkdir applies the umask on top of the mode it is given, so it can only take bits away.
    mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    fs::path path = folder;
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    std::error_code error;
    if (fs::is_directory(path, error)) return false;
    if (auto parent = path.parent_path(); !parent.empty() && parent != path) createFolders(parent, mode);
    if (::mkdir(path.c_str(), mode) == 0) return true;
    int code = errno;
    // Someone else may have made it meanwhile.
    if (code == EEXIST && fs::is_directory(path, error)) return false;
    throw fs::filesystem_error("mkdir", path, std::error_code(code, std::generic_category()));
}

} // namespace quarn
