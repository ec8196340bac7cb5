#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ota {

// A system version: the running one, or the lowest one a release asks for. Ordered by major, minor, patch.
struct OSVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    auto operator<=>(const OSVersion&) const = default;

    // One to three pieces of ASCII digits separated by dots, white space around them allowed ("15" is
    // 15.0.0); none for anything else, also for a piece beyond the 64-bit range.
    static std::optional<OSVersion> parse(std::string_view text);

    // The running system: /etc/debian_version ("12.11" is 12.11.0), else VERSION_ID of /etc/os-release,
    // else 0.0.0, which is older than any version a release asks for.
    static OSVersion running();
    // The same from the given files.
    static OSVersion running(const std::filesystem::path& osRelease,
                             const std::filesystem::path& debianVersion);

    // "15.0" for 15.0.0, "14.6.1" for 14.6.1.
    std::string description() const;

    static constexpr std::string_view platformName = "Debian";
};

} // namespace ota

template <> struct std::hash<ota::OSVersion> {
    size_t operator()(const ota::OSVersion& version) const noexcept {
        size_t seed = std::hash<int64_t>()(version.major);
        for (int64_t piece : {version.minor, version.patch})
            seed ^= std::hash<int64_t>()(piece) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
