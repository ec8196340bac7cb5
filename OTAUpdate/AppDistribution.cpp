/*
 * Maps a distribution channel to and from its raw text and works out the channel from an
 * information dictionary. Whatever cannot be read as a self-updating channel ends as store, so a
 * damaged or missing entry switches updates off rather than on.
 */
#include "OTAUpdate/AppDistribution.h"

#include "OTAUpdate/TextTrimming.h"
#include "OTAUpdate/UpdateConfiguration.h"

namespace ota {

std::optional<AppDistribution> AppDistribution::fromRawValue(std::string_view raw) {
    // Compares against rawValue() instead of a second table, so the two directions cannot drift
    // apart.
    for (Value value : {ota, developerID, debug, store}) {
        if (AppDistribution(value).rawValue() == raw) return AppDistribution(value);
    }
    return std::nullopt;
}

std::string_view AppDistribution::rawValue() const {
    switch (value) {
    case ota:
        return "ota";
    case developerID:
        return "developer-id";
    case debug:
        return "debug";
    case store:
        return "store";
    }
    return "store";
}

std::optional<std::string_view> AppDistribution::label() const {
    switch (value) {
    case ota:
        return "OTA";
    case developerID:
        return "Developer ID";
    case debug:
    case store:
        return std::nullopt;
    }
    return std::nullopt;
}

bool AppDistribution::isSelfUpdating() const {
    return value == ota || value == developerID;
}

AppDistribution AppDistribution::resolve(const InfoDictionary& info, bool isDebug,
                                         const UpdateConfiguration& configuration) {
    // The build flag wins over whatever the dictionary says. current() passes false, so it never
    // yields debug.
    if (isDebug) return debug;
    if (!info.is_object()) return store;
    auto entry = info.find(configuration.distributionKey);
    if (entry == info.end() || !entry->is_string()) return store;
    std::string_view written = TextTrimming::spacesAndNewlines(entry->get_ref<const std::string&>());
    // Only the self-updating spellings are honoured: " ota\n" gives ota, while a written "debug"
    // falls through to store like "OTA" does.
    if (written == "ota") return ota;
    if (written == "developer-id") return developerID;
    return store;
}

AppDistribution AppDistribution::current() {
    auto configuration = UpdateConfiguration::current();
    return resolve(BundleInfo::mainInfo(), false, configuration);
}

std::string AppDistribution::infoKey() {
    return UpdateConfiguration::current().distributionKey;
}

} // namespace ota
