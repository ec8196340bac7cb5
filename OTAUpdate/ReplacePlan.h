#pragma once

#include <filesystem>
#include <string>

#include "OTAUpdate/UpdateConfiguration.h"

namespace ota {

// The places of one swap, all in the folder of the running application:
//   appURL       /opt/Dravik/Dravik.app
//   previousURL  /opt/Dravik/Dravik.app.previous-120   (the replaced build, moved aside)
//   stagingURL   /opt/Dravik/.Dravik-update-125        (download and expanded build)
struct ReplacePlan {
    std::filesystem::path appURL;
    std::filesystem::path directory;
    std::filesystem::path previousURL;
    std::filesystem::path stagingURL;

    ReplacePlan(std::filesystem::path appURL, std::filesystem::path directory,
                std::filesystem::path previousURL, std::filesystem::path stagingURL);
    // `previousSuffix` is the installed build, `stagingSuffix` the new one.
    ReplacePlan(const std::filesystem::path& appURL, const std::string& previousSuffix,
                const std::string& stagingSuffix, const UpdateConfiguration& configuration);

    bool operator==(const ReplacePlan&) const = default;
};

} // namespace ota
