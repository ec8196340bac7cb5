/*
 * Reads version and build out of an information dictionary and composes the text shown for them.
 * The overloads without a dictionary fetch the running application's one and pass it to the
 * overloads that take it, so both follow the same fallbacks.
 */
#include "OTAUpdate/AppInfo.h"

#include <vector>

#include "OTAUpdate/ReleaseTrack.h"

namespace ota::AppInfo {

namespace {

std::string infoText(const InfoDictionary& info, const char* key, const char* fallback) {
    // The kind is tested first because a lookup by key only makes sense on an object; a number
    // under the key counts as absent too.
    if (!info.is_object()) return fallback;
    auto entry = info.find(key);
    if (entry == info.end() || !entry->is_string()) return fallback;
    return entry->get<std::string>();
}

} // namespace

std::string version(const InfoDictionary& info) {
    return infoText(info, "CFBundleShortVersionString", "?");
}

std::string build(const InfoDictionary& info) {
    return infoText(info, "CFBundleVersion", "0");
}

std::string displayVersion(const InfoDictionary& info) {
    return version(info) + " (" + build(info) + ")";
}

std::string version() {
    return version(BundleInfo::mainInfo());
}

std::string build() {
    return build(BundleInfo::mainInfo());
}

std::string displayVersion() {
    return displayVersion(BundleInfo::mainInfo());
}

std::string versionLine(const std::string& displayVersion, AppDistribution channel, const ReleaseTrack& track,
                        const std::optional<std::string>& gitBranch) {
    if (channel == AppDistribution::store) return displayVersion;
    std::vector<std::string> parts;
    if (auto label = channel.label()) parts.emplace_back(*label);
    auto origin = ReleaseTrack::originLabel(gitBranch);
    if (origin) parts.push_back(*origin);
    if (channel.isSelfUpdating()) {
        if (auto trackLabel = track.label()) {
            // The track is left out when the origin says the same: origin "beta" with track "beta"
            // on ota gives "1.4 (212) · OTA · beta". For a branch track, an origin starting with
            // "branch " is enough, even if the two labels differ in spelling.
            bool named = origin && (*origin == *trackLabel || (track.kind() == ReleaseTrack::Kind::branch &&
                                                               origin->starts_with("branch ")));
            if (!named) parts.push_back(*trackLabel);
        }
    }
    std::string line = displayVersion;
    for (const auto& part : parts)
        line += " · " + part;
    return line;
}

std::string versionLine(AppDistribution channel, const ReleaseTrack& track,
                        const std::optional<std::string>& gitBranch) {
    return versionLine(displayVersion(), channel, track, gitBranch);
}

} // namespace ota::AppInfo
