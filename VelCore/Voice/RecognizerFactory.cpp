/*
 * Turns a recognizer factory into a maker that builds one live recognizer per call and wraps it
 * for the AI layer.
 */
#include "VelCore/Voice/RecognizerFactory.h"

#include "VelCore/Voice/ChannelRecognizers.h"

namespace vel {

quarn::RecognizerChannelMaker liveRecognizers(RecognizerFactory factory) {
    // The lambda owns the factory because it runs after this function has returned.
    return [factory = std::move(factory)](int channel, ChannelRecognizer::UpdateHandler onUpdate) {
        std::shared_ptr<ChannelRecognizer> recognizer =
            factory ? factory(channel, true, std::move(onUpdate))
                    : ChannelRecognizers::make(channel, true, std::move(onUpdate));
        return quarn::RecognizerChannel::of(std::move(recognizer));
    };
}

} // namespace vel
