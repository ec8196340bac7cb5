#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/Speech/ChannelRecognizer.h"

namespace quarn {

// Recognises the default microphone on channel 0 and reports an input level for a meter. Its blocking
// operations run in a task (never on the main thread).
class MicRecognizer {
  public:
    using UpdateHandler = ChannelRecognizer::UpdateHandler;
    // 0 to 1, on the audio thread.
    using LevelHandler = std::function<void(float level)>;

    explicit MicRecognizer(std::shared_ptr<SpeechBackend> backend = SpeechBackend::system(),
                           std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());
    ~MicRecognizer();
    MicRecognizer(const MicRecognizer&) = delete;
    MicRecognizer& operator=(const MicRecognizer&) = delete;

    // Linux asks no permission for the microphone: always granted.
    static bool requestAccess();

    // Starts recognising the microphone. Throws QuarnError "마이크를 찾지 못했어요" without an input device,
    // or the recognizer's or the engine's error. Call finish() or stop() before starting again.
    void start(UpdateHandler onUpdate, LevelHandler level = nullptr,
               const CancelToken& token = CancelToken::current());
    // Stops listening and returns once the last updates are delivered.
    void finish(const CancelToken& token = CancelToken::current());
    // Stops listening and cancels recognition. Never fails.
    void stop();

    // Not kept up to date: the level goes to the level callback.
    float level() const { return 0; }
    // √(mean square) × 8, at most 1; 0 for no samples.
    static float levelOf(std::span<const float> samples);

  private:
    std::shared_ptr<ChannelRecognizer> recognizer() const;

    const std::shared_ptr<SpeechBackend> backend_;
    const std::shared_ptr<AudioEngine> engine_;
    mutable std::mutex lock_;
    std::shared_ptr<ChannelRecognizer> recognizer_;
};

} // namespace quarn
