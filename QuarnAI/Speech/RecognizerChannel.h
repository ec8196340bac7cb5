#pragma once

#include <functional>
#include <memory>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Speech/TranscriptUpdate.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// One channel's recognizer, whichever it is, as the recording and microphone recognizers and the file
// transcription drive it: start and finish block in a task, feed runs on any thread and never throws,
// cancel does not wait.
struct RecognizerChannel {
    std::function<void(const CancelToken& token)> start;
    std::function<void(const SharedPcmBuffer& buffer)> feed;
    std::function<void(const CancelToken& token)> finish;
    std::function<void()> cancel;

    // Drives `recognizer`, which the four functions share.
    template <typename Recognizer> static RecognizerChannel of(std::shared_ptr<Recognizer> recognizer) {
        return RecognizerChannel{[recognizer](const CancelToken& token) { recognizer->start(token); },
                                 [recognizer](const SharedPcmBuffer& buffer) { recognizer->feed(buffer); },
                                 [recognizer](const CancelToken& token) { recognizer->finish(token); },
                                 [recognizer] { recognizer->cancel(); }};
    }
};

// Makes the live recognizer of `channel`, not started; it reports to `onUpdate` from its own thread.
using RecognizerChannelMaker = std::function<RecognizerChannel(
    int channel, std::function<void(const TranscriptUpdate& update)> onUpdate)>;

} // namespace quarn
