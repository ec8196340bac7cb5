/*
 * Words a scenario's readiness for display and compares two of them by the payload of their kind.
 */
#include "VelCore/Prepare/ScenarioReadiness.h"

#include "VelCore/Prepare/ResourceStatus.h"

namespace vel {

std::string ScenarioReadiness::label() const {
    switch (kind) {
    case Kind::ready:
        // Any warning changes the label, though the scenario still counts as ready.
        return warnings.empty() ? "준비됨" : "준비됨 · 대체 사용";
    case Kind::preparing:
        // Truncation keeps 0.999 at 99%, so 100% appears only once the mean reaches 1.
        return "준비 중 " + std::to_string(truncatedPercent(progress)) + "%";
    case Kind::needsPreparation:
        return "준비 필요";
    case Kind::blocked:
        return "이 컴퓨터에서 불가";
    }
    return {};
}

bool ScenarioReadiness::operator==(const ScenarioReadiness& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::ready:
        return warnings == other.warnings;
    case Kind::preparing:
        return progress == other.progress;
    case Kind::needsPreparation:
        return missing == other.missing;
    case Kind::blocked:
        return reason == other.reason;
    }
    return true;
}

} // namespace vel
