#pragma once

#include <functional>
#include <memory>

#include "QuarnAI/Speech/RecognizerChannel.h"
#include "VelCore/Voice/ChannelRecognizer.h"

namespace vel {

// Makes the recognizer of one channel, not started: ChannelRecognizers::make, or a stand-in in tests.
using RecognizerFactory = std::function<std::shared_ptr<ChannelRecognizer>(
    int channel, bool live, ChannelRecognizer::UpdateHandler onUpdate)>;

// `factory` (ChannelRecognizers::make when empty) making live recognizers for the AI layer's recording and
// microphone recognizers.
quarn::RecognizerChannelMaker liveRecognizers(RecognizerFactory factory);

} // namespace vel
