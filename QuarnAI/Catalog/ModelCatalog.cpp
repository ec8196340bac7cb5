#include "QuarnAI/Catalog/ModelCatalog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

std::string readWholeFile(const std::filesystem::path& file) {
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    std::string contents;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(descriptor);
            throw std::system_error(error, std::generic_category(), "cannot read " + file.string());
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
    ::close(descriptor);
    return contents;
}

// Tiers by `maxMemoryGB`, equal limits in catalog order.
std::vector<ModelTier> sortedTiers(const std::vector<ModelTier>& tiers) {
    auto sorted = tiers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ModelTier& a, const ModelTier& b) { return a.maxMemoryGB < b.maxMemoryGB; });
    return sorted;
}

} // namespace

ModelCatalog ModelCatalog::bundled() {
    auto file = ResourceBundle::file("model-catalog.json");
    if (!file) throw QuarnError("model-catalog.json is missing from the bundle");
    return load(*file);
}

ModelCatalog ModelCatalog::load(const std::filesystem::path& file) {
    return nlohmann::json::parse(readWholeFile(file)).get<ModelCatalog>();
}

ModelCatalog ModelCatalog::fromEntries(int64_t version, const std::vector<ModelCatalogEntry>& entries) {
    ModelCatalog catalog;
    catalog.version = version;
    for (const auto& entry : entries)
        catalog.models.push_back(ModelInfo::fromEntry(entry));
    return catalog;
}

std::optional<ModelInfo> ModelCatalog::model(std::string_view id) const {
    for (const auto& info : models) {
        if (info.id == id) return info;
    }
    return std::nullopt;
}

std::optional<ModelTier> ModelCatalog::tierForMemoryGB(int64_t memoryGB) const {
    if (tiers.empty()) return std::nullopt;
    auto sorted = sortedTiers(tiers);
    for (const auto& tier : sorted) {
        if (tier.maxMemoryGB >= memoryGB) return tier;
    }
    // Larger than every tier: the first of the largest, which a stable sort keeps in catalog order.
    auto largest = std::find_if(sorted.begin(), sorted.end(), [&](const ModelTier& tier) {
        return tier.maxMemoryGB == sorted.back().maxMemoryGB;
    });
    return *largest;
}

std::optional<ModelTier> ModelCatalog::tierBelow(const ModelTier& tier) const {
    auto sorted = sortedTiers(tiers);
    auto found = std::find(sorted.begin(), sorted.end(), tier);
    if (found == sorted.end() || found == sorted.begin()) return std::nullopt;
    return *(found - 1);
}

std::vector<ModelCatalogEntry> ModelCatalog::entries() const {
    std::vector<ModelCatalogEntry> flat;
    for (const auto& info : models) {
        if (auto entry = ModelCatalogEntry::fromInfo(info)) flat.push_back(std::move(*entry));
    }
    return flat;
}

void to_json(nlohmann::json& json, const ModelCatalog& catalog) {
    json = nlohmann::json::object();
    json["version"] = catalog.version;
    json["embed"] = catalog.embed;
    json["models"] = catalog.models;
    json["tiers"] = catalog.tiers;
}

void from_json(const nlohmann::json& json, ModelCatalog& catalog) {
    using namespace JSONFields;
    requireObject(json, "ModelCatalog");
    catalog.version = requiredInt64(json, "version");
    catalog.embed = requiredString(json, "embed");
    catalog.models = required<std::vector<ModelInfo>>(json, "models");
    catalog.tiers = required<std::vector<ModelTier>>(json, "tiers");
}

} // namespace quarn
