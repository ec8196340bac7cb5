#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VelCore/Run/StepStatus.h"

namespace vel {

class Catalog;
class EngineHub;

// What a run is made with.
struct RunContext {
    // The loaded catalog, read-only once loaded.
    std::shared_ptr<const Catalog> catalog{};
    // Where the run gets its engines.
    std::shared_ptr<EngineHub> hub{};
    Pace pace = Pace::live;
    // Awaited by the image-making flows before they draw, so that memory can be freed first. Called from
    // the step's task and returns when room has been made; empty means nothing to wait for.
    std::function<void()> beforeDrawing{};
};

// A run's self-check.
struct Verdict {
    bool passed = false;
    std::vector<std::string> lines{};

    bool operator==(const Verdict&) const = default;
};

} // namespace vel
