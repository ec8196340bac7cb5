#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Catalog/ModelCatalogEntry.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Catalog/ModelTier.h"

namespace quarn {

// The language models the AI layer knows and the hardware tiers that pick among them.
struct ModelCatalog {
    int64_t version = 0;
    // Id of the embedding model.
    std::string embed;
    std::vector<ModelInfo> models;
    // In any order; the tier helpers sort by `maxMemoryGB`.
    std::vector<ModelTier> tiers;

    // Reads and decodes the bundled "model-catalog.json" on every call. Throws QuarnError
    // "model-catalog.json is missing from the bundle" when it is not there; read and decoding failures
    // are thrown as they come.
    static ModelCatalog bundled();
    // Reads and decodes one catalog file; throws on a read or decoding failure.
    static ModelCatalog load(const std::filesystem::path& file);
    // A catalog of flat entries: no embedding model, no tiers.
    static ModelCatalog fromEntries(int64_t version, const std::vector<ModelCatalogEntry>& entries);

    // The first model whose id is exactly `id`.
    std::optional<ModelInfo> model(std::string_view id) const;
    // The smallest tier serving `memoryGB` whole GiB, else the largest; nullopt only without tiers.
    std::optional<ModelTier> tierForMemoryGB(int64_t memoryGB) const;
    // The next smaller tier; nullopt for the smallest or for a tier that is not in the catalog.
    std::optional<ModelTier> tierBelow(const ModelTier& tier) const;
    // The models that have a flat form, in catalog order.
    std::vector<ModelCatalogEntry> entries() const;
};

void to_json(nlohmann::json& json, const ModelCatalog& catalog);
void from_json(const nlohmann::json& json, ModelCatalog& catalog);

} // namespace quarn
