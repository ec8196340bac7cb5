#pragma once

#include <functional>
#include <memory>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/Speech/MicRecognizer.h"
#include "QuarnSupport/CancelToken.h"
#include "VelCore/Voice/RecognizerFactory.h"

namespace vel {

// The microphone heard by one recognizer of the machine's choice (ChannelRecognizers::make, live), with a
// level for a meter; the tap, the feeding and the meter are the AI layer's. One start per object. Its
// blocking operations run in a task, never on the main thread; cancel() may come from any thread.
class MicRecognizer {
  public:
    using UpdateHandler = quarn::MicRecognizer::UpdateHandler;
    // 0 to 1, on the audio thread.
    using LevelHandler = quarn::MicRecognizer::LevelHandler;

    // `recognizers` makes the channel's recognizer; empty: ChannelRecognizers::make.
    explicit MicRecognizer(
        std::shared_ptr<quarn::AudioEngine> engine = std::make_shared<quarn::AudioEngine>(),
        RecognizerFactory recognizers = {});
    MicRecognizer(const MicRecognizer&) = delete;
    MicRecognizer& operator=(const MicRecognizer&) = delete;

    // Linux asks no permission per application: the microphone may be used when an input device exists.
    bool requestAccess() const;

    // Hears the microphone with a recognizer reporting updates on `channel`. Throws QuarnError
    // "마이크를 찾지 못했어요" without an input device, the recognizer's or the engine's error, or
    // CancellationError when cancel() came while it waited (nothing is left open then).
    void start(int channel, UpdateHandler onUpdate, LevelHandler level = nullptr,
               const quarn::CancelToken& token = quarn::CancelToken::current());
    // Closes the microphone and returns once the recognizer delivered its last results; throws the
    // recognizer's error and then keeps it.
    void stop(const quarn::CancelToken& token = quarn::CancelToken::current());
    // Closes the microphone and drops pending work; returns at once.
    void cancel();

    quarn::AudioEngine& engine() { return *engine_; }

  private:
    const std::shared_ptr<quarn::AudioEngine> engine_;
    quarn::MicRecognizer microphone_;
};

} // namespace vel
