#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the writing flow: a text rewritten by one of several actions.
struct WritingConfig {
    // A sample text.
    struct Sample {
        std::string title{};
        std::string text{};

        bool operator==(const Sample& other) const;
        size_t hash() const;
    };

    // A rewrite action.
    struct Action {
        // The button label.
        std::string title{};
        std::string icon{};
        // What the action does to the text.
        std::string instruction{};

        bool operator==(const Action& other) const;
        size_t hash() const;
    };

    // Sample texts for the editor.
    std::vector<Sample> samples{};
    // Rewrite actions offered as buttons.
    std::vector<Action> actions{};
};

void to_json(nlohmann::json& json, const WritingConfig::Sample& value);
void from_json(const nlohmann::json& json, WritingConfig::Sample& value);
void to_json(nlohmann::json& json, const WritingConfig::Action& value);
void from_json(const nlohmann::json& json, WritingConfig::Action& value);
void to_json(nlohmann::json& json, const WritingConfig& value);
void from_json(const nlohmann::json& json, WritingConfig& value);

} // namespace vel
