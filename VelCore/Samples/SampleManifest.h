#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// What one build of a sample set made: written last into the set folder as "manifest.json", never changed
// afterwards.
struct SampleManifest {
    struct Item {
        std::string id{};
        std::string title{};
        // The file's name inside the set folder.
        std::string file{};
        // Recordings only.
        std::optional<double> seconds{};
        // Recordings only: 1 mono, 2 stereo.
        std::optional<int64_t> channels{};

        bool operator==(const Item&) const = default;
    };

    // The set's id as the catalog spells it.
    std::string set{};
    // The set's version key at build time.
    std::string version{};
    // Whole seconds, UTC.
    std::chrono::system_clock::time_point madeAt{};
    std::vector<Item> items{};

    bool operator==(const SampleManifest&) const = default;
};

void to_json(nlohmann::json& json, const SampleManifest::Item& item);
void from_json(const nlohmann::json& json, SampleManifest::Item& item);
// "madeAt" as ISO 8601 in UTC with whole seconds and "Z".
void to_json(nlohmann::json& json, const SampleManifest& manifest);
void from_json(const nlohmann::json& json, SampleManifest& manifest);

} // namespace vel
