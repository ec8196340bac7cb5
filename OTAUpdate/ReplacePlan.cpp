/*
 * Works out the paths of one swap without touching the disk. The replaced build and the staging
 * folder both become siblings of the application.
 */
#include "OTAUpdate/ReplacePlan.h"

#include "OTAUpdate/UpdateInstaller.h"

namespace ota {

namespace {

// "/opt/Dravik/Dravik.app/" names the same bundle as "/opt/Dravik/Dravik.app".
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    // A path ending in "/" has no file name, and its parent is the same path without the
    // separator. The second condition stops at the root, which is its own parent and would loop
    // forever.
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

} // namespace

ReplacePlan::ReplacePlan(std::filesystem::path appURL, std::filesystem::path directory,
                         std::filesystem::path previousURL, std::filesystem::path stagingURL)
    : appURL(std::move(appURL)), directory(std::move(directory)), previousURL(std::move(previousURL)),
      stagingURL(std::move(stagingURL)) {}

ReplacePlan::ReplacePlan(const std::filesystem::path& app, const std::string& previousSuffix,
                         const std::string& stagingSuffix, const UpdateConfiguration& configuration)
    : appURL(withoutTrailingSeparator(app)) {
    // Needs the trimmed path: with a trailing separator the parent would be the bundle itself and
    // the file name below would be empty.
    directory = appURL.parent_path();
    previousURL = directory / (UpdateInstaller::previousPrefix(appURL.filename().string()) + previousSuffix);
    stagingURL = directory / (UpdateInstaller::stagingPrefix(configuration) + stagingSuffix);
}

} // namespace ota
