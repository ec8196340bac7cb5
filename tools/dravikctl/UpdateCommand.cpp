#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>

#include "Command.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/UpdateFeed.h"
#include "QuarnSupport/RegularFile.h"

namespace dravikctl {
namespace {

constexpr const char* updateUsage =
    "update feed FILE --base URL [--manifest NAME] [--installed BUILD] [--running-os VERSION]";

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

int update(const Args& args) {
    if (args.empty() || args[0] != "feed") return usageError("usage: " + std::string(updateUsage));
    return feed(Args(args.begin() + 1, args.end()));
}

Registration
    updateRegistration({"update", updateUsage,
                        "decodes an update feed as the updater would: its fields, the verdict "
                        "against the installed build and the system it asks for (exit 1 when refused)",
                        update});

} // namespace
} // namespace dravikctl
