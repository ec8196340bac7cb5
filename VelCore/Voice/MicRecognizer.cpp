/*
 * Forwards each call to the AI layer's microphone recognizer, whose names are crossed with these:
 * stop() here is its finish(), and cancel() here is its stop().
 */
#include "VelCore/Voice/MicRecognizer.h"

namespace vel {

// `engine_` is declared before `microphone_`, so it is already filled when the microphone takes
// it.
MicRecognizer::MicRecognizer(std::shared_ptr<quarn::AudioEngine> engine, RecognizerFactory recognizers)
    : engine_(std::move(engine)), microphone_(liveRecognizers(std::move(recognizers)), engine_) {}

bool MicRecognizer::requestAccess() const {
    return microphone_.requestAccess();
}

void MicRecognizer::start(int channel, UpdateHandler onUpdate, LevelHandler level,
                          const quarn::CancelToken& token) {
    microphone_.start(channel, std::move(onUpdate), std::move(level), token);
}

void MicRecognizer::stop(const quarn::CancelToken& token) {
    microphone_.finish(token);
}

void MicRecognizer::cancel() {
    microphone_.stop();
}

} // namespace vel
