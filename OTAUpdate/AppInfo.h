#pragma once

#include <optional>
#include <string>

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/BundleInfo.h"

namespace ota {

class ReleaseTrack;

// Version and build of the application, from an information dictionary. The forms without one read the
// running application's dictionary anew on every call.
namespace AppInfo {

// "CFBundleShortVersionString" when it is a text, else "?".
std::string version(const InfoDictionary& info);
// "CFBundleVersion" when it is a text, else "0". Still text: the update verdict decides what it means.
std::string build(const InfoDictionary& info);
// "1.4 (212)".
std::string displayVersion(const InfoDictionary& info);

std::string version();
std::string build();
std::string displayVersion();

// One line naming build, channel and track: "1.4 (212) · Developer ID · beta". A store build shows its
// display version alone; the track is named only on self-updating channels, and only once when the
// origin branch already names it.
std::string versionLine(const std::string& displayVersion, AppDistribution channel, const ReleaseTrack& track,
                        const std::optional<std::string>& gitBranch);
std::string versionLine(AppDistribution channel, const ReleaseTrack& track,
                        const std::optional<std::string>& gitBranch);

} // namespace AppInfo

} // namespace ota
