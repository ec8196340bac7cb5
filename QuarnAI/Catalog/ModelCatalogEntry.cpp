/*
 * Converts a full catalog model into its flat form, estimates the memory it needs and maps the
 * flat form to and from JSON. Optional sizes of the model become plain numbers on the way, so an
 * absent value and a zero look alike afterwards.
 */
#include "QuarnAI/Catalog/ModelCatalogEntry.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Core/ByteMath.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

std::optional<ModelCatalogEntry> ModelCatalogEntry::fromInfo(const ModelInfo& info) {
    if (info.runtime != ModelKind::ollama && info.runtime != ModelKind::mlx) return std::nullopt;
    const ModelVerification* chosen = nullptr;
    for (const auto& verification : info.verifications) {
        // The first match in list order decides. With "hermes-untested" before "hermes-tools" the
        // entry stays unverified, and its answer time comes from the untested one.
        if (verification.purpose.starts_with("hermes-")) {
            chosen = &verification;
            break;
        }
    }
    if (!chosen) return std::nullopt;

    ModelCatalogEntry entry;
    if (chosen->purpose == ModelVerification::hermesTools) {
        // Takes the text, else the date, else an empty string, so `verified` is set for every
        // passed check; ModelInfo::fromEntry looks only at whether it is set.
        entry.verified = chosen->text.value_or(chosen->date.value_or(""));
    }
    entry.kind = info.runtime;
    entry.name = info.id;
    entry.title = info.title;
    entry.sizeBytes = info.sizeBytes.value_or(info.bytes);
    // Zero stands for an unknown length here, and for an unknown cache size in the next field.
    entry.contextLength = info.contextLength.value_or(0);
    entry.kvBytes64K = info.kvBytes64K.value_or(0);
    entry.peakBytes = info.peakBytes;
    entry.note = info.note;
    entry.firstAnswerSeconds = chosen->firstAnswerSeconds;
    return entry;
}

// The name may contain colons itself, so only the first colon separates the kind.
std::string ModelCatalogEntry::id() const {
    return std::string(kind.rawValue()) + ":" + name;
}

// A measured peak is returned as it is, without the overhead. Otherwise 5,000,000,000 of weights
// and 1,000,000,000 of cache give 7,500,000,000; an unknown cache size counts as 0 and lowers the
// estimate.
int64_t ModelCatalogEntry::estimatedPeakBytes() const {
    if (peakBytes) return *peakBytes;
    return ByteMath::saturatingAdd(ByteMath::saturatingAdd(sizeBytes, kvBytes64K), runtimeOverheadBytes);
}

void to_json(nlohmann::json& json, const ModelCatalogEntry& entry) {
    json = nlohmann::json::object();
    json["kind"] = entry.kind;
    json["name"] = entry.name;
    json["title"] = entry.title;
    json["sizeBytes"] = entry.sizeBytes;
    json["contextLength"] = entry.contextLength;
    json["kvBytes64K"] = entry.kvBytes64K;
    // Absent optionals are left out rather than written as null.
    if (entry.peakBytes) json["peakBytes"] = *entry.peakBytes;
    if (entry.verified) json["verified"] = *entry.verified;
    if (entry.note) json["note"] = *entry.note;
    if (entry.firstAnswerSeconds) json["firstAnswerSeconds"] = *entry.firstAnswerSeconds;
}

void from_json(const nlohmann::json& json, ModelCatalogEntry& entry) {
    using namespace JSONFields;
    requireObject(json);
    entry.kind = required<ModelKind>(json, "kind");
    entry.name = requiredString(json, "name");
    entry.title = requiredString(json, "title");
    entry.sizeBytes = requiredInt64(json, "sizeBytes");
    entry.contextLength = requiredInt64(json, "contextLength");
    entry.kvBytes64K = requiredInt64(json, "kvBytes64K");
    entry.peakBytes = optionalInt64(json, "peakBytes");
    entry.verified = optionalString(json, "verified");
    entry.note = optionalString(json, "note");
    entry.firstAnswerSeconds = optionalInt64(json, "firstAnswerSeconds");
}

} // namespace quarn
