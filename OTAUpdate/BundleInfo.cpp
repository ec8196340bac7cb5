/*
 * Finds the bundle around a program and loads its information dictionary. The path comes from
 * /proc/self/exe, bundleFolder recognises the layout, and infoForExecutable then reads the
 * bundle's file or falls back to the build settings. Failures give an empty object rather than an
 * error, so callers can look up keys without checking first.
 */
#include "OTAUpdate/BundleInfo.h"

#include <system_error>

#include "OTAUpdate/BuildSettings.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/RegularFile.h"

namespace ota::BundleInfo {

namespace {

// An Info dictionary is flat in practice; deeper values are refused before anything walks them.
constexpr size_t kInfoMaxDepth = 32;

std::optional<std::filesystem::path> runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

} // namespace

std::optional<std::filesystem::path> bundleFolder(const std::filesystem::path& executable) {
    // Climbs three levels: "/opt/Dravik.app/Contents/Linux/Dravik" goes through "Linux" and
    // "Contents" to "/opt/Dravik.app".
    auto programFolder = executable.parent_path();
    auto contents = programFolder.parent_path();
    auto bundle = contents.parent_path();
    if (programFolder.filename() != "Linux" || contents.filename() != "Contents") return std::nullopt;
    auto name = bundle.filename().string();
    // More than four characters are required, so a folder called just ".app" is no bundle.
    if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
    return bundle;
}

std::filesystem::path infoFile(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Info.json";
}

InfoDictionary readInfo(const std::filesystem::path& file) {
    auto text = quarn::readRegularFileIfPossible(file, maxInfoBytes);
    // A bundle whose file cannot be used does not get the development dictionary. It stays empty,
    // and AppDistribution::resolve makes store of it.
    if (!text) return InfoDictionary::object();
    auto parsed = quarn::parseJSONDocument(*text, kInfoMaxDepth);
    if (!parsed || !parsed->is_object()) return InfoDictionary::object();
    return std::move(*parsed);
}

InfoDictionary developmentInfo() {
    InfoDictionary info = {
        {"CFBundleName", "Dravik"},
        {"CFBundleIdentifier", BuildSettings::bundleID},
        {"CFBundleShortVersionString", BuildSettings::version},
        {"CFBundleVersion", BuildSettings::build},
    };
    // The build's origin, only what the build knows.
    std::string_view gitBranch = BuildSettings::gitBranch;
    std::string_view branchSlug = BuildSettings::branchSlug;
    std::string_view description = BuildSettings::branchDescription;
    // Empty settings are left out, so readers see an absent key instead of an empty text.
    if (!gitBranch.empty()) info["DravikGitBranch"] = gitBranch;
    if (!branchSlug.empty()) info["DravikBranchSlug"] = branchSlug;
    if (!description.empty()) info["DravikBranchDescription"] = description;
    return info;
}

InfoDictionary infoForExecutable(const std::filesystem::path& executable) {
    auto bundle = bundleFolder(executable);
    if (!bundle) return developmentInfo();
    return readInfo(infoFile(*bundle));
}

std::optional<std::filesystem::path> mainBundle() {
    auto executable = runningExecutable();
    if (!executable) return std::nullopt;
    return bundleFolder(*executable);
}

InfoDictionary mainInfo() {
    auto executable = runningExecutable();
    // With the program's path unknown, it cannot be told whether this is a development build, so
    // the dictionary stays empty.
    if (!executable) return InfoDictionary::object();
    return infoForExecutable(*executable);
}

} // namespace ota::BundleInfo
