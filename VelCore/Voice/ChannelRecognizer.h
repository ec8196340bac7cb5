#pragma once

#include <functional>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Speech/TranscriptUpdate.h"
#include "QuarnSupport/CancelToken.h"

namespace vel {

// What every live recognizer of one audio channel does: it takes PCM buffers of that channel as the audio
// comes and reports TranscriptUpdates through a callback, from its own task. Users hold recognizers only
// through this contract. Shared between threads: an audio thread feeds, tasks start, finish and cancel;
// the blocking members run in a task, never on the main thread.
class ChannelRecognizer {
  public:
    // Called from the recognizer's own task (never the main thread), one update at a time.
    using UpdateHandler = std::function<void(const quarn::TranscriptUpdate& update)>;

    virtual ~ChannelRecognizer() = default;

    // The audio channel this recognizer transcribes: the channel of every update it reports.
    virtual int channel() const = 0;
    // Prepares the engine and begins recognizing. Throws the engine's error.
    virtual void start(const quarn::CancelToken& token) = 0;
    // One buffer of this channel's audio in any PCM format. Synchronous, never throws, any thread.
    virtual void feed(const quarn::SharedPcmBuffer& buffer) = 0;
    // No more audio comes: returns once the last results have been reported; throws a failure the
    // recognizer recorded on the way, or CancellationError once `token` is cancelled.
    virtual void finish(const quarn::CancelToken& token) = 0;
    // Stops at once and drops pending work; does not wait. Never throws.
    virtual void cancel() = 0;

    void start() { start(quarn::CancelToken::current()); }
    void finish() { finish(quarn::CancelToken::current()); }
};

} // namespace vel
