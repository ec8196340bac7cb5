#pragma once

#include <functional>

#include "QuarnSupport/Subscription.h"

namespace vel {

// How a call scenario is played: its recorded script, or a live call with a person as the caller.
enum class CallMode { recording, live };

// What the demo window sets on a call run before it starts: the mode first, then the guide position.
// A write equal to the present value changes nothing. Main thread.
class CallControl {
  public:
    virtual ~CallControl() = default;

    virtual CallMode mode() const = 0;
    virtual void setMode(CallMode mode) = 0;
    // The position in the guide a live caller follows.
    virtual int guideIndex() const = 0;
    virtual void setGuideIndex(int index) = 0;
    // Hears every change of the mode on the main thread until the subscription ends; a control whose mode
    // never changes after it starts reports nothing.
    virtual quarn::Subscription onModeChange(std::function<void(CallMode)> listener) {
        (void)listener;
        return {};
    }
};

} // namespace vel
