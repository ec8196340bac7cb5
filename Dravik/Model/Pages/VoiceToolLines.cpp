/*
 * Works out the two lines of the voice tools card from the memory size, the environment's settings
 * and a callback that tells whether a model is installed. Each line is first filled as if its
 * engine could run, then overwritten where the platform cannot run it. Passing the environment in
 * as a value keeps that choice apart from the process settings, which current() reads.
 */
#include "Dravik/Model/Pages/VoiceToolLines.h"

#include "Dravik/Model/Pages/MacCardLines.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace dravik {

VoiceToolEnvironment VoiceToolEnvironment::current() {
    // The values are matched to the fields by position, and all five are bool, so a changed order
    // on either side would still compile and swap their meanings.
    return {vel::VoiceEngineChoice::envPrefersQwen(), vel::VoiceEngineChoice::envVoiceIsApple(),
            vel::VoiceEngineChoice::envListenIsApple(), quarn::PlatformEngines::mlxRuns(),
            vel::SpeechAssets::locale().has_value()};
}

VoiceToolLines voiceToolLines(int64_t memory, const VoiceToolEnvironment& environment,
                              const std::function<bool(vel::VoiceModel)>& installed) {
    using vel::VoiceEngineChoice;
    using vel::VoiceModel;
    // Below ttsMinimumMemory a Qwen model speaks whatever the settings say; from there on
    // VoiceModel::tts does, unless Qwen is preferred. The callback is called directly below, so it
    // must not be empty.
    bool qwenSpeaks = memory < VoiceEngineChoice::ttsMinimumMemory || environment.prefersQwen;
    VoiceModel speaker = !qwenSpeaks ? VoiceModel(VoiceModel::tts) : VoiceEngineChoice::qwenModel(memory);
    VoiceToolLines lines{
        .speaking = {.title = "말하기",
                     .label = vel::VoiceEngineLabels::voiceFor(memory, environment.prefersQwen, installed),
                     .showsStatus = true,
                     .note = "",
                     .model = speaker,
                     .installed = installed(speaker)},
        .dictation = {.title = "받아쓰기",
                      .label = vel::VoiceEngineLabels::speechFor(memory, environment.voiceIsApple,
                                                                 environment.listenIsApple, installed),
                      .showsStatus = memory >= VoiceEngineChoice::asrMinimumMemory,
                      .note = "메모리 16GB 이상에서 Qwen3-ASR를 씁니다",
                      .model = VoiceModel::asr,
                      .installed = installed(VoiceModel::asr)},
    };
    // Clears installed even if the model's files are present, since they are of no use to an
    // engine that cannot run here.
    if (!environment.mlxRuns) {
        lines.speaking.installed = false;
        lines.speaking.unavailable = quarn::PlatformEngines::unavailableText(speaker.title());
        lines.speaking.unavailableDetail = unavailableDetail;
    }
    const bool qwenListens = memory >= VoiceEngineChoice::asrMinimumMemory && !environment.voiceIsApple &&
                             !environment.listenIsApple;
    // This case comes before the recognizer's. With enough memory, neither Apple setting and no
    // MLX, the line names Qwen3-ASR as unavailable, and the Korean check is not reached.
    if (qwenListens && !environment.mlxRuns) {
        // The recognizer this machine would listen with, and why it cannot.
        lines.dictation.label = vel::VoiceEngineLabels::qwenASR();
        // The status may be off because of the memory size, and the reason needs it to be shown.
        lines.dictation.showsStatus = true;
        lines.dictation.installed = false;
        lines.dictation.unavailable =
            quarn::PlatformEngines::unavailableText(VoiceModel(VoiceModel::asr).title());
        lines.dictation.unavailableDetail = unavailableDetail;
    } else if (lines.dictation.label.id == quarn::EngineLabel::speech().id &&
               !environment.recognizerKnowsKorean) {
        lines.dictation.showsStatus = true;
        lines.dictation.installed = false;
        lines.dictation.unavailable = vel::SpeechAssets::unsupportedText();
        lines.dictation.unavailableDetail = noKoreanDictation;
    }
    return lines;
}

std::optional<std::filesystem::path> voiceLicenseFile() {
    std::filesystem::path file = vel::VoiceRuntime::modelFolder(vel::VoiceModel::tts) / "LICENSE";
    std::error_code error;
    // The error_code overload does not throw, so a folder that cannot be read gives no file, just
    // as a missing one does.
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    return file;
}

} // namespace dravik
