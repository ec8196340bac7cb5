#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/StagedUpdate.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateFeed.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Task.h"

// Downloading a release, swapping it for the running application, cleaning up after earlier updates and
// starting the new build once this process has ended. Failures are UpdateInstallError unless said.
namespace ota::UpdateInstaller {

// Bytes received so far and the total the server announced (-1 without a length). Runs on the main queue.
using DownloadProgress = std::function<void(int64_t received, int64_t total)>;

inline constexpr std::chrono::duration<double> kDownloadIdleTimeout{60};

// Fetches `url` (https; http only to a loopback address, also for redirects) into a new temporary file
// beside `destination` and renames it over the destination once a 2xx reply has been received whole.
// Another status throws download("HTTP <code>") and leaves the destination untouched; transfer failures
// (NetworkError, also for `idleTimeout` without a byte) and file-system errors are thrown as they are,
// and no partial file stays. With `declaredBytes` (the feed's size) the transfer never runs past it: a
// reply announcing another length is refused before its first byte, and one that sends more stops at once;
// both throw sizeMismatch. Progress reaches `queue` at most once per 0.2 s, the first report always, then
// (size, size) once the file is in place. Without a user agent the request carries none. Blocks the
// calling thread, never the main one; there is no overall time limit.
void download(const std::string& url, const std::filesystem::path& destination,
              std::optional<int64_t> declaredBytes, const std::optional<std::string>& userAgent,
              DownloadProgress onProgress, quarn::MainQueue& queue,
              const quarn::CancelToken& token = quarn::CancelToken::current(),
              std::chrono::duration<double> idleTimeout = kDownloadIdleTimeout);

// Why the application at `path` cannot replace itself, or none. Tested in this order: a path containing
// "/AppTranslocation/", one on a mounted volume ("/Volumes/", "/media/", "/run/media/"), then a ".app"
// path whose folder `isWritable` refuses; any other path is no bundle.
std::optional<std::string> replaceBlocker(const std::string& path,
                                          const std::function<bool(const std::string& folder)>& isWritable,
                                          const UpdateConfiguration& configuration);
// The writability test of a folder for the current user (access W_OK).
bool isWritableFolder(const std::string& folder);

// "." + appName + "-update-": the names of staging folders beside the application.
std::string stagingPrefix(const UpdateConfiguration& configuration);
std::string stagingPrefix();
// The application's file name + ".previous-": the names of moved-aside copies.
std::string previousPrefix(const std::string& appFileName);

// Removes the configuration's quarantine attribute from the bundle and everything in it, never following a
// link; errors (no attribute, a link, no permission) are ignored.
void clearQuarantine(const std::filesystem::path& bundle, const UpdateConfiguration& configuration);
void clearQuarantine(const std::filesystem::path& bundle);

// How the swap moves folders; the system calls unless a test needs one to fail. Each returns 0 or an errno.
struct FileMoves {
    // Swaps the two entries at once (renameat2 RENAME_EXCHANGE); EINVAL or ENOSYS where unsupported.
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    // rename(2).
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;

    static FileMoves system();
};

// Puts `newApp` at the plan's `appURL` and the running build at `previousURL` (deleted when
// `removePrevious`); a stale previous copy is deleted first. The two are exchanged in one step, so
// `appURL` always holds a whole application; a new application on another file system is first copied
// beside it (modes and links kept). Without exchange support: move aside, move in, and move back when
// the move in fails. Throws replaceFailed naming the step (`moveIn`, `moveAside` texts of the current
// configuration); after a failure the running build is at `appURL`.
void replace(const ReplacePlan& plan, const std::filesystem::path& newApp, bool removePrevious,
             const FileMoves& moves = FileMoves::system());

// Deletes the staging folder with everything in it; errors are ignored.
void removeStaging(const StagedUpdate& update);

// Leftovers of earlier updates in `folder`: moved-aside copies of `appFileName`, and staging folders of the
// configuration. Sorted by name; a listing error gives none.
std::vector<std::filesystem::path> previousCopies(const std::filesystem::path& folder,
                                                  const std::string& appFileName);
std::vector<std::filesystem::path> stagingFolders(const std::filesystem::path& folder,
                                                  const UpdateConfiguration& configuration);
// Deletes both kinds beside the application (its own folder only); a link is removed, never followed.
// Errors are ignored.
void removeLeftovers(const std::filesystem::path& appURL, const UpdateConfiguration& configuration);
// The same for the running bundle and the current configuration; nothing for a build outside a bundle.
void removeLeftovers();

// The shell script that waits until process `pid` has gone and then starts the bundle's program:
// while /bin/kill -0 4242 2>/dev/null; do /bin/sleep 0.2; done; exec
// '/opt/Dravik/Dravik.app/Contents/Linux/Dravik'
std::string relaunchScript(pid_t pid, const std::filesystem::path& appPath);
// Starts that script for this process with /bin/sh, detached: it outlives this process. A start failure is
// ignored.
void relaunch(const std::filesystem::path& appURL);
// Relaunches, then calls `terminate` (the application's quit).
void relaunchAndQuit(const std::filesystem::path& appURL, const std::function<void()>& terminate);

// What an archive may expand to: at most eight times the announced archive size and never more than
// 4 GiB, and at most 100,000 entries.
inline constexpr int64_t kExpansionFactor = 8;
struct ExpansionLimits {
    int64_t maxBytes = int64_t{4} << 30;
    int64_t maxEntries = 100'000;

    static ExpansionLimits forArchive(std::optional<int64_t> bytes);
};

// Reads the headers of every entry in process, without writing anything, and throws extractFailed naming
// the first refused entry: a name that is absolute or holds "..", a second entry of one name, anything but
// files, folders and symbolic links (hard links, devices, FIFOs), set-id or sticky bits, an entry below a
// link of the archive, a link that leads outside the destination, more bytes or entries than `limits`, an
// archive that is not a zip.
void checkArchive(const std::filesystem::path& archive, const ExpansionLimits& limits);

// Checks the archive, then expands it into `destination` (created) with bsdtar, owners, ACLs and extended
// attributes dropped, and returns the one top-level entry named "*.app". Throws extractFailed (the tool's
// last line when it fails), noAppInArchive for none or several, std::system_error when the tool cannot
// start. Whatever the tool wrote stays after a failure.
std::filesystem::path expand(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             const ExpansionLimits& limits,
                             const quarn::CancelToken& token = quarn::CancelToken::current());

// Checks a staged build in place of the built-in signature, notarization and Info.json checks. A seam for
// tests only: the application never passes one and no setting reaches it.
using VerifyHook = std::function<void(const std::filesystem::path& newApp, const std::string& build)>;

// What the pipeline asks of the machine; the real calls unless a test needs another answer.
struct StageEnvironment {
    // Whether the current user may write the folder (access W_OK).
    std::function<bool(const std::string& folder)> isWritable = isWritableFolder;
    // Makes one folder (mkdir 0755, never over anything that exists); 0 or an errno.
    std::function<int(const std::filesystem::path&)> makeFolder;
    // Bytes available to this user on the volume of the path; none when unknown (statvfs).
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableSpace;
    // Folders for a private staging folder when none can be made beside the application, tried in order:
    // $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
    std::vector<std::filesystem::path> temporaryFolders;

    static StageEnvironment system();
};

// The bytes available to this user at `path` (statvfs), or none.
std::optional<int64_t> availableSpace(const std::filesystem::path& path);
// $XDG_RUNTIME_DIR when set and absolute, else $TMPDIR when set and absolute, else /tmp.
std::vector<std::filesystem::path> temporaryFolders();
// A new folder "<appName>-update-<build>.XXXXXX" of mode 0700 made by mkdtemp in the first of `folders`
// that takes one, checked to be a folder of this user and not a link. Throws the last error.
std::filesystem::path makePrivateStagingFolder(const std::vector<std::filesystem::path>& folders,
                                               const std::string& build,
                                               const UpdateConfiguration& configuration);

// Three times the archive, saturating: a size whose triple passes the 64-bit range needs more than any
// volume has.
int64_t requiredSpace(int64_t bytes);

// "<appName>/<version> (<build>; developer-id; public)": the user agent of a download without one.
std::string defaultUserAgent(const UpdateConfiguration& configuration);

// Downloads, size-checks, expands and verifies the feed's build into a staging folder beside the
// application (else a private folder), in this order: the system the feed asks for (needsNewerOS), an
// address (noURL), the blockers (notReplaceable), the staging folder, free space for three times `bytes`
// (noSpace), the download, its size (sizeMismatch), `onInstalling`, the expansion, the checks (`verify`, or
// signature, notarization and Info.json), then the minimum system of the new build. Any failure after the
// staging folder exists removes it. Blocks the calling thread, never the main one; `onProgress` and
// `onInstalling` are posted to `queue`.
StagedUpdate stageNow(const UpdateFeed& feed, const std::filesystem::path& appURL,
                      const std::string& installedBuild, const std::optional<std::string>& userAgent,
                      const UpdateConfiguration& configuration, const OSVersion& runningOS,
                      DownloadProgress onProgress, std::function<void()> onInstalling,
                      quarn::MainQueue& queue, const VerifyHook& verify = nullptr,
                      const StageEnvironment& environment = StageEnvironment::system());

// The same as a task on the worker pool; its outcome reaches the caller's queue through `then`.
quarn::Task<StagedUpdate> stage(UpdateFeed feed, std::filesystem::path appURL, std::string installedBuild,
                                std::optional<std::string> userAgent, UpdateConfiguration configuration,
                                OSVersion runningOS, DownloadProgress onProgress,
                                std::function<void()> onInstalling, quarn::MainQueue& queue,
                                VerifyHook verify = nullptr,
                                StageEnvironment environment = StageEnvironment::system());

// Clears the quarantine mark of the new build, swaps it in, removes the staging folder whether the swap
// worked or not, and throws the swap's error.
void installStaged(const StagedUpdate& update, bool removePrevious, const UpdateConfiguration& configuration,
                   const FileMoves& moves = FileMoves::system());
// The same with the current configuration.
void installStaged(const StagedUpdate& update, bool removePrevious);

// What the one-step installation calls around its swap.
struct InstallNowHooks {
    // Runs on the task's thread once the build is staged; a failure removes the staging folder and ends
    // the installation with that failure, nothing replaced.
    std::function<void()> beforeReplace;
    // Starts the new build once this process has ended.
    std::function<void(const std::filesystem::path& appURL)> relaunch = UpdateInstaller::relaunch;
    // Ends the application; posted to the queue.
    std::function<void()> terminate;
    // The running bundle (else the main bundle, else this program) and system (else the running one).
    std::optional<std::filesystem::path> appURL;
    std::optional<OSVersion> runningOS;
    StageEnvironment environment = StageEnvironment::system();
    FileMoves moves = FileMoves::system();
};

// Stages the feed's build with the built-in checks, awaits `beforeReplace`, swaps without keeping the
// previous copy, removes the staging folder, relaunches and asks the application to terminate. A failure
// anywhere ends the task with it, and then nothing is relaunched or terminated.
quarn::Task<void> installNow(UpdateFeed feed, std::string installedBuild,
                             std::optional<std::string> userAgent, UpdateConfiguration configuration,
                             DownloadProgress onProgress, std::function<void()> onInstalling,
                             quarn::MainQueue& queue, InstallNowHooks hooks);

} // namespace ota::UpdateInstaller
