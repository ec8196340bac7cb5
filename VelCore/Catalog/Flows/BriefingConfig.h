#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// Configuration of the briefing flow: a daily briefing written, translated and read aloud.
struct BriefingConfig {
    // What the briefing is written from.
    enum class Mode { schedule, tbm };

    Mode mode{};
    // The sample set whose schedule the `schedule` mode reads.
    std::optional<std::string> sampleSet{};
    // The work to brief on in the `tbm` mode.
    std::optional<std::string> task{};
    // Languages the briefing is translated into.
    std::vector<std::string> languages{};
    // System text of the briefing request.
    std::string instructions{};
    // The room the briefing is meant for.
    std::optional<std::string> room{};
};

template <> struct EnumNames<BriefingConfig::Mode> {
    static constexpr std::string_view names[] = {"schedule", "tbm"};
};

void to_json(nlohmann::json& json, const BriefingConfig& value);
void from_json(const nlohmann::json& json, BriefingConfig& value);

} // namespace vel
