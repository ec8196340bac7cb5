#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/ReleaseTrack.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateState.h"

namespace ota {

// The band the update overlay shows for a checker state: a Korean sentence with a tint, a spinner, a
// download link and a restart button. Six states have one; the others show no band.
struct UpdateBand {
    enum class Tint { orange, gray, blue, green };

    std::string text;
    Tint tint = Tint::gray;
    bool spinner = false;
    // The feed's download address, shown as `linkLabel`.
    std::optional<std::string> link;
    // The "지금 다시 시작" button, which asks the checker to restart into the staged build.
    bool restartButton = false;

    bool operator==(const UpdateBand&) const = default;

    static constexpr std::string_view linkLabel = "내려받기";
    static constexpr std::string_view restartLabel = "지금 다시 시작";

    // `policy` is the policy of `track` (the checker's `policy()`); it words the deferred sentence.
    static std::optional<UpdateBand> forState(const UpdateState& state, const ReleaseTrack& track,
                                              UpdatePolicy policy);

    // Bytes / 2^20 printed with "%.0f" (rounded by printf, "." whatever the locale) and " MB": "3 MB".
    static std::string megabytes(int64_t bytes);
    // "public", "beta" or "branch": a branch's slug is not shown.
    static std::string_view trackWord(const ReleaseTrack& track);
};

} // namespace ota
