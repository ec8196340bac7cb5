#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnSupport/CancelToken.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceReference.h"

namespace vel {

// What the speaking flows say with the neural voice: one text, a list of lines spoken one after another
// with a speaker's later lines chained to its first long one, or a text streamed piece by piece at
// 44,100 Hz. Keeps no state between calls; calls may run on any tasks at once (never the main thread).
// Every call chooses its model through NeuralVoice::withModel and throws what that and the speech throw.
class VoiceRenderer {
  public:
    // One line: the text, its voice and the seconds of silence after it (below zero counts as none).
    struct Line {
        std::string text;
        SpeakerVoice voice;
        double pause = 0;
    };

    // Called with each streamed piece, at streamRate, on the voice worker's reading thread; must return
    // promptly.
    using Piece = std::function<void(const std::vector<float>& samples)>;

    static constexpr double streamRate = 44100;

    // The spoken text as one mono Float32 buffer at the model's rate, from `chained` or else the speaker's
    // catalog reference.
    quarn::SharedPcmBuffer render(const std::string& text, const SpeakerVoice& voice,
                                  const std::optional<VoiceReference>& chained = std::nullopt,
                                  const quarn::CancelToken& token = quarn::CancelToken::current()) const;

    // Every line's speech resampled to `rate` and followed by its pause, as mono samples. A voice's first
    // line of 2 s or more becomes the reference of its later lines (a "chain-<UUID>.wav" in the voice
    // worker's scratch folder, removed when the call returns or throws). Stops at the first failure.
    std::vector<float> renderLines(const std::vector<Line>& lines, double rate,
                                   const quarn::CancelToken& token = quarn::CancelToken::current()) const;

    // Streams the text; each piece reaches `piece` resampled to streamRate.
    void stream(const std::string& text, const SpeakerVoice& voice, Piece piece,
                const quarn::CancelToken& token = quarn::CancelToken::current()) const;
};

} // namespace vel
