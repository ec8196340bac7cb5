#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>

#include "Command.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/UpdateFeed.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/RegularFile.h"

namespace dravikctl {
namespace {

constexpr const char* updateUsage =
    "update feed FILE --base URL [--manifest NAME] [--installed BUILD] [--running-os VERSION]\n"
    "  dravikctl update download URL DEST [--user-agent TEXT]\n"
    "  dravikctl update script PID APP";

std::string orNone(const std::optional<std::string>& value) {
    return value ? *value : "none";
}

std::string isoDate(std::chrono::sys_seconds date) {
    std::time_t seconds = date.time_since_epoch().count();
    std::tm parts{};
    char text[32] = "none";
    if (::gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// A feed as the updater would take it: its fields, the verdict against the installed build and the
// system it asks for; a refused feed prints the decoder's reason and exits 1.
int feed(Args args) {
    auto base = takeOption(args, "--base");
    auto manifest = takeOption(args, "--manifest");
    auto installed = takeOption(args, "--installed");
    auto runningText = takeOption(args, "--running-os");
    if (args.size() != 1 || !base) return usageError("usage: " + std::string(updateUsage));
    ota::OSVersion running = ota::OSVersion::running();
    if (runningText) {
        auto parsed = ota::OSVersion::parse(*runningText);
        if (!parsed) return usageError("--running-os: not a version: " + *runningText);
        running = *parsed;
    }
    std::string data;
    try {
        data = quarn::readRegularFile(args[0], quarn::FileLimit::small);
    } catch (...) {
        std::cerr << "dravikctl: " << failureText(std::current_exception()) << "\n";
        return 2;
    }
    try {
        auto feed = ota::UpdateFeed::decode(data, base, manifest);
        std::cout << "version\t" << feed.version << "\n"
                  << "build\t" << feed.build << "\n"
                  << "date\t" << (feed.date ? isoDate(*feed.date) : std::string("none")) << "\n"
                  << "bytes\t" << (feed.bytes ? std::to_string(*feed.bytes) : std::string("none")) << "\n"
                  << "url\t" << orNone(feed.url) << "\n"
                  << "install\t" << orNone(feed.install) << "\n"
                  << "page\t" << orNone(feed.page) << "\n"
                  << "minimumSystemVersion\t" << orNone(feed.minimumSystemVersion) << "\n"
                  << "verdict\t"
                  << ota::verdictName(
                         ota::updateVerdict(installed ? *installed : ota::AppInfo::build(), feed.build))
                  << "\n"
                  << "requiredSystem\t" << orNone(feed.requiredSystemVersion(running)) << "\n";
        return 0;
    } catch (const ota::UpdateFeed::DecodeError& error) {
        std::cout << error.description() << "\n";
        return 1;
    }
}

// Fetches a release archive as the updater does, printing each progress report ("progress", received,
// total) and at the end the saved file; failures are worded as the application words them.
int download(Args args) {
    auto userAgent = takeOption(args, "--user-agent");
    if (args.size() != 2) return usageError("usage: dravikctl update download URL DEST [--user-agent TEXT]");
    const std::string& url = args[0];
    const std::string& destination = args[1];
    ota::UpdateConfiguration::setCurrent(ota::UpdateConfiguration::dravik());
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    auto report = [](int64_t received, int64_t total) {
        std::cout << "progress\t" << received << "\t" << total << "\n";
    };
    try {
        ota::UpdateInstaller::download(url, destination, userAgent, report, *queue);
    } catch (const ota::UpdateInstallError& error) {
        std::cerr << "dravikctl: " << url << ": " << *error.errorDescription() << "\n";
        return 1;
    } catch (const quarn::NetworkError& error) {
        std::cerr << "dravikctl: " << url << ": " << error.description << " (" << error.detail << ")\n";
        return 1;
    }
    // Reports run in the order posted, so all of them have been printed once this one has run.
    queue->sync([] {});
    std::cout << "saved\t" << destination << "\n";
    return 0;
}

// The shell script that restarts a bundle once a process has ended.
int script(const Args& args) {
    if (args.size() != 2) return usageError("usage: dravikctl update script PID APP");
    const std::string& text = args[0];
    int pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return usageError("PID: not a process id: " + text);
    std::cout << ota::UpdateInstaller::relaunchScript(pid, args[1]) << "\n";
    return 0;
}

int update(const Args& args) {
    if (args.empty()) return usageError("usage: " + std::string(updateUsage));
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "feed") return feed(rest);
    if (args[0] == "download") return download(rest);
    if (args[0] == "script") return script(rest);
    return usageError("usage: " + std::string(updateUsage));
}

Registration
    updateRegistration({"update", updateUsage,
                        "the updater's steps: decodes a feed (its fields, the verdict against the "
                        "installed build and the system it asks for; exit 1 when refused), downloads a "
                        "release archive with progress, prints the relaunch script for a process and a "
                        "bundle",
                        update});

} // namespace
} // namespace dravikctl
