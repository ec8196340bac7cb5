#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// Configuration of the announcement flow: an announcement read aloud, or a staff messenger
// with voice calls between rooms.
struct AnnounceConfig {
    enum class Mode { broadcast, messenger };

    // A ready-made announcement.
    struct Preset {
        std::string title{};
        std::string text{};

        bool operator==(const Preset& other) const;
        size_t hash() const;
    };

    // A messenger room, identified by `id`.
    struct Room {
        std::string id{};
        std::string name{};
        std::string icon{};

        bool operator==(const Room& other) const;
        size_t hash() const;
    };

    Mode mode{};
    // The organisation that makes the announcements.
    std::string org{};
    // Ready-made announcements.
    std::vector<Preset> presets{};
    // The messenger rooms; absent means none.
    std::optional<std::vector<Room>> rooms{};
    // The room the presenter acts from in messenger mode.
    std::optional<std::string> caller{};
    // The room the flow calls by itself in messenger mode.
    std::optional<std::string> autoCallRoom{};
    // Ready-made call messages.
    std::optional<std::vector<std::string>> quickCalls{};

    // Korean lines about messenger settings that do not fit together; empty when all is well.
    std::vector<std::string> problems() const;
};

template <> struct EnumNames<AnnounceConfig::Mode> {
    static constexpr std::string_view names[] = {"broadcast", "messenger"};
};

void to_json(nlohmann::json& json, const AnnounceConfig::Preset& value);
void from_json(const nlohmann::json& json, AnnounceConfig::Preset& value);
void to_json(nlohmann::json& json, const AnnounceConfig::Room& value);
void from_json(const nlohmann::json& json, AnnounceConfig::Room& value);
void to_json(nlohmann::json& json, const AnnounceConfig& value);
void from_json(const nlohmann::json& json, AnnounceConfig& value);

} // namespace vel
