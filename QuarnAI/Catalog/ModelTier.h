#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// One hardware tier: the models a machine of up to `maxMemoryGB` GiB runs.
struct ModelTier {
    std::string id;
    std::string title;
    int64_t maxMemoryGB = 0;
    std::string main;
    std::optional<std::string> second;
    // Context length in tokens that the tier's models run with.
    int64_t context = 0;

    bool operator==(const ModelTier&) const = default;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const ModelTier& tier);
void from_json(const nlohmann::json& json, ModelTier& tier);

} // namespace quarn

template <> struct std::hash<quarn::ModelTier> {
    size_t operator()(const quarn::ModelTier& tier) const { return tier.hash(); }
};
