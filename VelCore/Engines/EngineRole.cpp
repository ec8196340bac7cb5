/*
 * Gives each engine role its stored name, its Korean title, its JSON form and its hash. The name
 * is the base of the rest: parsing compares against `rawValue`, JSON reads and writes it, and the
 * hash is taken over it.
 */
#include "VelCore/Engines/EngineRole.h"

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vel {

namespace {

// Both tables are indexed by the enumerator's integer value, so they must keep the order of
// `EngineRole`: `fast` is 2 and yields "fast".
constexpr std::string_view kRoleNames[] = {"main", "second", "fast", "careful"};
constexpr std::string_view kRoleTitles[] = {"주 모델", "두 번째 모델", "빠른 모델", "신중한 모델"};

} // namespace

const std::array<EngineRole, 4>& allEngineRoles() {
    static constexpr std::array<EngineRole, 4> roles{EngineRole::main, EngineRole::second, EngineRole::fast,
                                                     EngineRole::careful};
    return roles;
}

std::string_view rawValue(EngineRole role) {
    return kRoleNames[static_cast<size_t>(role)];
}

std::optional<EngineRole> engineRoleFromRawValue(std::string_view raw) {
    for (EngineRole role : allEngineRoles()) {
        if (rawValue(role) == raw) return role;
    }
    return std::nullopt;
}

std::string_view title(EngineRole role) {
    return kRoleTitles[static_cast<size_t>(role)];
}

void to_json(nlohmann::json& json, const EngineRole& role) {
    json = std::string(rawValue(role));
}

void from_json(const nlohmann::json& json, EngineRole& role) {
    auto text = json.get<std::string>();
    auto found = engineRoleFromRawValue(text);
    // An unmatched name throws before the assignment, so `role` keeps its old value.
    if (!found) throw nlohmann::json::other_error::create(501, "unknown engine role \"" + text + "\"", &json);
    role = *found;
}

} // namespace vel

size_t std::hash<vel::EngineRole>::operator()(vel::EngineRole role) const noexcept {
    return std::hash<std::string_view>()(vel::rawValue(role));
}
