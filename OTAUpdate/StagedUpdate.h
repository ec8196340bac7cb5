#pragma once

#include <filesystem>

#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/UpdateFeed.h"

namespace ota {

// A downloaded, expanded and verified build waiting to be swapped in.
struct StagedUpdate {
    UpdateFeed feed;
    ReplacePlan plan;
    // The new application inside the staging folder.
    std::filesystem::path newApp;
    // The staging folder lies beside the application; false when it had to go to the temporary folder
    // (named without the leading dot), and the build is then not installed at quit.
    bool nextToApp = true;

    bool operator==(const StagedUpdate&) const = default;
};

} // namespace ota
