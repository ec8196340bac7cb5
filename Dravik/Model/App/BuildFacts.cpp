/*
 * Builds the version line from three replaceable functions, asked anew at each call.
 */
#include "Dravik/Model/App/BuildFacts.h"

#include "OTAUpdate/AppInfo.h"

namespace dravik {

BuildFacts BuildFacts::running() {
    // Filled by position, so the order has to stay that of the struct's members.
    return {
        [] { return ota::AppInfo::displayVersion(); },
        [](const ota::ReleaseTrack& track) { return vel::BuildOrigin::current(track); },
        [] { return ota::AppDistribution::current(); },
    };
}

std::string BuildFacts::versionLine(const ota::ReleaseTrack& track) const {
    return vel::BuildOrigin::versionLine(displayVersion(), origin(track), distribution(), track);
}

} // namespace dravik
