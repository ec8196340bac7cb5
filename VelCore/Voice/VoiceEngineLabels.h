#pragma once

#include "QuarnAI/Engines/EngineLabel.h"

// How the neural voice and the worker's recognizer are named on screen and in the call log.
namespace vel::VoiceEngineLabels {

const quarn::EngineLabel& qwenTTS();
const quarn::EngineLabel& drama3();
const quarn::EngineLabel& qwenASR();

// The engine that will speak, and the one that will listen, worked out anew at every call from the
// memory figure, the installed models and the environment.
quarn::EngineLabel voiceNow();
quarn::EngineLabel speechNow();

} // namespace vel::VoiceEngineLabels
