/*
 * Keeps the user's track choice as optional texts in a key-value store, where none means a missing
 * key and not an empty text. The setters share one helper for that rule, and `initialTrack`
 * combines the stored values into the track a starting application follows.
 */
#include "OTAUpdate/TrackStore.h"

#include "OTAUpdate/UpdateConfiguration.h"

namespace ota {

namespace {

void storeOptionalText(quarn::KeyValueStore& store, const char* key,
                       const std::optional<std::string>& value) {
    if (value) {
        store.set(key, *value);
    } else {
        store.remove(key);
    }
}

} // namespace

TrackStore TrackStore::standard() {
    auto configuration = UpdateConfiguration::current();
    // An application without a bundle identifier keeps its choice under its name instead.
    const std::string& identifier =
        configuration.bundleID.empty() ? configuration.appName : configuration.bundleID;
    return TrackStore{quarn::KeyValueStore::standard(identifier)};
}

std::optional<std::string> TrackStore::track() const {
    return defaults->string(trackKey);
}

// Const although it writes: the change goes to the shared store, not to this struct, and copies
// over the same store see it.
void TrackStore::setTrack(const std::optional<std::string>& value) const {
    storeOptionalText(*defaults, trackKey, value);
}

std::optional<std::string> TrackStore::leftBranch() const {
    return defaults->string(leftBranchKey);
}

void TrackStore::setLeftBranch(const std::optional<std::string>& value) const {
    storeOptionalText(*defaults, leftBranchKey, value);
}

std::optional<std::string> TrackStore::switchedAtBuild() const {
    return defaults->string(switchedAtBuildKey);
}

void TrackStore::setSwitchedAtBuild(const std::optional<std::string>& value) const {
    storeOptionalText(*defaults, switchedAtBuildKey, value);
}

ReleaseTrack TrackStore::initialTrack(const std::optional<std::string>& buildSlug) const {
    // The last argument makes public the default, so a build without a slug and without a stored
    // choice starts on the public track.
    return ReleaseTrack::resolve(buildSlug, leftBranch(), track(), false);
}

} // namespace ota
