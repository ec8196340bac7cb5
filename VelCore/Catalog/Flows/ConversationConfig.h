#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/FieldSpec.h"

namespace vel {

// Configuration of the conversation flow: a recorded or dictated consultation turned into a
// structured note and a PDF.
struct ConversationConfig {
    // The audio sample set whose recordings the flow transcribes.
    std::string sampleSet{};
    // Ids of the scripted recordings the presenter can pick.
    std::vector<std::string> recordings{};
    // Items of the note form (key "template").
    std::vector<quarn::FieldSpec> noteTemplate{};
    // System text of the note request.
    std::string instructions{};
    // Whether dictation through the microphone is offered too.
    bool liveMic{};
    // Title of the saved note document.
    std::string saveTitle{};
    // Highest transcription error rate the self-check accepts; 0.1 when absent.
    std::optional<double> maxErrorRate{};

    // The limit the self-check applies: `maxErrorRate`, or 0.1.
    double errorRateLimit() const { return maxErrorRate.value_or(0.1); }
};

void to_json(nlohmann::json& json, const ConversationConfig& value);
void from_json(const nlohmann::json& json, ConversationConfig& value);

} // namespace vel
