#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Catalog/ModelKind.h"

namespace quarn {

struct ModelInfo;

// The flat form of a local catalog model, as the model advisor sees it.
struct ModelCatalogEntry {
    // Memory the runtime itself takes beside the weights and the attention cache.
    static constexpr int64_t runtimeOverheadBytes = 1'500'000'000;

    ModelKind kind = ModelKind::ollama;
    std::string name;
    std::string title;
    int64_t sizeBytes = 0;
    int64_t contextLength = 0;
    int64_t kvBytes64K = 0;
    std::optional<int64_t> peakBytes;
    // Text of a passed tool-call check; absent when unchecked.
    std::optional<std::string> verified;
    std::optional<std::string> note;
    std::optional<int64_t> firstAnswerSeconds;

    bool operator==(const ModelCatalogEntry&) const = default;

    // The flat form of an Ollama or MLX model with a "hermes-" verification; nullopt for any other.
    static std::optional<ModelCatalogEntry> fromInfo(const ModelInfo& info);

    // The raw value of `kind`, a colon and `name` ("ollama:qwen3.5:4b").
    std::string id() const;
    // `peakBytes` when measured, else weights + attention cache + runtime overhead (saturating).
    int64_t estimatedPeakBytes() const;
};

void to_json(nlohmann::json& json, const ModelCatalogEntry& entry);
void from_json(const nlohmann::json& json, ModelCatalogEntry& entry);

} // namespace quarn
