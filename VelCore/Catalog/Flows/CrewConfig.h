#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// Configuration of the crew flow: agents draft a broadcast setting, check it and wait for approval.
struct CrewConfig {
    // One agent, identified by `id`.
    struct Role {
        std::string id{};
        std::string name{};
        std::string icon{};
        std::string duty{};
        // Raw value of the engine role the agent speaks through.
        std::string engine{};

        bool operator==(const Role& other) const;
        size_t hash() const;
    };

    // The approver's request that starts the work.
    std::string task{};
    // What the draft must satisfy.
    std::vector<std::string> requirements{};
    // The agents, in order.
    std::vector<Role> roles{};
    // The person who approves.
    std::string approver{};
    // Starting text of the rejection reason box.
    std::optional<std::string> rejectReason{};
    // The expected broadcast setting: "schedule" groups of {"days", "time"}, "maxLength", "mustContain",
    // "rooms".
    quarn::JSONValue expect{};

    // Korean lines about the schedule in `expect`; empty when it is well formed.
    std::vector<std::string> problems() const;
    // The 48 half-hour times "00:00" … "23:30" a draft may choose from.
    static const std::vector<std::string>& slotTimes();
};

void to_json(nlohmann::json& json, const CrewConfig::Role& value);
void from_json(const nlohmann::json& json, CrewConfig::Role& value);
void to_json(nlohmann::json& json, const CrewConfig& value);
void from_json(const nlohmann::json& json, CrewConfig& value);

} // namespace vel
