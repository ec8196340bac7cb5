#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/UpdateConfiguration.h"

namespace ota {

// The release track a self-updating build follows: the public track, the beta track, or the track of the
// branch it was built from.
class ReleaseTrack {
  public:
    // `public` is a keyword here, so the public track's case is `publicTrack`.
    enum class Kind { branch, publicTrack, beta };

    static ReleaseTrack publicTrack() { return ReleaseTrack(Kind::publicTrack, {}); }
    static ReleaseTrack beta() { return ReleaseTrack(Kind::beta, {}); }
    // `slug` should be valid (`validSlug`); it becomes a path segment of the feed address.
    static ReleaseTrack branch(std::string slug) { return ReleaseTrack(Kind::branch, std::move(slug)); }

    Kind kind() const { return kind_; }
    // The branch slug; empty for the public and beta tracks.
    const std::string& slug() const { return slug_; }
    bool operator==(const ReleaseTrack&) const = default;

    // "public" or "beta", as the track store keeps them; none for a branch.
    std::optional<std::string_view> storedName() const;
    // "beta", "branch <slug>"; none for the public track.
    std::optional<std::string> label() const;

    // The same text when it is 1 to 63 bytes of "a"–"z", "0"–"9" and "-", else none. No trimming or
    // lower-casing: anything else is no slug at all.
    static std::optional<std::string> validSlug(const std::optional<std::string>& slug);
    // The current configuration's branch-slug key.
    static std::string branchSlugInfoKey();

    // The build's own branch unless the user left that very branch, else the stored track when it is
    // "beta", else beta or public as `defaultBeta` says.
    static ReleaseTrack resolve(const std::optional<std::string>& buildSlug,
                                const std::optional<std::string>& leftBranch,
                                const std::optional<std::string>& stored, bool defaultBeta);

    // The label of the git branch a build was made from: none for none, "", "HEAD" and "main"; "beta" for
    // "develop"; else "branch <name>". The name is trimmed first.
    static std::optional<std::string> originLabel(const std::optional<std::string>& gitBranch);

    // Feed folders (ending in "/") and feed files of this track. The forms without a configuration copy
    // the current one.
    std::string macFeedBase(const UpdateConfiguration& configuration) const;
    std::string iosFeedBase(const UpdateConfiguration& configuration) const;
    // The iOS folder for ota, the Mac folder for every other channel.
    std::string feedBase(AppDistribution channel, const UpdateConfiguration& configuration) const;
    std::string macFeedURL(const UpdateConfiguration& configuration) const;
    std::string iosFeedURL(const UpdateConfiguration& configuration) const;
    // The public track follows the configuration; beta and branches always complete by themselves.
    UpdatePolicy policy(const UpdateConfiguration& configuration) const;

    std::string macFeedBase() const;
    std::string iosFeedBase() const;
    std::string feedBase(AppDistribution channel) const;
    std::string macFeedURL() const;
    std::string iosFeedURL() const;
    UpdatePolicy policy() const;

  private:
    ReleaseTrack(Kind kind, std::string slug) : kind_(kind), slug_(std::move(slug)) {}

    Kind kind_;
    std::string slug_;
};

} // namespace ota

template <> struct std::hash<ota::ReleaseTrack> {
    size_t operator()(const ota::ReleaseTrack& track) const noexcept {
        return std::hash<std::string>()(track.slug()) ^ static_cast<size_t>(track.kind());
    }
};
