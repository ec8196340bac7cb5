/*
 * Fails every step by throwing, whatever its number, while verify returns a false verdict with a
 * reason instead of throwing.
 */
#include "VelCore/Session/PendingRun.h"

#include <string>

#include "QuarnSupport/QuarnError.h"

namespace vel {

PendingRun::PendingRun(std::shared_ptr<RunState> state) : DemoRun(std::move(state)) {}

void PendingRun::perform(int) {
    throw quarn::QuarnError("아직 만들지 않은 flow: " + std::string(state().scenario.flow.rawValue()));
}

Verdict PendingRun::verify() const {
    return Verdict{false, {"아직 만들지 않은 flow"}};
}

} // namespace vel
