#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Catalog/Flows/ComposeOutput.h"

namespace vel {

// Configuration of the composing flow: documents written from given facts, optionally one
// structured answer per item of a batch.
struct ComposeConfig {
    // A rule that marks batch answers.
    struct Flag {
        // The answer member that receives the result as a JSON Boolean.
        std::string field{};
        // Conditions that must all hold.
        std::map<std::string, std::vector<std::string>> when{};
        // Conditions of which none may hold.
        std::optional<std::map<std::string, std::vector<std::string>>> unless{};

        // Whether `answer` is flagged: no `unless` entry holds and every `when` entry does; an entry holds
        // when its list contains the plain text of the answer's member (empty when it is missing).
        bool holds(const quarn::JSONValue& answer) const;
    };

    // Items that each get one structured answer.
    struct Batch {
        std::string title{};
        // The starting list of items.
        std::vector<std::string> items{};
        // Members of each item's answer.
        std::vector<quarn::FieldSpec> fields{};
        // What to write for each item.
        std::string instructions{};
        // A rule that marks answers; absent means none is marked.
        std::optional<Flag> flag{};
    };

    // The heading of the input facts.
    std::string inputTitle{};
    // A name the documents must spell exactly.
    std::optional<std::string> name{};
    // The facts, one per entry.
    std::vector<std::string> inputs{};
    // The documents to write, in order.
    std::vector<ComposeOutput> outputs{};
    // A batch of items that each get one structured answer.
    std::optional<Batch> batch{};
    // Languages the finished document can be translated into.
    std::optional<std::vector<std::string>> translate{};
};

void to_json(nlohmann::json& json, const ComposeConfig::Flag& value);
void from_json(const nlohmann::json& json, ComposeConfig::Flag& value);
void to_json(nlohmann::json& json, const ComposeConfig::Batch& value);
void from_json(const nlohmann::json& json, ComposeConfig::Batch& value);
void to_json(nlohmann::json& json, const ComposeConfig& value);
void from_json(const nlohmann::json& json, ComposeConfig& value);

} // namespace vel
