#pragma once

#include <string>
#include <vector>

#include "VelCore/Prepare/ResourceID.h"

namespace vel {

// How ready a whole scenario is.
struct ScenarioReadiness {
    enum class Kind {
        // Every hard requirement is ready; one warning per soft requirement that is not.
        ready,
        // At least one requirement is being prepared; `progress` is the mean fraction.
        preparing,
        // `missing` holds the hard requirements still to prepare, in requirement order.
        needsPreparation,
        // A hard requirement is unavailable here; `reason` says which.
        blocked,
    };

    Kind kind = Kind::ready;
    std::vector<std::string> warnings{};
    double progress = 0;
    std::vector<ResourceID> missing{};
    std::string reason{};

    static ScenarioReadiness ready(std::vector<std::string> warnings = {}) {
        ScenarioReadiness readiness;
        readiness.warnings = std::move(warnings);
        return readiness;
    }
    static ScenarioReadiness preparing(double progress) {
        ScenarioReadiness readiness;
        readiness.kind = Kind::preparing;
        readiness.progress = progress;
        return readiness;
    }
    static ScenarioReadiness needsPreparation(std::vector<ResourceID> missing) {
        ScenarioReadiness readiness;
        readiness.kind = Kind::needsPreparation;
        readiness.missing = std::move(missing);
        return readiness;
    }
    static ScenarioReadiness blocked(std::string reason) {
        ScenarioReadiness readiness;
        readiness.kind = Kind::blocked;
        readiness.reason = std::move(reason);
        return readiness;
    }

    // True for `ready`, with or without warnings.
    bool isReady() const { return kind == Kind::ready; }

    // "준비됨", "준비됨 · 대체 사용", "준비 중 45%", "준비 필요" or "이 컴퓨터에서 불가".
    std::string label() const;

    // Same case and equal payloads; the payloads of other cases do not take part.
    bool operator==(const ScenarioReadiness& other) const;
};

} // namespace vel
