/*
 * Stands in for a speech synthesizer: it logs each call, then hands out generated buffers on the
 * caller's thread, synchronously. The order after the buffers is fixed: hang, error, end marker,
 * so a render that is cancelled or fails gives no marker.
 */
#include "common/FakeVoiceBackend.h"

#include <condition_variable>
#include <cstring>

#include "QuarnAI/Audio/AudioKit.h"

namespace quarntest {

FakeVoiceBackend::FakeVoiceBackend(std::vector<quarn::SystemVoice> voices)
    : FakeVoiceBackend(std::move(voices), Render{}) {}

FakeVoiceBackend::FakeVoiceBackend(std::vector<quarn::SystemVoice> voices, Render render)
    : voices_(std::move(voices)), render_(std::move(render)) {}

std::vector<quarn::SystemVoice> FakeVoiceBackend::voices() const {
    return voices_;
}

void FakeVoiceBackend::render(const std::string& text, const quarn::SystemVoice& voice, float pitch,
                              float rate, const BufferHandler& onBuffer,
                              const quarn::CancelToken& token) const {
    {
        // The lock covers the log alone, so a buffer handler may ask for calls() without a
        // deadlock.
        std::lock_guard guard(lock_);
        calls_.push_back(Call{text, voice.identifier, pitch, rate});
    }
    for (uint32_t frames : render_.bufferFrames) {
        if (render_.stereoInt16) {
            quarn::AudioFormat format{quarn::AudioFormat::CommonFormat::int16, render_.sampleRate, 2, true};
            auto buffer = std::make_shared<quarn::PcmBuffer>(format, frames);
            auto bytes = buffer->bytes(0);
            for (uint32_t index = 0; index < frames * 2; ++index) {
                // Both channels carry the frame number: indices 6 and 7 hold 3, at byte offsets 12
                // and 14. Above frame 32767 the value no longer fits int16.
                auto sample = static_cast<int16_t>(index / 2);
                std::memcpy(bytes.data() + index * 2, &sample, 2);
            }
            buffer->setFrameLength(frames);
            onBuffer(buffer);
            continue;
        }
        std::vector<float> samples(frames);
        for (uint32_t index = 0; index < frames; ++index)
            samples[index] = static_cast<float>(index) / 1000.0F;
        onBuffer(quarn::AudioKit::makeBuffer({samples}, render_.sampleRate));
    }
    if (render_.hang) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock guard(mutex);
        // The predicate never holds, so only the token's stop request ends the wait, and the check
        // after it then throws.
        never.wait(guard, token.stopToken(), [] { return false; });
        token.throwIfCancelled();
    }
    if (render_.error) std::rethrow_exception(render_.error);
    // Has room for one frame but no length set, unlike the int16 buffers above, which set theirs
    // after filling.
    if (render_.endMarker)
        onBuffer(std::make_shared<quarn::PcmBuffer>(quarn::AudioKit::format(render_.sampleRate, 1), 1));
}

std::vector<FakeVoiceBackend::Call> FakeVoiceBackend::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

} // namespace quarntest
