#pragma once

#include <functional>
#include <memory>

#include "Dravik/Model/Demo/SidePanelLook.h"
#include "QuarnSupport/Subscription.h"

namespace dravik {

class AppModel;

// What the side panel reads of the machine: the application model's figures in the application, fixed
// ones for pictures. Main thread.
class MachineReadings {
  public:
    virtual ~MachineReadings() = default;

    // The figures now; `models` stays valid while the session lives.
    virtual SidePanelLook::MemoryFigures figures() const = 0;
    // `changed` runs after each change of any figure, until the subscription ends.
    [[nodiscard]] virtual quarn::Subscription observe(std::function<void()> changed) const = 0;

    // The model's session (physical memory, model titles), memory and swap in use and loaded models.
    static std::shared_ptr<MachineReadings> of(std::shared_ptr<AppModel> model);
    static std::shared_ptr<MachineReadings> fixed(SidePanelLook::MemoryFigures figures);
};

} // namespace dravik
