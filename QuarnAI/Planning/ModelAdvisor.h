#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "QuarnAI/Catalog/ModelCatalogEntry.h"
#include "QuarnAI/Planning/ModelFit.h"
#include "QuarnAI/Planning/ModelRecommendation.h"

namespace quarn {

struct MacProfile;
struct ModelCatalog;

// Recommends the largest verified local model that fits the GPU budget and answers quickly enough.
struct ModelAdvisor {
    // The core count the catalog's first-answer measurements were taken with.
    static constexpr int64_t referenceGPUCores = 8;
    static constexpr int64_t slowFirstAnswerSeconds = 180;

    // Working record of one model.
    struct Candidate {
        ModelCatalogEntry entry;
        ModelFit fit;
        std::optional<int64_t> seconds;
    };

    // Pure. `excluding` returns true for entries the caller does not want; nullopt when none qualifies.
    static std::optional<ModelRecommendation>
    recommend(const MacProfile& profile, const ModelCatalog& catalog,
              const std::function<bool(const ModelCatalogEntry&)>& excluding);

    // The catalog's measurement scaled to this machine's cores and chip generation; at least 1.
    static std::optional<int64_t> estimateFirstAnswerSeconds(const ModelCatalogEntry& entry,
                                                             const MacProfile& profile);
    static double speedFactor(std::optional<int64_t> generation);
    // "1분 안" below a minute, else "약 N분".
    static std::string firstAnswerText(int64_t seconds);
    static std::string message(const ModelCatalogEntry& entry, ModelFit fit, std::optional<int64_t> seconds,
                               const MacProfile& profile);
    static std::string noFitMessage(const MacProfile& profile);
    // Why `recommend` found none in `catalog`: no entry verified at all (none was measured), else the
    // sentence above.
    static std::string noFitMessage(const MacProfile& profile, const ModelCatalog& catalog);
};

} // namespace quarn
