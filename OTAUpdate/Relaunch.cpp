#include <unistd.h>

#include "OTAUpdate/UpdateInstaller.h"
#include "QuarnSupport/DetachedProcess.h"
#include "QuarnSupport/Shell.h"

namespace ota::UpdateInstaller {

std::string relaunchScript(pid_t pid, const std::filesystem::path& appPath) {
    // The program inside the bundle replaces the shell (exec), so the new build leads the shell's session.
    return "while /bin/kill -0 " + std::to_string(pid) + " 2>/dev/null; do /bin/sleep 0.2; done; exec " +
           quarn::Shell::quoted((appPath / "Contents" / "Linux" / "Dravik").string());
}

void relaunch(const std::filesystem::path& appURL) {
    try {
        quarn::startDetached("/bin/sh", {"-c", relaunchScript(::getpid(), appURL)});
    } catch (...) {
        // The application quits anyway; the user starts the new build by hand.
    }
}

void relaunchAndQuit(const std::filesystem::path& appURL, const std::function<void()>& terminate) {
    relaunch(appURL);
    if (terminate) terminate();
}

} // namespace ota::UpdateInstaller
