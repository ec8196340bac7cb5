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

// Configuration of the judging flow: two engines' call summaries judged against an answer sheet.
struct JudgeConfig {
    // The judging sample set.
    std::string sampleSet{};
    // The judged items of a call summary.
    std::vector<quarn::FieldSpec> fields{};
};

void to_json(nlohmann::json& json, const JudgeConfig& value);
void from_json(const nlohmann::json& json, JudgeConfig& value);

} // namespace vel
