#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Speech/SpeechBackend.h"
#include "QuarnAI/Speech/StreamConverter.h"
#include "QuarnAI/Speech/TranscriptUpdate.h"
#include "QuarnSupport/Task.h"

namespace quarn {

// Turns one channel of live audio into TranscriptUpdates with the on-device recognizer in Korean. Shared
// by the caller, the audio thread that feeds it and its own result task: everything but the constants is
// guarded by one lock, never held across a wait.
class ChannelRecognizer {
  public:
    // Called on the result task, one update at a time and in result order.
    using UpdateHandler = std::function<void(const TranscriptUpdate& update)>;

    ChannelRecognizer(int channel, UpdateHandler onUpdate,
                      std::shared_ptr<SpeechBackend> backend = SpeechBackend::system());
    ~ChannelRecognizer();
    ChannelRecognizer(const ChannelRecognizer&) = delete;
    ChannelRecognizer& operator=(const ChannelRecognizer&) = delete;

    int channel() const { return channel_; }

    // Installs missing assets and starts listening. Throws QuarnError "이 컴퓨터는 한국어 음성 인식을
    // 지원하지 않는다" or "음성 인식 형식을 정하지 못했다", or the backend's error; a failure changes
    // nothing.
    void start(const CancelToken& token = CancelToken::current());
    // Converts the buffer (any PCM format) to the recognizer's format and queues it; dropped before a
    // successful start or when it cannot be converted. Never blocks on recognition.
    void feed(const SharedPcmBuffer& buffer);
    // Ends the input and returns once every update has reached the handler. Throws the analyzer's error.
    void finish(const CancelToken& token = CancelToken::current());
    // Stops recognition at once; a few updates may still arrive after it returns.
    void cancel();

    // Converter output room for `frames` frames: the rate-scaled length plus 256 frames of headroom;
    // none past 32 bits.
    static std::optional<uint32_t> outputCapacity(double targetRate, double sourceRate, uint32_t frames);
    // Converters made so far, for diagnostics.
    int convertersMade() const;

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::shared_ptr<SpeechBackend> backend_;

    mutable std::mutex lock_;
    std::shared_ptr<SpeechAnalysis> analysis_;
    std::unique_ptr<StreamConverter> converter_;
    std::optional<AudioFormat> sourceFormat_;
    std::optional<AudioFormat> targetFormat_;
    Task<void> results_;
    int convertersMade_ = 0;
};

} // namespace quarn
