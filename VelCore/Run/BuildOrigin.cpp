/*
 * Decides whether a build counts as production, beta or a named branch, and renders that as
 * version text. `current` collects the Info values and the channel and hands them to `resolve`,
 * which works from its arguments alone. There a branch slug outranks the git branch, any git
 * branch other than main or develop outranks the followed track, and the track counts only on
 * self-updating channels.
 */
#include "VelCore/Run/BuildOrigin.h"

#include <algorithm>
#include <vector>

#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/TextTrimming.h"

namespace vel {

namespace {

// Whitespace-only text comes back as absent, so callers need a single test: "  main\n" gives
// "main" and " \n" gives nothing. The result is copied because `trimmed` is only a view.
std::optional<std::string> presentTrimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = ota::TextTrimming::spacesAndNewlines(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool isTrunk(const std::string& branch) {
    return branch == "main" || branch == "develop";
}

} // namespace

BuildOrigin BuildOrigin::current(const ota::ReleaseTrack& track) {
    return resolve(gitBranch(), branchSlug(), infoDescription(), ota::AppDistribution::current(), track);
}

BuildOrigin BuildOrigin::resolve(const std::optional<std::string>& gitBranch,
                                 const std::optional<std::string>& branchSlug,
                                 const std::optional<std::string>& description,
                                 ota::AppDistribution distribution, const ota::ReleaseTrack& track) {
    auto branch = presentTrimmed(gitBranch);
    // Git reports "HEAD" for a detached checkout, so the word names no branch.
    if (branch == "HEAD") branch.reset();
    auto slug = presentTrimmed(branchSlug);
    auto text = presentTrimmed(description);

    // A slug is enough to make a branch build, whatever the channel; the git name is shown in
    // preference to it. Slug "new-login" with git branch "feature/new-login" gives the name
    // "feature/new-login".
    if (slug) return BuildOrigin::branch(branch ? *branch : *slug, text);
    if (branch && !isTrunk(*branch)) return BuildOrigin::branch(*branch, text);
    // From here the git branch is absent, main or develop. On a self-updating channel the track
    // decides first, so a develop build following the public track is production.
    if (distribution.isSelfUpdating()) {
        switch (track.kind()) {
        case ota::ReleaseTrack::Kind::publicTrack:
            return production();
        case ota::ReleaseTrack::Kind::beta:
            return beta();
        case ota::ReleaseTrack::Kind::branch:
            return BuildOrigin::branch(branch ? *branch : track.slug(), text);
        }
    }
    return branch == "develop" ? beta() : production();
}

std::optional<std::string> BuildOrigin::gitBranch() {
    return infoString("DravikGitBranch");
}

std::optional<std::string> BuildOrigin::branchSlug() {
    return infoString("DravikBranchSlug");
}

std::optional<std::string> BuildOrigin::infoDescription() {
    return infoString("DravikBranchDescription");
}

std::optional<std::string> BuildOrigin::infoString(std::string_view key) {
    auto info = ota::BundleInfo::mainInfo();
    if (!info.is_object()) return std::nullopt;
    auto entry = info.find(std::string(key));
    if (entry == info.end() || !entry->is_string()) return std::nullopt;
    return presentTrimmed(entry->get<std::string>());
}

std::optional<std::string> BuildOrigin::trackLabel(const ota::ReleaseTrack& track) {
    return track.label();
}

std::string BuildOrigin::versionLine(const std::string& version, const BuildOrigin& origin,
                                     ota::AppDistribution distribution, const ota::ReleaseTrack& track) {
    std::vector<std::string> parts{version};
    if (origin.kind == Kind::beta) parts.emplace_back("beta");
    if (origin.kind == Kind::branch) parts.push_back("branch " + origin.branchName);
    if (distribution.isSelfUpdating()) {
        auto label = trackLabel(track);
        bool bothBranches = origin.kind == Kind::branch && track.kind() == ota::ReleaseTrack::Kind::branch;
        // The search covers the parts already collected, so a beta build on the beta track shows
        // "beta" once, while a production build on that track gains it. Two branch names are never
        // shown side by side, even when they differ.
        if (label && !bothBranches && std::find(parts.begin(), parts.end(), *label) == parts.end())
            parts.push_back(*label);
    }
    std::string line = parts.front();
    for (size_t i = 1; i < parts.size(); ++i)
        line += " · " + parts[i];
    return line;
}

} // namespace vel
