/*
 * Fits the AI layer's recognizer to this layer's interface by holding one and forwarding every
 * call unchanged. It adds no locking or state of its own, so threading and call order are governed
 * by the inner object.
 */
#include "VelCore/Voice/AppleChannelRecognizer.h"

namespace vel {

// The handler moves into the inner recognizer, so updates do not pass through this class.
AppleChannelRecognizer::AppleChannelRecognizer(int channel, UpdateHandler onUpdate,
                                               std::shared_ptr<quarn::SpeechBackend> backend)
    : recognizer_(channel, std::move(onUpdate), std::move(backend)) {}

int AppleChannelRecognizer::channel() const {
    return recognizer_.channel();
}

void AppleChannelRecognizer::start(const quarn::CancelToken& token) {
    recognizer_.start(token);
}

void AppleChannelRecognizer::feed(const quarn::SharedPcmBuffer& buffer) {
    recognizer_.feed(buffer);
}

void AppleChannelRecognizer::finish(const quarn::CancelToken& token) {
    recognizer_.finish(token);
}

void AppleChannelRecognizer::cancel() {
    recognizer_.cancel();
}

int AppleChannelRecognizer::convertersMade() const {
    return recognizer_.convertersMade();
}

} // namespace vel
