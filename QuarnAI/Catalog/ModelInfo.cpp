/*
 * Builds catalog models from code or from flat entries, answers questions about their capabilities
 * and verifications, and maps them to and from JSON. Capabilities and verification purposes are
 * plain words matched exactly, so the spelling written here must equal the one looked up. No
 * function here checks ranges or unique ids; the catalog's problem list does that.
 */
#include "QuarnAI/Catalog/ModelInfo.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalogEntry.h"
#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

// Leaves the optional sizes and the verifications empty, so a model made this way has no flat form
// until a "hermes-" verification is added.
ModelInfo ModelInfo::ollama(std::string id, std::string title, std::string family, int64_t bytes,
                            std::string license, std::optional<std::string> shape, bool tools, bool vision,
                            bool embedding) {
    ModelInfo info;
    info.id = std::move(id);
    info.runtime = ModelKind::ollama;
    info.title = std::move(title);
    info.family = std::move(family);
    info.bytes = bytes;
    info.license = std::move(license);
    info.shape = std::move(shape);
    if (tools) info.capabilities.push_back("tools");
    if (vision) info.capabilities.push_back("vision");
    if (embedding) info.capabilities.push_back("embedding");
    return info;
}

// The reverse of ModelCatalogEntry::fromInfo, but not a full one: family, license and shape are
// not in the flat entry and stay empty. Either verification purpose lets an Ollama or MLX model be
// flattened again.
ModelInfo ModelInfo::fromEntry(const ModelCatalogEntry& entry) {
    ModelVerification verification;
    if (entry.verified) {
        verification.purpose = std::string(ModelVerification::hermesTools);
        verification.text = entry.verified;
    } else {
        verification.purpose = std::string(ModelVerification::hermesUntested);
    }
    verification.firstAnswerSeconds = entry.firstAnswerSeconds;

    ModelInfo info;
    info.id = entry.name;
    info.runtime = entry.kind;
    info.title = entry.title;
    info.bytes = entry.sizeBytes;
    // Both sizes get the same number, since the flat entry kept only one of them.
    info.sizeBytes = entry.sizeBytes;
    // Always set, even to 0: a length that was absent before flattening comes back as a present 0,
    // which the catalog's range check treats differently from an absent one.
    info.contextLength = entry.contextLength;
    // Set for unverified entries too, so supportsTools() says nothing about whether a check was
    // passed.
    info.capabilities = {"tools"};
    info.kvBytes64K = entry.kvBytes64K;
    info.peakBytes = entry.peakBytes;
    info.note = entry.note;
    info.verifications = {std::move(verification)};
    return info;
}

// Covers the same fields as the defaulted ==, so equal models hash alike. A field that == ignores
// must not be added here, or equal models could land in different buckets.
size_t ModelInfo::hash() const {
    return hashFields(id, runtime, title, family, bytes, sizeBytes, contextLength, capabilities, license,
                      shape, kvBytes64K, peakBytes, note, verifications);
}

// Returns a copy, so changing it does not change the model.
std::optional<ModelVerification> ModelInfo::verification(std::string_view purpose) const {
    for (const auto& verification : verifications) {
        if (verification.purpose == purpose) return verification;
    }
    return std::nullopt;
}

// Case matters: "Tools" does not count as "tools".
bool ModelInfo::hasCapability(std::string_view word) const {
    return std::find(capabilities.begin(), capabilities.end(), word) != capabilities.end();
}

void to_json(nlohmann::json& json, const ModelInfo& info) {
    json = nlohmann::json::object();
    json["id"] = info.id;
    json["runtime"] = info.runtime;
    json["title"] = info.title;
    json["family"] = info.family;
    json["bytes"] = info.bytes;
    if (info.sizeBytes) json["sizeBytes"] = *info.sizeBytes;
    if (info.contextLength) json["contextLength"] = *info.contextLength;
    // Written even when empty, like the verifications below, because from_json requires both
    // lists.
    json["capabilities"] = info.capabilities;
    json["license"] = info.license;
    if (info.shape) json["shape"] = *info.shape;
    if (info.kvBytes64K) json["kvBytes64K"] = *info.kvBytes64K;
    if (info.peakBytes) json["peakBytes"] = *info.peakBytes;
    if (info.note) json["note"] = *info.note;
    json["verifications"] = info.verifications;
}

void from_json(const nlohmann::json& json, ModelInfo& info) {
    using namespace JSONFields;
    requireObject(json);
    info.id = requiredString(json, "id");
    info.runtime = required<ModelKind>(json, "runtime");
    info.title = requiredString(json, "title");
    info.family = requiredString(json, "family");
    // Only the presence and type matter at this point; a negative size is decoded and reported
    // later by the catalog's checks.
    info.bytes = requiredInt64(json, "bytes");
    info.sizeBytes = optionalInt64(json, "sizeBytes");
    info.contextLength = optionalInt64(json, "contextLength");
    info.capabilities = requiredList<std::string>(json, "capabilities");
    info.license = requiredString(json, "license");
    info.shape = optionalString(json, "shape");
    info.kvBytes64K = optionalInt64(json, "kvBytes64K");
    info.peakBytes = optionalInt64(json, "peakBytes");
    info.note = optionalString(json, "note");
    info.verifications = requiredList<ModelVerification>(json, "verifications", "purpose");
}

} // namespace quarn
