#pragma once

#include "Command.h"

namespace dravikctl {

// voice install MODEL [--hub URL]: installs the voice runtime and one model into the data folder
// (DRAVIK_HOME), printing every progress report as "FRACTION<TAB>MESSAGE".
int voiceInstall(Args args);

} // namespace dravikctl
