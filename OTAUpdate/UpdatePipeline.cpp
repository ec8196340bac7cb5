/*
 * Takes a release from feed entry to replaced application: stageNow downloads, expands and checks
 * the build in a staging folder, installStaged swaps it in, and installNow chains the two, then
 * relaunches and posts the quit. The refusals that need no download come first. The staging folder
 * links the steps, its path travelling in the plan inside StagedUpdate. stageNow removes it when
 * it fails; after a success the caller must pass the result to installStaged or removeStaging, or
 * the folder stays.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "OTAUpdate/UpdateVerifier.h"

namespace fs = std::filesystem;

namespace ota::UpdateInstaller {

namespace {

// Both names lie inside the staging folder, so removing that folder takes the archive and the
// expanded files with it.
constexpr const char* kArchiveName = "update.zip";
constexpr const char* kExpansionName = "expanded";

void removeFolderQuietly(const fs::path& folder) {
    std::error_code ignored;
    // The error_code overload does not throw on file-system errors, so a cleanup inside a catch
    // block leaves the original failure in place.
    fs::remove_all(folder, ignored);
}

// The archive's size, or -1 when it cannot be read.
int64_t archiveSize(const fs::path& archive) {
    struct stat info {};
    // lstat does not follow a link, so a link counts as unreadable. The -1 can never equal a
    // feed's size, which is not negative, and so ends as sizeMismatch.
    if (::lstat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test too, since its first character is the terminator.
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

fs::path runningApplication() {
    if (auto bundle = BundleInfo::mainBundle()) return *bundle;
    std::error_code error;
    // Outside a bundle the program's own path stands in; if the link cannot be read, the path is
    // empty.
    return fs::read_symlink("/proc/self/exe", error);
}

} // namespace

StageEnvironment StageEnvironment::system() {
    StageEnvironment environment;
    environment.makeFolder = [](const fs::path& folder) {
        return ::mkdir(folder.c_str(), 0755) == 0 ? 0 : errno;
    };
    environment.availableSpace = UpdateInstaller::availableSpace;
    // The variables are read when the environment is built, not when a folder is needed.
    environment.temporaryFolders = UpdateInstaller::temporaryFolders();
    return environment;
}

std::optional<int64_t> availableSpace(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize: 1000 units of 4096 give 4,096,000 bytes. The 128-bit
    // product cannot overflow and is capped to the signed 64-bit range.
    unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    constexpr auto most = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(bytes > most ? most : bytes);
}

std::vector<fs::path> temporaryFolders() {
    std::vector<fs::path> folders;
    // Each variable that holds an absolute path adds a folder, so a refusal by the first still
    // leaves the next to try. /tmp comes last and keeps the list from being empty.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        if (auto folder = absoluteVariable(name)) folders.push_back(*folder);
    }
    folders.emplace_back("/tmp");
    return folders;
}

fs::path makePrivateStagingFolder(const std::vector<fs::path>& folders, const std::string& build,
                                  const UpdateConfiguration& configuration) {
    // This is the error thrown when the list of folders is empty.
    std::error_code last = std::make_error_code(std::errc::no_such_file_or_directory);
    for (const auto& folder : folders) {
        // mkdtemp writes the chosen name over the six X's, so the string must be writable and
        // afterwards holds the new path.
        std::string pattern = (folder / (configuration.appName + "-update-" + build + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            last = std::error_code(errno, std::generic_category());
            continue;
        }
        // A shared folder is someone else's too: the new folder must be ours alone.
        struct stat info {};
        // The mask refuses any right for group or others: 0700 leaves 0, while 0750 leaves 050 and
        // moves on to the next folder.
        if (::lstat(pattern.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) == 0)
            return pattern;
        last = std::make_error_code(std::errc::permission_denied);
    }
    throw std::system_error(last, "staging folder");
}

int64_t requiredSpace(int64_t bytes) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    if (bytes <= 0) return 0;
    // Dividing the limit avoids a signed overflow in the test itself. 100 gives 300; anything
    // above a third of the range gives the maximum.
    return bytes > most / 3 ? most : bytes * 3;
}

std::string defaultUserAgent(const UpdateConfiguration& configuration) {
    return configuration.appName + "/" + AppInfo::version() + " (" + AppInfo::build() + "; " +
           std::string(AppDistribution(AppDistribution::developerID).rawValue()) + "; public)";
}

StagedUpdate stageNow(const UpdateFeed& feed, const fs::path& appURL, const std::string& installedBuild,
                      const std::optional<std::string>& userAgent, const UpdateConfiguration& configuration,
                      const OSVersion& runningOS, DownloadProgress onProgress,
                      std::function<void()> onInstalling, quarn::MainQueue& queue, const VerifyHook& verify,
                      const StageEnvironment& environment) {
    if (auto minimum = feed.requiredSystemVersion(runningOS))
        throw UpdateInstallError::needsNewerOS(*minimum);
    if (!feed.url) throw UpdateInstallError::noURL();
    // A build without pinned keys would download every newer release in full only to refuse it.
    if (!verify) UpdateVerifier::requirePinnedKeys(configuration);
    auto isWritable = environment.isWritable ? environment.isWritable : isWritableFolder;
    if (auto blocker = replaceBlocker(appURL.string(), isWritable, configuration))
        throw UpdateInstallError::notReplaceable(*blocker);

    ReplacePlan plan(appURL, installedBuild, feed.build, configuration);
    bool nextToApp = true;
    // makeFolder fails on an existing path, so a leftover here would push the staging into a
    // private folder.
    removeFolderQuietly(plan.stagingURL);
    int made = environment.makeFolder ? environment.makeFolder(plan.stagingURL)
                                      : (::mkdir(plan.stagingURL.c_str(), 0755) == 0 ? 0 : errno);
    // Any error leads to the private folder. If that cannot be made either, the exception leaves
    // before the try block, with no staging folder to remove.
    if (made != 0) {
        nextToApp = false;
        plan.stagingURL = makePrivateStagingFolder(environment.temporaryFolders, feed.build, configuration);
    }

    try {
        if (feed.bytes) {
            // Unknown space does not refuse the update; an empty availableSpace function counts as
            // unknown, unlike the other two functions, which fall back to real calls.
            auto available =
                environment.availableSpace ? environment.availableSpace(plan.stagingURL) : std::nullopt;
            if (available && *available < requiredSpace(*feed.bytes)) throw UpdateInstallError::noSpace();
        }
        const fs::path archive = plan.stagingURL / kArchiveName;
        // The feed's size bounds the transfer: a server that streams on never fills the disk.
        download(*feed.url, archive, feed.bytes, userAgent ? *userAgent : defaultUserAgent(configuration),
                 std::move(onProgress), queue);
        // The declared size stops a transfer from running over; this also catches a file that came
        // out short.
        if (feed.bytes) {
            int64_t size = archiveSize(archive);
            if (size != *feed.bytes) throw UpdateInstallError::sizeMismatch(*feed.bytes, size);
        }
        // Posted rather than called, so it runs on the queue's thread while the expansion goes on
        // here.
        if (onInstalling) queue.post(std::move(onInstalling));

        fs::path newApp =
            expand(archive, plan.stagingURL / kExpansionName, ExpansionLimits::forArchive(feed.bytes));
        if (verify) {
            verify(newApp, feed.build);
        } else {
            UpdateVerifier::verify(newApp, feed.build, configuration);
        }
        // Runs with a hook as well, and covers a feed that names no minimum or a lower one than
        // the build itself.
        UpdateVerifier::checkMinimumSystem(newApp, runningOS);
        return StagedUpdate{feed, plan, newApp, nextToApp};
    } catch (...) {
        removeFolderQuietly(plan.stagingURL);
        throw;
    }
}

quarn::Task<StagedUpdate> stage(UpdateFeed feed, fs::path appURL, std::string installedBuild,
                                std::optional<std::string> userAgent, UpdateConfiguration configuration,
                                OSVersion runningOS, DownloadProgress onProgress,
                                std::function<void()> onInstalling, quarn::MainQueue& queue,
                                VerifyHook verify, StageEnvironment environment) {
    // Everything is copied into the task except the queue, which is held by reference and must
    // outlive it.
    return quarn::Task<StagedUpdate>::run([=, &queue]() {
        return stageNow(feed, appURL, installedBuild, userAgent, configuration, runningOS, onProgress,
                        onInstalling, queue, verify, environment);
    });
}

void installStaged(const StagedUpdate& update, bool removePrevious, const UpdateConfiguration& configuration,
                   const FileMoves& moves) {
    // Done before the swap, so the build already has its mark cleared when it arrives at the
    // application's path.
    clearQuarantine(update.newApp, configuration);
    std::exception_ptr failure;
    try {
        replace(update.plan, update.newApp, removePrevious, moves);
    } catch (...) {
        failure = std::current_exception();
    }
    // Must follow the swap, because the new build lies in the staging folder until it is moved.
    // The failure is held back so that this runs on both paths.
    removeStaging(update);
    if (failure) std::rethrow_exception(failure);
}

void installStaged(const StagedUpdate& update, bool removePrevious) {
    installStaged(update, removePrevious, UpdateConfiguration::current());
}

quarn::Task<void> installNow(UpdateFeed feed, std::string installedBuild,
                             std::optional<std::string> userAgent, UpdateConfiguration configuration,
                             DownloadProgress onProgress, std::function<void()> onInstalling,
                             quarn::MainQueue& queue, InstallNowHooks hooks) {
    return quarn::Task<void>::run([=, &queue]() {
        fs::path appURL = hooks.appURL ? *hooks.appURL : runningApplication();
        OSVersion running = hooks.runningOS ? *hooks.runningOS : OSVersion::running();
        // The null hook means the built-in checks always apply here.
        StagedUpdate staged = stageNow(feed, appURL, installedBuild, userAgent, configuration, running,
                                       onProgress, onInstalling, queue, nullptr, hooks.environment);
        try {
            if (hooks.beforeReplace) hooks.beforeReplace();
        } catch (...) {
            // stageNow no longer guards the folder once it has returned, so a failing hook has to
            // remove it here.
            removeStaging(staged);
            throw;
        }
        installStaged(staged, true, configuration, hooks.moves);
        // The relaunch script waits for this process to end, so it must be started before the quit
        // is posted. An exception from any step above skips both.
        if (hooks.relaunch) hooks.relaunch(staged.plan.appURL);
        if (hooks.terminate) queue.post(hooks.terminate);
    });
}

} // namespace ota::UpdateInstaller
