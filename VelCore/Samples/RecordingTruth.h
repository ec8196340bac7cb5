#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Who spoke on which channel from when to when in a rendered sample recording; stored beside it as JSON
// (same base name, ".json"), every key always present.
struct RecordingTruth {
    struct Turn {
        // The speaker key as the script spells it.
        std::string who{};
        // 0 left (and every turn of a mono recording), 1 right.
        int channel = 0;
        // Seconds from the start of the file.
        double start = 0;
        double end = 0;
        std::string text{};

        bool operator==(const Turn&) const = default;
    };

    // The script's id as the catalog spells it.
    std::string script{};
    // The recording's length, lead-in and trailing pause included.
    double seconds = 0;
    std::vector<Turn> turns{};

    bool operator==(const RecordingTruth&) const = default;
};

void to_json(nlohmann::json& json, const RecordingTruth::Turn& turn);
void from_json(const nlohmann::json& json, RecordingTruth::Turn& turn);
void to_json(nlohmann::json& json, const RecordingTruth& truth);
void from_json(const nlohmann::json& json, RecordingTruth& truth);

} // namespace vel
