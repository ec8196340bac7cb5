#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "VelCore/Catalog/Flows/LiveCallConfig.h"

namespace vel {

// Configuration of the call flow: a ringing call answered from a scripted recording or live, a
// structured call note and a search of the call history.
struct CallConfig {
    // One earlier call.
    struct Log {
        // When the call took place, as display text.
        std::string date{};
        std::string caller{};
        std::string summary{};

        bool operator==(const Log& other) const;
        size_t hash() const;
    };

    // The business that receives the calls.
    std::string org{};
    // The audio sample set whose rendered recordings the flow plays.
    std::string sampleSet{};
    // Ids of the scripted call recordings the presenter can pick.
    std::vector<std::string> calls{};
    // The items of the structured call note.
    std::vector<quarn::FieldSpec> fields{};
    // System text of the call-note request.
    std::string instructions{};
    // Example queries for the call-history search; the first is the search field's hint.
    std::vector<std::string> searchExamples{};
    // Earlier calls the history search covers besides the run's own; absent means none.
    std::optional<std::vector<Log>> history{};
    // The live call; absent means the scenario has none.
    std::optional<LiveCallConfig> live{};
};

void to_json(nlohmann::json& json, const CallConfig::Log& value);
void from_json(const nlohmann::json& json, CallConfig::Log& value);
void to_json(nlohmann::json& json, const CallConfig& value);
void from_json(const nlohmann::json& json, CallConfig& value);

} // namespace vel
