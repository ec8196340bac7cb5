#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the search flow: questions answered over a corpus with cited passages.
struct RagConfig {
    // The corpus the flow indexes and searches.
    std::string corpus{};
    // Example questions about the corpus.
    std::vector<std::string> examples{};
    // Example questions for documents the presenter adds.
    std::optional<std::vector<std::string>> userExamples{};
    // Whether the presenter may add documents; the scenario then has 2 steps instead of 3.
    bool allowUserDocs{};
    // Opening of the grounded answer's system text.
    std::string instructions{};
};

void to_json(nlohmann::json& json, const RagConfig& value);
void from_json(const nlohmann::json& json, RagConfig& value);

} // namespace vel
