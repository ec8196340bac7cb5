#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "VelCore/Samples/RecordingRenderer.h"
#include "VelCore/Voice/SpeakerVoice.h"

namespace vel {

// Speaks a catalog script turn by turn with the machine's neural voice into an AAC recording (".m4a") at
// 22,050 Hz, a stereo script's speakers split over the left and right channel by their side, and writes
// its truth (RecordingTruth) beside it. One turn is spoken at a time, on the caller's task.
class AudioScriptRenderer final : public RecordingRenderer {
  public:
    static constexpr double sampleRate = 22050;
    // Silence at the start of every channel.
    static constexpr double leadIn = 0.4;
    // Silence after a turn whose pause is absent.
    static constexpr double defaultPause = 0.5;
    static constexpr std::string_view language = "ko-KR";
    // AAC bits per second per channel.
    static constexpr int64_t bitRatePerChannel = 48000;

    // Speaks one turn: its text in the voice; the speech on channel 0 at the engine's own rate.
    using TurnVoice =
        std::function<quarn::SharedPcmBuffer(const std::string& text, const SpeakerVoice& voice)>;

    // Speaks through the neural voice (the engine it chooses, the catalog's reference of the voice's kind).
    AudioScriptRenderer();
    explicit AudioScriptRenderer(TurnVoice turnVoice);

    // Writes "<safe id>.m4a" and "<safe id>.json" into `folder`. A turn whose speaker the script lacks is
    // left out; a negative pause counts as none. Errors of the voice end the rendering before anything is
    // written; a failed truth write leaves the recording.
    Recording render(const AudioScript& script, const std::filesystem::path& folder) override;
    // The engine that would speak and the catalog's voices fingerprint (see engineKey).
    std::optional<std::string> voiceEngineKey(const Catalog& catalog) const override;

    // "voice:drama3:<fingerprint>" when Drama 3 would speak (60 GiB or more, installed, VEL_VOICE_ENGINE
    // not "qwen"), else "voice:qtts:" or "voice:qttsSmall:" and the fingerprint when the Qwen3-TTS model of
    // the memory figure is installed; absent when that is not installed either, or the catalog has no
    // reference voice of the kind ai.
    static std::optional<std::string> engineKey(const std::filesystem::path& catalogRoot);

    // The kind's pitch and rate in the recordings' language.
    static SpeakerVoice voice(quarn::VoiceKind kind);

  private:
    TurnVoice turnVoice_;
};

} // namespace vel
