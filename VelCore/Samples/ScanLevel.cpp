/*
 * Turns scan levels into display labels and converts them to and from their raw names in JSON.
 * Reading goes through the same name lookup that other callers use, so both accept exactly the
 * same spellings.
 */
#include "VelCore/Samples/ScanLevel.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"

namespace vel {

std::string_view ScanLevels::label(ScanLevel level) {
    switch (level) {
    case ScanLevel::clean:
        return "깨끗함";
    case ScanLevel::mild:
        return "약간 흐림";
    case ScanLevel::blurry:
        // Leaves the switch for the shared return below, which gives every path a value.
        break;
    }
    return "흐림";
}

std::optional<ScanLevel> ScanLevels::named(std::string_view raw) {
    return enumFromRawValue<ScanLevel>(raw);
}

void to_json(nlohmann::json& json, ScanLevel level) {
    json = std::string(rawValue(level));
}

void from_json(const nlohmann::json& json, ScanLevel& level) {
    if (!json.is_string()) throw quarn::JSONFields::wrongType("string", json);
    const auto named = ScanLevels::named(json.get_ref<const std::string&>());
    if (!named)
        throw quarn::JSONFields::FieldError("", "clean, mild, blurry 중 하나여야 한다 (" +
                                                    json.get_ref<const std::string&>() + ")");
    // Assigned only after both checks, so a failed read leaves the caller's level untouched.
    level = *named;
}

} // namespace vel
