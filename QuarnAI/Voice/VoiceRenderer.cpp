#include "QuarnAI/Voice/VoiceRenderer.h"

#include <chrono>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Core/Characters.h"
#include "QuarnAI/Voice/PCMCollector.h"
#include "QuarnAI/Voice/ResumeOnce.h"
#include "QuarnAI/Voice/Voices.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"

namespace quarn {

VoiceRenderer::VoiceRenderer(std::shared_ptr<const SystemVoiceBackend> backend)
    : VoiceRenderer(std::move(backend), Watchdog{}) {}

VoiceRenderer::VoiceRenderer(std::shared_ptr<const SystemVoiceBackend> backend, Watchdog watchdog)
    : backend_(std::move(backend)), watchdog_(watchdog) {}

SharedPcmBuffer VoiceRenderer::render(const std::string& text, const SpeakerVoice& voice,
                                      const CancelToken& token) const {
    auto chosen = Voices::voice(voice.language, *backend_);
    if (!chosen) throw QuarnError(voice.language + " 목소리가 이 컴퓨터에 없다");

    auto collector = std::make_shared<PCMCollector>();
    auto resumeOnce = std::make_shared<ResumeOnce>();
    // The synthesis runs as a task of its own so that the watchdog can give up on it; what it touches is
    // shared, so a synthesizer still writing after the watchdog runs into a spent guard.
    auto synthesis = Task<void>::run(
        TaskContext::forChild(), [backend = backend_, text, chosen = *chosen, voice, collector, resumeOnce] {
            backend->render(
                text, chosen, voice.pitch, voice.rate,
                [&](const SharedPcmBuffer& buffer) { collector->receive(buffer, *resumeOnce); },
                CancelToken::current());
        });
    auto stopSynthesis = token.onCancel([synthesis] { synthesis.cancel(); });
    // A synthesis that ends without its end marker (a failure) need not wait for the watchdog. The failure
    // is stored before the guard is resumed, so the waiter sees it.
    auto failure = std::make_shared<std::exception_ptr>();
    synthesis.whenDone([resumeOnce, failure](std::exception_ptr error) {
        *failure = error;
        resumeOnce->resume();
    });

    double limit = watchdog_.baseSeconds + watchdog_.secondsPerCharacter * double(Characters::count(text));
    bool resumed = resumeOnce->wait(std::chrono::duration<double>(limit), token);
    if (!resumed) synthesis.cancel();

    if (collector->isDone()) {
        if (auto buffer = collector->joined()) return buffer;
    } else if (resumed && *failure) {
        std::rethrow_exception(*failure);
    }
    throw QuarnError("음성을 만들지 못했다(" + voice.language + ")");
}

std::vector<float> VoiceRenderer::renderPieces(const std::vector<RenderPiece>& pieces, double sampleRate,
                                               const CancelToken& token) const {
    std::vector<float> out;
    for (const auto& piece : pieces) {
        auto buffer = render(piece.text, piece.voice, token);
        auto mono = AudioKit::convert(buffer);
        auto speech = AudioKit::samples(mono ? *mono : *buffer, 0);
        auto resampled = AudioKit::resample(speech, buffer->format().sampleRate, sampleRate);
        out.insert(out.end(), resampled.begin(), resampled.end());
        auto pause = AudioKit::silence(piece.pause, sampleRate);
        out.insert(out.end(), pause.begin(), pause.end());
    }
    return out;
}

} // namespace quarn
