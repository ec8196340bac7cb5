#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// An installed model as the server lists it. Identified by `name`.
struct OllamaModel {
    std::string name{};
    int64_t size = 0;
    std::optional<std::string> format{};
    std::optional<std::string> quantization{};
    std::optional<std::string> runner{};
    std::vector<std::string> capabilities{};

    bool operator==(const OllamaModel&) const = default;
    size_t hash() const;

    // "Ollama", "Ollama · MLX", "Ollama · llama.cpp" or "Ollama · " and the runner in lower case.
    std::string runnerTitle() const;

    // One entry of the "api/tags" reply; absent without a string "name".
    static std::optional<OllamaModel> fromTagsEntry(const nlohmann::json& entry);
};

// Keys are the field names; absent optionals are left out.
void to_json(nlohmann::json& json, const OllamaModel& model);
void from_json(const nlohmann::json& json, OllamaModel& model);

} // namespace quarn

template <> struct std::hash<quarn::OllamaModel> {
    size_t operator()(const quarn::OllamaModel& model) const { return model.hash(); }
};
