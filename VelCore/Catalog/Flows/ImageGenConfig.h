#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the image flow: pictures drawn from a Korean request and a poster made from one.
struct ImageGenConfig {
    // A ready-made request.
    struct Preset {
        std::string title{};
        std::string prompt{};

        bool operator==(const Preset& other) const;
        size_t hash() const;
    };

    // Poster copy.
    struct Poster {
        std::string headline{};
        std::string subline{};
        std::string footer{};

        bool operator==(const Poster& other) const;
        size_t hash() const;
    };

    // Ready-made requests; the first one starts the request box.
    std::vector<Preset> presets{};
    // The default poster copy.
    std::optional<Poster> poster{};
};

void to_json(nlohmann::json& json, const ImageGenConfig::Preset& value);
void from_json(const nlohmann::json& json, ImageGenConfig::Preset& value);
void to_json(nlohmann::json& json, const ImageGenConfig::Poster& value);
void from_json(const nlohmann::json& json, ImageGenConfig::Poster& value);
void to_json(nlohmann::json& json, const ImageGenConfig& value);
void from_json(const nlohmann::json& json, ImageGenConfig& value);

} // namespace vel
