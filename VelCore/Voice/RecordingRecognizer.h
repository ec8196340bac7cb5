#pragma once

#include <filesystem>

#include "QuarnSupport/CancelToken.h"
#include "VelCore/Voice/ChannelRecognizer.h"
#include "VelCore/Voice/ChannelRecognizers.h"

namespace vel {

// Recognizes the channels of a recording, one recognizer per channel (one speaker per channel).
class RecordingRecognizer {
  public:
    // Transcribes a whole audio file channel by channel without playing it: one recognizer per channel
    // (not live), all started in order, then each fed its channel (the file's last one for a channel
    // beyond them) in one-second buffers, then all finished in order. Returns once every recognizer has
    // reported its last results; `onUpdate` is called from the recognizers' tasks. Zero channels: the file
    // is read and nothing else happens. Throws the file's error ("오디오를 읽지 못했다: …"), the first
    // start's or finish's error, or CancellationError; recognizers started and not finished are cancelled
    // first. Blocks: run it in a task.
    static void runFast(const std::filesystem::path& url, int channels,
                        const ChannelRecognizer::UpdateHandler& onUpdate,
                        const RecognizerEngines& engines = {},
                        const quarn::CancelToken& token = quarn::CancelToken::current());
};

} // namespace vel
