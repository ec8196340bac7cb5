#pragma once

#include "Command.h"

namespace dravikctl {

// voice listen: a recording heard in real time or at once, with its lines, seconds and error rates.
int voiceListen(Args args);
// voice mic: the microphone heard for a few seconds.
int voiceMic(Args args);

} // namespace dravikctl
