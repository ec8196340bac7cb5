#pragma once

#include "VelCore/Run/DemoRun.h"

namespace quarntest {

// Runs `step` as if every step before it had ended done: a test of the step's own guard, which a run
// reaches only once the steps it builds on are done (earlier ones are refused before their guard).
inline void runAsIfAfter(vel::DemoRun& run, int step) {
    for (int earlier = 0; earlier < step; ++earlier)
        run.state().markDone(earlier);
    run.run(step);
}

} // namespace quarntest
