#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/Speech/ChannelRecognizer.h"
#include "QuarnAI/Speech/RecognizerChannel.h"

namespace quarn {

// Recognises the default microphone on channel 0 and reports an input level for a meter. Its blocking
// operations run in a task (never on the main thread).
class MicRecognizer {
  public:
    using UpdateHandler = ChannelRecognizer::UpdateHandler;
    // 0 to 1, on the audio thread.
    using LevelHandler = std::function<void(float level)>;

    // Heard by the on-device recognizer of `backend`.
    explicit MicRecognizer(std::shared_ptr<SpeechBackend> backend = SpeechBackend::system(),
                           std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());
    // Heard by the recognizer `make` makes.
    explicit MicRecognizer(RecognizerChannelMaker make,
                           std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());
    ~MicRecognizer();
    MicRecognizer(const MicRecognizer&) = delete;
    MicRecognizer& operator=(const MicRecognizer&) = delete;

    // Linux asks no permission per application: the microphone may be used when an input device exists.
    bool requestAccess() const;

    // Starts recognising the microphone with updates on `channel`. Throws QuarnError "마이크를 찾지
    // 못했어요" without an input device, the recognizer's or the engine's error, or CancellationError when
    // finish() or stop() came while it waited; nothing stays open then. One start per object.
    void start(int channel, UpdateHandler onUpdate, LevelHandler level = nullptr,
               const CancelToken& token = CancelToken::current());
    // Stops listening and returns once the last updates are delivered; throws the recognizer's error and
    // then keeps it.
    void finish(const CancelToken& token = CancelToken::current());
    // Stops listening and cancels recognition. Never fails.
    void stop();

    // Not kept up to date: the level goes to the level callback.
    float level() const { return 0; }
    // √(mean square) × 8, at most 1; 0 for no samples.
    static float levelOf(std::span<const float> samples);

  private:
    std::shared_ptr<RecognizerChannel> recognizer() const;
    // Throws CancellationError, with the input closed, once finish() or stop() came.
    void throwIfStopped();

    const RecognizerChannelMaker make_;
    const std::shared_ptr<AudioEngine> engine_;
    mutable std::mutex lock_;
    std::shared_ptr<RecognizerChannel> recognizer_;
    // Set by finish() and stop(), never cleared: a start that is still waiting must not open the
    // microphone for nobody.
    bool stopped_ = false;
};

} // namespace quarn
