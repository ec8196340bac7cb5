#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One step of a scenario.
struct Step {
    // Also the label of the control that runs the step.
    std::string title{};
    // The presenter's note for the step.
    std::string note{};

    bool operator==(const Step& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const Step& step);
void from_json(const nlohmann::json& json, Step& step);

} // namespace vel
