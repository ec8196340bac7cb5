#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/BundleInfo.h"

namespace ota {

struct UpdateConfiguration;

// How this copy of the application was distributed; it decides whether the application updates itself.
struct AppDistribution {
    enum Value { ota, developerID, debug, store };

    constexpr AppDistribution(Value value) : value(value) {}
    bool operator==(const AppDistribution&) const = default;

    // Exactly "ota", "developer-id", "debug" or "store" (case-sensitive, untrimmed); none otherwise.
    static std::optional<AppDistribution> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    // "OTA", "Developer ID"; none for debug and store.
    std::optional<std::string_view> label() const;
    // Only ota and developerID builds check for updates.
    bool isSelfUpdating() const;

    // The channel written in `info` under the configuration's distribution key: debug when `isDebug`,
    // ota or developerID when the entry is exactly one of their raw values after trimming white space,
    // store for anything else (no dictionary, no entry, not a text, another spelling).
    static AppDistribution resolve(const InfoDictionary& info, bool isDebug,
                                   const UpdateConfiguration& configuration);
    // The running application's channel, resolved anew on every call.
    static AppDistribution current();
    // The current configuration's distribution key.
    static std::string infoKey();

    Value value;
};

} // namespace ota

template <> struct std::hash<ota::AppDistribution> {
    size_t operator()(const ota::AppDistribution& channel) const noexcept {
        return std::hash<std::string_view>()(channel.rawValue());
    }
};
