#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Voice/VoiceKind.h"

namespace vel {

// One caller guide of a live call, identified by `id`.
struct LiveGuide {
    // A named list of values the caller may choose from.
    struct Option {
        std::string name{};
        std::vector<std::string> values{};

        bool operator==(const Option& other) const;
        size_t hash() const;
    };

    // One line of the caller.
    struct Step {
        // What the caller should say, in substance.
        std::string say{};
        // An example wording; the text spoken when the flow plays the caller.
        std::string example{};
        std::optional<std::vector<Option>> options{};
        // Texts attached to the step for the live-call screens.
        std::optional<std::vector<std::string>> keys{};

        bool operator==(const Step& other) const;
        size_t hash() const;
    };

    std::string id{};
    std::string title{};
    // The situation the caller is in.
    std::string situation{};
    // What the caller wants to reach.
    std::optional<std::string> purpose{};
    // The voice of the caller's lines when the flow plays the caller; `man` when absent.
    std::optional<quarn::VoiceKind> voice{};
    // The caller's lines in order.
    std::vector<Step> steps{};

    bool operator==(const LiveGuide& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const LiveGuide::Option& value);
void from_json(const nlohmann::json& json, LiveGuide::Option& value);
void to_json(nlohmann::json& json, const LiveGuide::Step& value);
void from_json(const nlohmann::json& json, LiveGuide::Step& value);
void to_json(nlohmann::json& json, const LiveGuide& value);
void from_json(const nlohmann::json& json, LiveGuide& value);

} // namespace vel
