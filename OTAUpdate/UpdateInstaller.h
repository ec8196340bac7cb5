#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/StagedUpdate.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"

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
// and no partial file stays. Progress reaches `queue` at most once per 0.2 s, the first report always,
// then (size, size) once the file is in place. Without a user agent the request carries none. Blocks the
// calling thread, never the main one; there is no overall time limit.
void download(const std::string& url, const std::filesystem::path& destination,
              const std::optional<std::string>& userAgent, DownloadProgress onProgress,
              quarn::MainQueue& queue, const quarn::CancelToken& token = quarn::CancelToken::current(),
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

} // namespace ota::UpdateInstaller
