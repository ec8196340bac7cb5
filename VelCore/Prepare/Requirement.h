#pragma once

#include <cstddef>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Prepare/ResourceID.h"

namespace vel {

// One need of a scenario. A soft one has a fallback (another voice, the language model instead of
// on-device translation): when it is not ready the scenario runs with a warning.
struct Requirement {
    ResourceID id = ResourceID::ollama();
    bool soft = false;

    bool operator==(const Requirement&) const = default;
    size_t hash() const { return id.hash() * 2 + (soft ? 1 : 0); }
};

// {"id": "<text form>", "soft": bool}.
void to_json(nlohmann::json& json, const Requirement& requirement);
void from_json(const nlohmann::json& json, Requirement& requirement);

} // namespace vel

template <> struct std::hash<vel::Requirement> {
    size_t operator()(const vel::Requirement& requirement) const noexcept { return requirement.hash(); }
};
