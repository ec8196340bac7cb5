#pragma once

#include <functional>
#include <string>

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/ReleaseTrack.h"
#include "VelCore/Run/BuildOrigin.h"

namespace dravik {

// Where the screens read what this build is: display version, build origin for a track, distribution
// channel. The running application's by default; tests give their own. Any thread.
struct BuildFacts {
    std::function<std::string()> displayVersion;
    std::function<vel::BuildOrigin(const ota::ReleaseTrack&)> origin;
    std::function<ota::AppDistribution()> distribution;

    static BuildFacts running();

    // "1.4 (212) · beta": the display version, the origin, and on self-updating channels the track.
    std::string versionLine(const ota::ReleaseTrack& track) const;
};

} // namespace dravik
