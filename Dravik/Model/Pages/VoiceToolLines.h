#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "QuarnAI/Engines/EngineLabel.h"
#include "VelCore/Voice/VoiceModel.h"

namespace dravik {

// The voice settings of the environment that the voice choices read.
struct VoiceToolEnvironment {
    // VEL_VOICE_ENGINE is "qwen" / "apple"; VEL_LISTEN_ENGINE is "apple".
    bool prefersQwen = false;
    bool voiceIsApple = false;
    bool listenIsApple = false;
    // Whether this platform runs the neural voices and Qwen3-ASR (MLX), and whether its own recognizer
    // knows Korean.
    bool mlxRuns = true;
    bool recognizerKnowsKorean = true;

    static VoiceToolEnvironment current();
};

// One line of the voice tools card: the engine and either the installation of its model or a note.
struct VoiceToolLine {
    std::string title;
    quarn::EngineLabel label;
    bool showsStatus = false;
    std::string note;
    // The model whose installation the pill shows.
    vel::VoiceModel model = vel::VoiceModel::tts;
    bool installed = false;
    // Why the engine cannot run on this platform; empty when it can. The pill then reads "불가", and the
    // short form stands in the engine's detail, as on the machine card.
    std::string unavailable;
    std::string unavailableDetail;
};

struct VoiceToolLines {
    // "말하기" and "받아쓰기".
    VoiceToolLine speaking;
    VoiceToolLine dictation;
};

// The card's two lines for `memoryBytes` of memory: the speaking line shows the small Qwen3-TTS model
// below 15 GiB, the large one up to 60 GiB (and beyond when the environment prefers Qwen), else Fish Audio
// Drama 3; the dictation line shows Qwen3-ASR's installation from 15 GiB on, else a note. An engine this
// platform cannot run shows as unavailable with its text: the neural voices and Qwen3-ASR without MLX, the
// platform's recognizer without Korean. Any thread.
VoiceToolLines voiceToolLines(int64_t memoryBytes, const VoiceToolEnvironment& environment,
                              const std::function<bool(vel::VoiceModel)>& installed);

// The Drama 3 model's licence file, when its folder holds one.
std::optional<std::filesystem::path> voiceLicenseFile();

} // namespace dravik
