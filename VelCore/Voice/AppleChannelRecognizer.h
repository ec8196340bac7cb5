#pragma once

#include <memory>

#include "QuarnAI/Speech/ChannelRecognizer.h"
#include "QuarnAI/Speech/SpeechBackend.h"
#include "VelCore/Voice/ChannelRecognizer.h"

namespace vel {

// Recognizes one channel in Korean with the on-device recognizer of the AI layer, whose work this adapter
// leaves to it. Linux has no on-device recognizer: start() fails with "이 컴퓨터는 한국어 음성 인식을
// 지원하지 않는다", after which feed() drops everything and finish() and cancel() return at once.
class AppleChannelRecognizer : public ChannelRecognizer {
  public:
    AppleChannelRecognizer(int channel, UpdateHandler onUpdate,
                           std::shared_ptr<quarn::SpeechBackend> backend = quarn::SpeechBackend::system());

    int channel() const override;
    using ChannelRecognizer::finish;
    using ChannelRecognizer::start;
    void start(const quarn::CancelToken& token) override;
    void feed(const quarn::SharedPcmBuffer& buffer) override;
    void finish(const quarn::CancelToken& token) override;
    void cancel() override;

    // Converters made so far: one per source format.
    int convertersMade() const;

  private:
    quarn::ChannelRecognizer recognizer_;
};

} // namespace vel
