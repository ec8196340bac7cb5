#pragma once

#include <cstdint>
#include <functional>

#include "QuarnAI/Engines/EngineLabel.h"
#include "VelCore/Voice/VoiceModel.h"

// How the neural voice and the worker's recognizer are named on screen and in the call log.
namespace vel::VoiceEngineLabels {

const quarn::EngineLabel& qwenTTS();
const quarn::EngineLabel& drama3();
const quarn::EngineLabel& qwenASR();

// The engine that will speak, and the one that will listen, worked out anew at every call from the
// memory figure, the installed models and the environment.
quarn::EngineLabel voiceNow();
quarn::EngineLabel speechNow();

// The same rules on given values: the memory figure, VEL_VOICE_ENGINE being "qwen" (and "apple"),
// VEL_LISTEN_ENGINE being "apple", and which models are installed.
quarn::EngineLabel voiceFor(int64_t memoryBytes, bool prefersQwen,
                            const std::function<bool(VoiceModel)>& installed);
quarn::EngineLabel speechFor(int64_t memoryBytes, bool voiceIsApple, bool listenIsApple,
                             const std::function<bool(VoiceModel)>& installed);

} // namespace vel::VoiceEngineLabels
