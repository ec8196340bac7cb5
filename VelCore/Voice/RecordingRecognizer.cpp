/*
 * Live calls pass through to one AI-layer recording, which carries the state from prepare to play
 * and stop, so play needs a successful prepare first. The fast path is static, uses no instance
 * and asks for recognizers that are not live.
 */
#include "VelCore/Voice/RecordingRecognizer.h"

#include <algorithm>

#include "VelCore/Voice/ChannelRecognizers.h"

namespace vel {

// Members initialize in declaration order, and recording_ reads url_, channels_ and engine_, so it
// must stay declared after them. A negative count becomes 0: -1 gives max(-1, 0) = 0.
RecordingRecognizer::RecordingRecognizer(std::filesystem::path url, int channels, quarn::MainQueue& queue,
                                         std::shared_ptr<quarn::AudioEngine> engine,
                                         RecognizerFactory recognizers)
    : url_(std::move(url)), channels_(std::max(channels, 0)), engine_(std::move(engine)),
      recording_(url_, channels_, queue, liveRecognizers(std::move(recognizers)), engine_) {}

void RecordingRecognizer::prepare(UpdateHandler onUpdate, const quarn::CancelToken& token) {
    recording_.start(std::move(onUpdate), token);
}

void RecordingRecognizer::play(PositionHandler position, const quarn::CancelToken& token) {
    recording_.play(std::move(position), token);
}

void RecordingRecognizer::stop() {
    recording_.stop();
}

void RecordingRecognizer::runLive(UpdateHandler onUpdate, PositionHandler position,
                                  const quarn::CancelToken& token) {
    // When this throws, play is not reached and `position` is never called.
    prepare(std::move(onUpdate), token);
    play(std::move(position), token);
}

void RecordingRecognizer::runFast(const std::filesystem::path& url, int channels,
                                  const ChannelRecognizer::UpdateHandler& onUpdate,
                                  const RecognizerFactory& recognizers, const quarn::CancelToken& token) {
    quarn::RecordingRecognizer::recognizeFile(
        url, channels,
        [&](int channel) {
            // onUpdate is passed without a move because this lambda runs again for the next
            // channel.
            std::shared_ptr<ChannelRecognizer> recognizer =
                recognizers ? recognizers(channel, false, onUpdate)
                            : ChannelRecognizers::make(channel, false, onUpdate);
            return quarn::RecognizerChannel::of(std::move(recognizer));
        },
        token);
}

} // namespace vel
