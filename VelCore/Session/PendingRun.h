#pragma once

#include <memory>

#include "VelCore/Run/DemoRun.h"

namespace vel {

// The run of a scenario whose flow has no run type yet: it has the scenario's steps, and every step
// fails with "아직 만들지 않은 flow: " and the flow's raw value.
class PendingRun : public DemoRun {
  public:
    explicit PendingRun(std::shared_ptr<RunState> state);

    void perform(int step) override;
    Verdict verify() const override;
};

} // namespace vel
