#pragma once

#include "Command.h"

namespace dravikctl {

// voice say: neural speech of a text into a WAV file, rendered whole or streamed, optionally played.
int voiceSay(Args args);
// voice play: plays an audio file, printing the position every half second.
int voicePlay(Args args);

} // namespace dravikctl
