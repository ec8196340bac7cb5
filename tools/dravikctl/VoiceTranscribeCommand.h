#pragma once

#include "Command.h"

namespace dravikctl {

// `voice transcribe FILE [--channels N]`: a whole audio file through the channel recognizers.
int voiceTranscribeFile(const Args& args);

} // namespace dravikctl
