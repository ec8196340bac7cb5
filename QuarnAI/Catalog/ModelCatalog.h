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

    // A rule the catalog breaks: where ("models[2](qwen3.5:9b).bytes") and why, in Korean.
    struct Problem {
        std::string path;
        std::string cause;
        bool operator==(const Problem&) const = default;
    };
    // A catalog file as read, with every rule it breaks.
    struct Inspection;

    // The largest file read as a catalog.
    static constexpr size_t maxFileBytes = 16 * 1024 * 1024;
    // Sanity limits of the checked numbers: 100 TB for a model, 100 million tokens of context, 1 PiB of
    // memory for a tier.
    static constexpr int64_t maxModelBytes = 100'000'000'000'000;
    static constexpr int64_t maxContextTokens = 100'000'000;
    static constexpr int64_t maxMemoryGBLimit = 1'048'576;
    // Far more than any catalog lists; the planner's steps through the tiers stay cheap below this.
    static constexpr size_t maxModels = 10'000;
    static constexpr size_t maxTiers = 1'000;

    // Reads, decodes and checks the bundled "model-catalog.json" on every call. Throws QuarnError
    // "model-catalog.json is missing from the bundle" when it is not there, and `load`'s errors.
    static ModelCatalog bundled();
    // Reads, decodes and checks one catalog file. Throws QuarnError naming the file and, where there is
    // one, the entry and field: "F: models[2](qwen3.5:9b).bytes: 0 이상 … 이하여야 한다 (-5)".
    static ModelCatalog load(const std::filesystem::path& file);
    // Reads and decodes one catalog file and lists the rules it breaks instead of throwing them; read and
    // decoding failures are thrown as `load` throws them.
    static Inspection inspect(const std::filesystem::path& file);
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

    // The rules this catalog breaks: there is a model and a tier, and not more than `maxModels` and
    // `maxTiers`; ids are present, unique and free of control characters, and so are titles; sizes lie
    // in [0, maxModelBytes]; context lengths and tier memory sizes are positive and within their limits;
    // the embedding model and every tier's models name a model of the catalog. Decoding alone checks
    // none of this.
    std::vector<Problem> problems() const;
};

struct ModelCatalog::Inspection {
    ModelCatalog catalog;
    std::vector<Problem> problems;
};

void to_json(nlohmann::json& json, const ModelCatalog& catalog);
void from_json(const nlohmann::json& json, ModelCatalog& catalog);

} // namespace quarn
