#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/ReleaseTrack.h"

namespace vel {

// Where this build comes from: a production build, a beta build or a build of a named branch, worked out
// from the build's Info keys ("DravikGitBranch", "DravikBranchSlug", "DravikBranchDescription"), the
// distribution channel and the track the user follows. Nothing is cached: every call reads the Info
// dictionary anew.
struct BuildOrigin {
    enum class Kind { branch, production, beta };

    Kind kind = Kind::production;
    // The branch's name; empty unless `kind` is branch.
    std::string branchName{};
    // Only branch builds carry one.
    std::optional<std::string> branchDescription{};

    static BuildOrigin branch(std::string name, std::optional<std::string> description = std::nullopt) {
        return {Kind::branch, std::move(name), std::move(description)};
    }
    static BuildOrigin production() { return {Kind::production, {}, std::nullopt}; }
    static BuildOrigin beta() { return {Kind::beta, {}, std::nullopt}; }

    bool operator==(const BuildOrigin&) const = default;

    // The running application's origin.
    static BuildOrigin current(const ota::ReleaseTrack& track);
    // The origin from the three keys (trimmed; empty counts as absent, and a branch "HEAD" too), the
    // channel and the track. Reads nothing else.
    static BuildOrigin resolve(const std::optional<std::string>& gitBranch,
                               const std::optional<std::string>& branchSlug,
                               const std::optional<std::string>& description,
                               ota::AppDistribution distribution, const ota::ReleaseTrack& track);

    static std::optional<std::string> gitBranch();
    static std::optional<std::string> branchSlug();
    static std::optional<std::string> infoDescription();
    // The running application's Info value for `key`, trimmed, when it is a non-empty text.
    static std::optional<std::string> infoString(std::string_view key);

    // None for the public track, "beta", or "branch " and the name.
    static std::optional<std::string> trackLabel(const ota::ReleaseTrack& track);
    // "1.4 (212) · beta", "1.4 (212) · branch x": the version text, the origin, and on self-updating
    // channels the track unless it says the same.
    static std::string versionLine(const std::string& version, const BuildOrigin& origin,
                                   ota::AppDistribution distribution, const ota::ReleaseTrack& track);
};

} // namespace vel
