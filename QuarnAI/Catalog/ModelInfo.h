#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Catalog/ModelKind.h"
#include "QuarnAI/Catalog/ModelVerification.h"

namespace quarn {

struct ModelCatalogEntry;

// One catalog model, identified by `id` (the tag under which its runtime knows it).
struct ModelInfo {
    std::string id;
    ModelKind runtime = ModelKind::ollama;
    std::string title;
    std::string family;
    // Compared with the GPU budget and summed for the disk need.
    int64_t bytes = 0;
    std::optional<int64_t> sizeBytes;
    std::optional<int64_t> contextLength;
    std::vector<std::string> capabilities;
    std::string license;
    std::optional<std::string> shape;
    std::optional<int64_t> kvBytes64K;
    std::optional<int64_t> peakBytes;
    std::optional<std::string> note;
    std::vector<ModelVerification> verifications;

    bool operator==(const ModelInfo&) const = default;
    size_t hash() const;

    // An Ollama model with the capability words of the set flags, in the order tools, vision, embedding.
    static ModelInfo ollama(std::string id, std::string title, std::string family, int64_t bytes,
                            std::string license, std::optional<std::string> shape, bool tools, bool vision,
                            bool embedding);
    // The catalog model of a flat entry: one "hermes-tools" verification when the entry was verified,
    // else one "hermes-untested".
    static ModelInfo fromEntry(const ModelCatalogEntry& entry);

    bool supportsTools() const { return hasCapability("tools"); }
    bool supportsVision() const { return hasCapability("vision"); }
    bool supportsEmbedding() const { return hasCapability("embedding"); }
    // The first verification with exactly this purpose.
    std::optional<ModelVerification> verification(std::string_view purpose) const;

  private:
    bool hasCapability(std::string_view word) const;
};

void to_json(nlohmann::json& json, const ModelInfo& info);
void from_json(const nlohmann::json& json, ModelInfo& info);

} // namespace quarn

template <> struct std::hash<quarn::ModelInfo> {
    size_t operator()(const quarn::ModelInfo& info) const { return info.hash(); }
};
