/*
 * Decides which release track a build follows and derives its labels, feed addresses and update
 * policy from that choice. `resolve` weighs the branch the build came from against what the user
 * left or stored; the feed functions then append folder and file names to the bases of a
 * configuration. The forms without a configuration fetch the current one at each call and forward
 * to the others.
 */
#include "OTAUpdate/ReleaseTrack.h"

#include "OTAUpdate/TextTrimming.h"

namespace ota {

namespace {

constexpr size_t kMaxSlugBytes = 63;

} // namespace

// A branch has no stored name, so a caller must rule out that kind before it dereferences the
// result.
std::optional<std::string_view> ReleaseTrack::storedName() const {
    switch (kind_) {
    case Kind::publicTrack:
        return "public";
    case Kind::beta:
        return "beta";
    case Kind::branch:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> ReleaseTrack::label() const {
    switch (kind_) {
    case Kind::publicTrack:
        return std::nullopt;
    case Kind::beta:
        return "beta";
    case Kind::branch:
        return "branch " + slug_;
    }
    return std::nullopt;
}

// The allowed characters include neither "/" nor ".", so a valid slug stays a single path segment
// when the feed addresses are put together.
std::optional<std::string> ReleaseTrack::validSlug(const std::optional<std::string>& slug) {
    if (!slug || slug->empty() || slug->size() > kMaxSlugBytes) return std::nullopt;
    for (char c : *slug) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return std::nullopt;
    }
    return slug;
}

std::string ReleaseTrack::branchSlugInfoKey() {
    return UpdateConfiguration::current().branchSlugKey;
}

ReleaseTrack ReleaseTrack::resolve(const std::optional<std::string>& buildSlug,
                                   const std::optional<std::string>& leftBranch,
                                   const std::optional<std::string>& stored, bool defaultBeta) {
    // A build of branch "login" follows that branch until `leftBranch` is "login" too; then the
    // stored track decides. A left branch of another name, kept from an earlier build, changes
    // nothing.
    if (auto slug = validSlug(buildSlug); slug && leftBranch != slug) return branch(*slug);
    if (stored == "beta") return beta();
    return defaultBeta ? beta() : publicTrack();
}

// Unlike a slug, the name keeps capitals and slashes: "feature/Login" gives "branch
// feature/Login".
std::optional<std::string> ReleaseTrack::originLabel(const std::optional<std::string>& gitBranch) {
    if (!gitBranch) return std::nullopt;
    std::string_view name = TextTrimming::spacesAndNewlines(*gitBranch);
    if (name.empty() || name == "HEAD" || name == "main") return std::nullopt;
    if (name == "develop") return "beta";
    return "branch " + std::string(name);
}

// The public track has a base of its own, while beta and branches are folders below `macBase`. No
// separator is added, so the configured bases have to end in "/".
std::string ReleaseTrack::macFeedBase(const UpdateConfiguration& configuration) const {
    switch (kind_) {
    case Kind::publicTrack:
        return configuration.publicBase;
    case Kind::beta:
        return configuration.macBase + "beta/";
    case Kind::branch:
        return configuration.macBase + "branch/" + slug_ + "/";
    }
    return configuration.publicBase;
}

// Public and beta share one folder here; only a branch gets its own.
std::string ReleaseTrack::iosFeedBase(const UpdateConfiguration& configuration) const {
    if (kind_ == Kind::branch) return configuration.iosBaseURL() + "branch/" + slug_ + "/";
    return configuration.iosBaseURL();
}

std::string ReleaseTrack::feedBase(AppDistribution channel, const UpdateConfiguration& configuration) const {
    return channel == AppDistribution::ota ? iosFeedBase(configuration) : macFeedBase(configuration);
}

std::string ReleaseTrack::macFeedURL(const UpdateConfiguration& configuration) const {
    return macFeedBase(configuration) + "mac.json";
}

std::string ReleaseTrack::iosFeedURL(const UpdateConfiguration& configuration) const {
    return iosFeedBase(configuration) + "ios.json";
}

UpdatePolicy ReleaseTrack::policy(const UpdateConfiguration& configuration) const {
    return kind_ == Kind::publicTrack ? configuration.publicPolicy : UpdatePolicy::automatic;
}

// Each of these calls reads the current configuration anew. Where several addresses must agree
// with each other, pass one configuration to the forms above.
std::string ReleaseTrack::macFeedBase() const {
    return macFeedBase(UpdateConfiguration::current());
}

std::string ReleaseTrack::iosFeedBase() const {
    return iosFeedBase(UpdateConfiguration::current());
}

std::string ReleaseTrack::feedBase(AppDistribution channel) const {
    return feedBase(channel, UpdateConfiguration::current());
}

std::string ReleaseTrack::macFeedURL() const {
    return macFeedURL(UpdateConfiguration::current());
}

std::string ReleaseTrack::iosFeedURL() const {
    return iosFeedURL(UpdateConfiguration::current());
}

UpdatePolicy ReleaseTrack::policy() const {
    return policy(UpdateConfiguration::current());
}

} // namespace ota
