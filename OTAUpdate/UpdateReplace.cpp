#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "QuarnSupport/SystemErrorText.h"

namespace ota::UpdateInstaller {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMountPrefixes[] = {"/Volumes/", "/media/", "/run/media/"};

// Removes an entry and, for a folder, everything in it; a link is removed itself, never followed.
void removeEntry(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

int errnoOf(const std::error_code& error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? error.value()
               : EIO;
}

// Copies a tree without following links: files with their modes, folders, links as links. Anything else
// (a device, a socket) is refused. Returns 0 or an errno.
int copyTree(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return errno;
    mode_t mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        auto target = fs::read_symlink(from, error);
        if (!error) fs::create_symlink(target, to, error);
        return error ? errnoOf(error) : 0;
    }
    if (S_ISREG(info.st_mode)) {
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::none, error);
        if (error) return errnoOf(error);
        return ::chmod(to.c_str(), mode) == 0 ? 0 : errno;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTSUP;
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    std::error_code error;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
        if (int failed = copyTree(entry->path(), to / entry->path().filename())) return failed;
    }
    if (error) return errnoOf(error);
    // Last, so that a read-only folder could still be filled.
    return ::chmod(to.c_str(), mode) == 0 ? 0 : errno;
}

// The file system that holds an entry (not what a link points to), or that a folder path leads to.
std::optional<dev_t> entryDevice(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

std::optional<dev_t> folderDevice(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The new application as the swap moves it: where it lies, or a copy in a hidden folder beside the
// application when it lies on another file system, which renames cannot cross. The copy's folder is named
// like a staging folder, so leftover removal finds it after a crash.
class IncomingApp {
  public:
    IncomingApp(const ReplacePlan& plan, fs::path newApp) : plan_(plan), path_(std::move(newApp)) {}
    ~IncomingApp() { clear(); }
    IncomingApp(const IncomingApp&) = delete;
    IncomingApp& operator=(const IncomingApp&) = delete;

    const fs::path& path() const { return path_; }
    bool isCopy() const { return !copyFolder_.empty(); }
    bool onOtherFileSystem() const {
        auto app = entryDevice(path_);
        auto folder = folderDevice(plan_.directory);
        return app && folder && *app != *folder;
    }

    // Returns 0 or an errno; a half-made copy is removed.
    int copyBeside() {
        std::string name = plan_.stagingURL.filename().string();
        if (!name.starts_with(".")) name = "." + name;
        fs::path folder = plan_.directory / name;
        std::error_code ignored;
        // The staging folder itself when it lies here already; else a folder of our own.
        bool ownFolder = folder != plan_.stagingURL || !fs::is_directory(fs::symlink_status(folder, ignored));
        if (ownFolder) {
            removeEntry(folder);
            if (::mkdir(folder.c_str(), 0700) != 0) return errno;
        }
        fs::path copy = folder / (plan_.appURL.filename().string() + ".incoming");
        removeEntry(copy);
        copyFolder_ = ownFolder ? folder : copy;
        if (int failed = copyTree(path_, copy)) {
            clear();
            return failed;
        }
        path_ = copy;
        return 0;
    }

    // What stays at the copy's place after the swap (the replaced build, when it was not kept) goes with it.
    void clear() {
        if (copyFolder_.empty()) return;
        removeEntry(copyFolder_);
        copyFolder_.clear();
    }
    // Keeps whatever the copy's place holds: the running build when it could not be put back.
    void keep() { copyFolder_.clear(); }

  private:
    const ReplacePlan& plan_;
    fs::path path_;
    fs::path copyFolder_;
};

bool lacksExchange(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

std::optional<std::string> replaceBlocker(const std::string& path,
                                          const std::function<bool(const std::string& folder)>& isWritable,
                                          const UpdateConfiguration& configuration) {
    const auto& texts = configuration.texts;
    if (path.find("/AppTranslocation/") != std::string::npos) return texts.blockerTranslocated;
    for (auto prefix : kMountPrefixes) {
        if (path.starts_with(prefix)) return texts.blockerVolume;
    }
    if (!path.ends_with(".app")) return texts.blockerNotBundle;
    std::string folder = fs::path(path).parent_path().string();
    if (isWritable(folder)) return std::nullopt;
    return UpdateTexts::format(texts.blockerNotWritable, {folder});
}

bool isWritableFolder(const std::string& folder) {
    return !folder.empty() && ::access(folder.c_str(), W_OK) == 0;
}

std::string stagingPrefix(const UpdateConfiguration& configuration) {
    return "." + configuration.appName + "-update-";
}

std::string stagingPrefix() {
    return stagingPrefix(UpdateConfiguration::current());
}

std::string previousPrefix(const std::string& appFileName) {
    return appFileName + ".previous-";
}

void clearQuarantine(const fs::path& bundle, const UpdateConfiguration& configuration) {
    const char* attribute = configuration.quarantineAttribute.c_str();
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(bundle, error))) {
        for (fs::recursive_directory_iterator
                 item(bundle, fs::directory_options::skip_permission_denied, error),
             end;
             !error && item != end; item.increment(error)) {
            ::lremovexattr(item->path().c_str(), attribute);
        }
    }
    ::lremovexattr(bundle.c_str(), attribute);
}

void clearQuarantine(const fs::path& bundle) {
    clearQuarantine(bundle, UpdateConfiguration::current());
}

FileMoves FileMoves::system() {
    return {
        .exchange =
            [](const fs::path& a, const fs::path& b) {
                return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0
                                                                                                   : errno;
            },
        .rename = [](const fs::path& from,
                     const fs::path& to) { return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; },
    };
}

void replace(const ReplacePlan& plan, const fs::path& newApp, bool removePrevious, const FileMoves& moves) {
    auto configuration = UpdateConfiguration::current();
    auto failure = [&](const std::string& step, int error) {
        std::string reason =
            configuration.english ? std::generic_category().message(error) : quarn::systemErrorText(error);
        return UpdateInstallError::replaceFailed(step + ": " + reason);
    };
    const std::string& moveIn = configuration.texts.moveIn;
    const std::string& moveAside = configuration.texts.moveAside;

    removeEntry(plan.previousURL);

    struct stat newInfo {};
    if (::lstat(newApp.c_str(), &newInfo) != 0) throw failure(moveIn, errno);
    IncomingApp incoming(plan, newApp);
    if (incoming.onOtherFileSystem()) {
        if (int failed = incoming.copyBeside()) throw failure(moveIn, failed);
    }

    int exchanged = moves.exchange(incoming.path(), plan.appURL);
    // Another mount of the same file system still refuses a rename across it.
    if (exchanged == EXDEV && !incoming.isCopy()) {
        if (int failed = incoming.copyBeside()) throw failure(moveIn, failed);
        exchanged = moves.exchange(incoming.path(), plan.appURL);
    }
    if (exchanged == 0) {
        // The running build now lies where the new one was.
        if (removePrevious) {
            removeEntry(incoming.path());
            return;
        }
        if (int failed = moves.rename(incoming.path(), plan.previousURL)) {
            if (moves.exchange(incoming.path(), plan.appURL) != 0) incoming.keep();
            throw failure(moveAside, failed);
        }
        return;
    }
    if (!lacksExchange(exchanged)) throw failure(moveIn, exchanged);

    // A file system without exchange: the running build is missing from its place between the two moves.
    if (int failed = moves.rename(plan.appURL, plan.previousURL)) throw failure(moveAside, failed);
    int movedIn = moves.rename(incoming.path(), plan.appURL);
    if (movedIn == EXDEV && !incoming.isCopy()) {
        movedIn = incoming.copyBeside();
        if (movedIn == 0) movedIn = moves.rename(incoming.path(), plan.appURL);
    }
    if (movedIn != 0) {
        moves.rename(plan.previousURL, plan.appURL);
        throw failure(moveIn, movedIn);
    }
    if (removePrevious) removeEntry(plan.previousURL);
}

void removeStaging(const StagedUpdate& update) {
    removeEntry(update.plan.stagingURL);
}

namespace {

std::vector<fs::path> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().starts_with(prefix)) found.push_back(entry->path());
    }
    if (error) return {};
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::vector<fs::path> previousCopies(const fs::path& folder, const std::string& appFileName) {
    return entriesStartingWith(folder, previousPrefix(appFileName));
}

std::vector<fs::path> stagingFolders(const fs::path& folder, const UpdateConfiguration& configuration) {
    return entriesStartingWith(folder, stagingPrefix(configuration));
}

void removeLeftovers(const fs::path& appURL, const UpdateConfiguration& configuration) {
    ReplacePlan plan(appURL, "", "", configuration);
    for (const auto& copy : previousCopies(plan.directory, plan.appURL.filename().string()))
        removeEntry(copy);
    for (const auto& staging : stagingFolders(plan.directory, configuration))
        removeEntry(staging);
}

void removeLeftovers() {
    auto bundle = BundleInfo::mainBundle();
    if (!bundle) return;
    removeLeftovers(*bundle, UpdateConfiguration::current());
}

} // namespace ota::UpdateInstaller
