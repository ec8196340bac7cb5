#pragma once

#include <optional>

#include "Command.h"

namespace dravikctl {

// prepare run | make-room | warm | delete: the preparation and local-model upkeep of a session. Nothing
// when `args` names none of them.
std::optional<int> runPrepareStep(const Args& args);

} // namespace dravikctl
