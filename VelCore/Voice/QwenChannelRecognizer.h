#pragma once

#include <memory>

#include "VelCore/Voice/ChannelRecognizer.h"

namespace vel {

class VoiceWorker;

// Recognizes one channel with the Qwen3-ASR model of the voice worker: the audio is converted to 16 kHz
// mono as it comes, cut into stretches of speech on the machine, and each stretch is transcribed in Korean
// by the worker from a scratch WAV file. Live, the growing stretch is transcribed too, so text shows while
// somebody is still speaking. Stretches are transcribed one after another by a reader task; finals always
// before the one partial that may wait, and a partial whose answer comes after a final was queued is
// dropped. Everything but the constants is guarded by one lock, never held across a wait or a callback.
class QwenChannelRecognizer : public ChannelRecognizer {
  public:
    // `live`: partial text is wanted (playback, microphone); otherwise only final lines are reported.
    QwenChannelRecognizer(int channel, bool live, UpdateHandler onUpdate);
    // The same with another worker than the application's one.
    QwenChannelRecognizer(int channel, bool live, UpdateHandler onUpdate, VoiceWorker& worker);
    // Cancels what is still running.
    ~QwenChannelRecognizer() override;
    QwenChannelRecognizer(const QwenChannelRecognizer&) = delete;
    QwenChannelRecognizer& operator=(const QwenChannelRecognizer&) = delete;

    int channel() const override;
    bool live() const;
    using ChannelRecognizer::finish;
    using ChannelRecognizer::start;
    // Makes the worker load the recognition model, then starts the reader. Throws the worker's error; a
    // failed start starts no reader. Once a reader has started, a later start does nothing.
    void start(const quarn::CancelToken& token) override;
    // Buffers fed before start() are segmented and queued; after finish() or cancel() nothing is segmented.
    void feed(const quarn::SharedPcmBuffer& buffer) override;
    // Ends the last stretch of speech, waits until the reader has reported everything, then throws the
    // first failed final transcription, if any. Without start() nothing is reported.
    void finish(const quarn::CancelToken& token) override;
    void cancel() override;

    // For diagnostics: readers started so far, and whether one still runs.
    int readersStarted() const;
    bool reading() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace vel
