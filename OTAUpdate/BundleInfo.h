#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace ota {

// An information dictionary: a JSON object of text keys ("CFBundleVersion", "DravikDistribution") whose
// values may be of any kind. Rules read what they need and treat anything else as absent.
using InfoDictionary = nlohmann::json;

// An installed build is a bundle folder "Dravik.app" holding "Contents/" with "Linux/Dravik" (the
// program), "lib/", "Resources/", "_CodeSignature/" and "Info.json", its information dictionary.
namespace BundleInfo {

inline constexpr size_t maxInfoBytes = 64 * 1024;

// The ".app" folder around `executable` ("X.app/Contents/Linux/NAME"), or none for a program elsewhere.
std::optional<std::filesystem::path> bundleFolder(const std::filesystem::path& executable);
// "<bundle>/Contents/Info.json".
std::filesystem::path infoFile(const std::filesystem::path& bundle);

// The dictionary in `file` when it is a regular file of at most `maxInfoBytes` holding one JSON object;
// an empty dictionary for anything else (missing, too large, a device, an array, broken JSON).
InfoDictionary readInfo(const std::filesystem::path& file);

// What a development build outside a bundle carries: version and build from the build settings, and no
// distribution channel, so it never updates itself.
InfoDictionary developmentInfo();

// The dictionary of the program at `executable`: its bundle's Info.json, or the development dictionary.
InfoDictionary infoForExecutable(const std::filesystem::path& executable);

// The running program's bundle and dictionary, from /proc/self/exe; read anew on every call.
std::optional<std::filesystem::path> mainBundle();
InfoDictionary mainInfo();

} // namespace BundleInfo

} // namespace ota
