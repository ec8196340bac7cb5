#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// What a flow asks an engine for; the hub decides which engine serves it.
enum class EngineRole { main, second, fast, careful };

// In case order.
const std::array<EngineRole, 4>& allEngineRoles();
std::string_view rawValue(EngineRole role);
// Exactly one of the raw values ("main", not "Main"), or none.
std::optional<EngineRole> engineRoleFromRawValue(std::string_view raw);
// "주 모델", "두 번째 모델", "빠른 모델", "신중한 모델".
std::string_view title(EngineRole role);

void to_json(nlohmann::json& json, const EngineRole& role);
void from_json(const nlohmann::json& json, EngineRole& role);

} // namespace vel

template <> struct std::hash<vel::EngineRole> { size_t operator()(vel::EngineRole role) const noexcept; };
