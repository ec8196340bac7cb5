#pragma once

#include "Dravik/UI/Visual/Pill.h"
#include "VelCore/Prepare/ScenarioReadiness.h"

namespace dravik {

// A scenario's readiness as a pill that is never filled: its text, symbol and tint follow the readiness;
// the warnings, missing resources and blocked reason are shown elsewhere.
class ReadinessChip : public Pill {
  public:
    explicit ReadinessChip(const vel::ScenarioReadiness& readiness, QWidget* parent = nullptr);
    void setReadiness(const vel::ScenarioReadiness& readiness);
};

} // namespace dravik
