#pragma once

#include <cstdint>
#include <memory>

#include "QuarnAI/Speech/SpeechBackend.h"
#include "VelCore/Voice/ChannelRecognizer.h"
#include "VelCore/Voice/VoiceEngineChoice.h"

namespace vel {

class VoiceWorker;

// What the recognizers run on: by default the application's voice worker and this system's on-device
// recognizer; tests and tools give their own.
struct RecognizerEngines {
    // Null: VoiceWorker::shared().
    VoiceWorker* worker = nullptr;
    // Null: quarn::SpeechBackend::system().
    std::shared_ptr<quarn::SpeechBackend> speech;
};

// Which recognizer listens to a channel: the Qwen recognizer when the machine has the memory and the
// recognition model and no variable asks for the on-device one, otherwise the on-device recognizer.
struct ChannelRecognizers {
    ChannelRecognizers() = delete;

    // The listening engine for this memory figure: Qwen with at least 15 GiB and the asr model installed,
    // unless VEL_VOICE_ENGINE or VEL_LISTEN_ENGINE is "apple". Read anew at every call.
    static VoiceEngineChoice::Listen choose(int64_t memoryBytes);
    // A new recognizer for `channel`, not started, chosen for VoiceEngineChoice::physicalMemory(). `live`
    // applies to the Qwen recognizer only. `onUpdate` is called from the recognizer's task.
    static std::shared_ptr<ChannelRecognizer> make(int channel, bool live,
                                                   ChannelRecognizer::UpdateHandler onUpdate,
                                                   const RecognizerEngines& engines = {});
};

} // namespace vel
