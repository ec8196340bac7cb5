#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// How badly a page was scanned, from best to worst.
enum class ScanLevel { clean, mild, blurry };

template <> struct EnumNames<ScanLevel> {
    static constexpr std::string_view names[] = {"clean", "mild", "blurry"};
};

namespace ScanLevels {
inline constexpr std::array<ScanLevel, 3> allCases{ScanLevel::clean, ScanLevel::mild, ScanLevel::blurry};
// "깨끗함", "약간 흐림", "흐림".
std::string_view label(ScanLevel level);
// Exactly one of the three raw values, case-sensitive.
std::optional<ScanLevel> named(std::string_view raw);
} // namespace ScanLevels

// The raw value; reading anything else fails.
void to_json(nlohmann::json& json, ScanLevel level);
void from_json(const nlohmann::json& json, ScanLevel& level);

} // namespace vel
