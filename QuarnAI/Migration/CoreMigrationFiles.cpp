#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "QuarnAI/Migration/CoreMigration.h"
#include "QuarnSupport/FileClone.h"
#include "QuarnSupport/Folders.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Something is at the path, following links (a dangling link counts as nothing).
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Something is at the path itself, a dangling link included.
bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void createParent(const fs::path& path) {
    std::error_code error;
    createFolders(path.parent_path(), 0700, error);
}

// A rename that never replaces what is at the target, as a move must not.
std::error_code renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    if (error != EINVAL && error != ENOSYS) return {error, std::generic_category()};
    // A file system without RENAME_NOREPLACE.
    if (entryExists(to)) return std::make_error_code(std::errc::file_exists);
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

// The fallback of a move across file systems: a copy (links copied as links), then the source's removal.
// A copy that fails is taken back, so the target is as it was.
std::error_code copyThenRemove(const fs::path& from, const fs::path& to) {
    if (entryExists(to)) return std::make_error_code(std::errc::file_exists);
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return error;
    }
    fs::remove_all(from, error);
    return error;
}

std::optional<std::vector<std::string>> listRegularFiles(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error) return std::nullopt;
    std::vector<std::string> files;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) return std::nullopt;
        std::error_code statusError;
        if (fs::is_regular_file(walk->symlink_status(statusError)))
            files.push_back(walk->path().lexically_relative(folder).generic_string());
    }
    if (error) return std::nullopt;
    std::sort(files.begin(), files.end());
    return files;
}

// Removes the empty folders below `folder` and then the folder itself when it is empty; files, links and
// folders holding them stay.
void removeEmptyFolders(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> folders;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (auto end = fs::recursive_directory_iterator(); !error && walk != end; walk.increment(error)) {
        std::error_code statusError;
        if (fs::is_directory(walk->symlink_status(statusError))) folders.push_back(walk->path());
    }
    // Deepest first: a folder listed after another lies inside it or beside it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        fs::remove(*it, error);
    fs::remove(folder, error);
}

std::string errorLine(const fs::path& from, const std::error_code& error) {
    return "could not move " + from.string() + ": " + error.message();
}

// Where a link leads when it leaves the folder that holds it (itself included, so a link to its own folder
// counts); nothing for anything else. Moved into the core folder, such a link would make the core folder
// reach outside (`ollama/models -> /etc`), so it is not moved.
std::optional<fs::path> linkOutOfFolder(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return std::nullopt;
    auto target = fs::canonical(path, error);
    if (error) return fs::read_symlink(path, error);
    auto folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
    if (error) return target;
    auto relative = target.lexically_relative(folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return target;
    return std::nullopt;
}

// A link at any depth inside the folder `folder` that leads out of it (`models/blobs -> /etc`), with where
// it leads; nothing when every link stays inside. Moved whole, such a link would make the core folder reach
// outside as surely as one at the top.
std::optional<std::pair<fs::path, fs::path>> linkOutInside(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) return std::nullopt;
    auto root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    // Links to folders are not entered: each is judged as a link.
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code statusError;
        if (!fs::is_symlink(walk->symlink_status(statusError))) continue;
        auto target = fs::read_symlink(walk->path(), statusError);
        if (statusError) return std::pair{walk->path(), fs::path()};
        auto resolved = fs::weakly_canonical(
            target.is_absolute() ? target : walk->path().parent_path() / target, statusError);
        if (statusError) return std::pair{walk->path(), target};
        auto relative = resolved.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") return std::pair{walk->path(), resolved};
    }
    // A folder that cannot be walked to its end cannot be vouched for.
    if (error) return std::pair{folder, fs::path()};
    return std::nullopt;
}

// True, with the link reported and left where it is, when `from` is such a link or (unless
// `linksRewritten`) a folder holding one.
bool refuseLinkOut(const fs::path& from, CoreMigration::Work& work, bool linksRewritten = false) {
    if (auto target = linkOutOfFolder(from)) {
        work.report.errors.push_back("not moved " + from.string() +
                                     ": a link that leads out of its folder (to " + target->string() + ")");
        work.leftBehind.push_back(from);
        return true;
    }
    if (linksRewritten) return false;
    if (auto inside = linkOutInside(from)) {
        work.report.errors.push_back("not moved " + from.string() +
                                     ": it holds a link that leads out of it (" + inside->first.string() +
                                     " to " + inside->second.string() + ")");
        work.leftBehind.push_back(from);
        return true;
    }
    return false;
}

} // namespace

// When the source is there: a rename that never replaces the target, else a copy and the source's
// removal. A source that could not move is remembered as left behind.
bool CoreMigration::moveItem(const fs::path& from, const fs::path& to, Work& work, bool linksRewritten) {
    if (!itemExists(from) || refuseLinkOut(from, work, linksRewritten)) return false;
    createParent(to);
    auto error = renameWithoutReplacing(from, to);
    if (error) error = copyThenRemove(from, to);
    if (error) {
        work.report.errors.push_back(errorLine(from, error));
        work.leftBehind.push_back(from);
        return false;
    }
    work.report.moved.push_back(from.string());
    return true;
}

std::vector<std::string> CoreMigration::regularFiles(const fs::path& folder) {
    return listRegularFiles(folder).value_or(std::vector<std::string>{});
}

// File by file into an existing target, whose own files win. The source goes only when every file moved
// or was there already; otherwise only its emptied folders go, and the rest stays for another try by hand.
void CoreMigration::mergeFolder(const fs::path& from, const fs::path& into, Work& work) {
    if (!itemExists(from) || refuseLinkOut(from, work)) return;
    if (!itemExists(into)) {
        moveItem(from, into, work);
        return;
    }
    auto files = listRegularFiles(from);
    if (!files) {
        // Unlisted files must not be deleted with the folder.
        work.report.errors.push_back(errorLine(from, std::make_error_code(std::errc::io_error)));
        work.leftBehind.push_back(from);
        return;
    }
    bool everything = true;
    for (const auto& file : *files) {
        auto source = from / file;
        auto target = into / file;
        if (itemExists(target)) {
            std::error_code ignored;
            fs::remove(source, ignored);
            continue;
        }
        createParent(target);
        if (renameWithoutReplacing(source, target)) {
            work.report.errors.push_back("could not move " + file);
            work.leftBehind.push_back(source);
            everything = false;
        }
    }
    work.report.moved.push_back(from.string() + " (merged)");
    if (everything) {
        std::error_code ignored;
        fs::remove_all(from, ignored);
    } else {
        removeEmptyFolders(from);
    }
}

// Anything at the path, a dangling link included; links are removed, never followed. Data whose move
// failed, and folders holding it, stay.
void CoreMigration::removeItem(const fs::path& path, Work& work) {
    if (!entryExists(path) || work.holdsLeftBehind(path)) return;
    std::error_code error;
    fs::remove_all(path, error);
    if (!error) work.report.removed.push_back(path.string());
}

bool CoreMigration::moveUnlessPresent(const fs::path& from, const fs::path& to, Work& work) {
    if (!itemExists(from)) return false;
    if (!itemExists(to)) return moveItem(from, to, work);
    removeItem(from, work);
    work.report.skipped.push_back(to.string());
    return false;
}

void CoreMigration::removeIfEmpty(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error || entries->path().filename() != ".DS_Store") return;
    }
    fs::remove_all(folder, error);
}

bool CoreMigration::moveModelFolder(const fs::path& from, const fs::path& to, std::string_view marker,
                                    Work& work) {
    bool holdsMarker = entryExists(from / marker);
    if (itemExists(to / ".complete")) {
        removeItem(from, work);
        return true;
    }
    if (itemExists(to)) {
        if (!holdsMarker) {
            removeItem(from, work);
            return false;
        }
        removeItem(to, work);
    }
    if (!moveItem(from, to, work)) return false;
    if (marker != ".complete" && holdsMarker) {
        std::error_code ignored;
        fs::rename(to / marker, to / ".complete", ignored);
    }
    return true;
}

void CoreMigration::moveModelFolders(const fs::path& from, const fs::path& to, std::string_view marker,
                                     Work& work) {
    std::error_code error;
    std::vector<std::string> names;
    fs::directory_iterator entries(from, error);
    for (auto end = fs::directory_iterator(); !error && entries != end; entries.increment(error))
        names.push_back(entries->path().filename().string());
    for (const auto& name : names) {
        if (!name.starts_with(".")) moveModelFolder(from / name, to / name, marker, work);
    }
}

// The user's own files stay in place: the core folder gets clones sharing their blocks. A file system that
// cannot clone (ext4) reports each file; nothing is copied instead, since a copy would double the space.
void CoreMigration::cloneModels(const fs::path& from, const fs::path& to, Work& work) {
    if (!itemExists(from)) return;
    for (const auto& file : regularFiles(from)) {
        if (!file.starts_with("blobs/") && !file.starts_with("manifests/")) continue;
        auto target = to / file;
        if (itemExists(target)) continue;
        createParent(target);
        if (int error = cloneFile(from / file, target)) {
            work.report.errors.push_back("could not clone " + file + " (" +
                                         std::generic_category().message(error) + ")");
        } else {
            work.report.cloned += 1;
        }
    }
}

} // namespace quarn
