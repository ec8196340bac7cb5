#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OTAUpdate/ReleaseTrack.h"
#include "QuarnSupport/KeyValueStore.h"

namespace ota {

// The user's track choice, kept across restarts in the application's user defaults. Holds no state of its
// own: every property reads or writes the store. Writing none removes the key.
struct TrackStore {
    std::shared_ptr<quarn::KeyValueStore> defaults;

    static constexpr const char* trackKey = "UpdateTrack";
    static constexpr const char* leftBranchKey = "UpdateLeftBranch";
    static constexpr const char* switchedAtBuildKey = "UpdateTrackSwitchedAtBuild";

    // Over the user defaults of the current configuration's application (its bundle identifier).
    static TrackStore standard();

    // "public" or "beta": the last track chosen other than a branch.
    std::optional<std::string> track() const;
    void setTrack(const std::optional<std::string>& value) const;
    // The slug of the build's own branch, once the user (or a vanished feed) left it.
    std::optional<std::string> leftBranch() const;
    void setLeftBranch(const std::optional<std::string>& value) const;
    // The installed build at the last track change.
    std::optional<std::string> switchedAtBuild() const;
    void setSwitchedAtBuild(const std::optional<std::string>& value) const;

    // The track a starting application follows, given the build's branch slug from its Info.json.
    ReleaseTrack initialTrack(const std::optional<std::string>& buildSlug) const;
};

} // namespace ota
