/*
 * Turns text into audio through NeuralVoice, which picks the model and passes it to the callback
 * that does the speaking. renderLines builds on render: it speaks the lines in order, keeps the
 * first long enough recording of each voice as the reference for that voice's later lines, and
 * joins everything at one rate. stream instead passes pieces on as they arrive.
 */
#include "VelCore/Voice/VoiceRenderer.h"

#include <unordered_map>
#include <utility>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace vel {

namespace {

// The chained references of one renderLines call; their files go when the call ends, however it ends.
struct ChainedReferences {
    std::unordered_map<SpeakerVoice, VoiceReference> byVoice;

    // Declaring the deleted copy constructor removes the implicit default one, so it is asked for
    // here.
    ChainedReferences() = default;
    ChainedReferences(const ChainedReferences&) = delete;
    ChainedReferences& operator=(const ChainedReferences&) = delete;
    // Removal ignores errors and cannot throw, so this may run while another exception is
    // unwinding.
    ~ChainedReferences() {
        for (const auto& [voice, reference] : byVoice)
            removeItemIfPresent(reference.audio);
    }
};

} // namespace

quarn::SharedPcmBuffer VoiceRenderer::render(const std::string& text, const SpeakerVoice& voice,
                                             const std::optional<VoiceReference>& chained,
                                             const quarn::CancelToken& token) const {
    return NeuralVoice::withModel(
        voice, [&](VoiceModel model) { return NeuralVoice::render(text, voice, model, chained, token); });
}

std::vector<float> VoiceRenderer::renderLines(const std::vector<Line>& lines, double rate,
                                              const quarn::CancelToken& token) const {
    std::vector<float> result;
    ChainedReferences chained;
    for (const auto& line : lines) {
        std::optional<VoiceReference> reference;
        // Until a voice has a chained recording the reference stays empty, and render falls back
        // to the catalog reference.
        if (auto found = chained.byVoice.find(line.voice); found != chained.byVoice.end())
            reference = found->second;
        auto buffer = render(line.text, line.voice, reference, token);
        double bufferRate = buffer->format().sampleRate;

        // Two seconds are counted in frames at the buffer's own rate: at 24,000 Hz that takes
        // 48,000 frames. A shorter line leaves the voice without an entry, so its next line is
        // tried in turn.
        if (!chained.byVoice.contains(line.voice) && double(buffer->frameLength()) >= 2 * bufferRate) {
            auto io = VoiceWorker::ioFolder();
            AppPaths::ensure(io);
            auto file = io / ("chain-" + quarn::SpeechText::randomUUID() + ".wav");
            try {
                writeWAV(quarn::AudioKit::samples(*buffer, 0), file, bufferRate);
            } catch (...) {
                // The file is not in the map yet, so the destructor would not remove a partly
                // handled one.
                removeItemIfPresent(file);
                throw;
            }
            chained.byVoice.emplace(line.voice, VoiceReference{file, line.text});
        }

        // When conversion yields nothing, the original buffer is used. Either way only channel 0
        // is read.
        auto converted = quarn::AudioKit::convert(buffer);
        const auto& mono = converted ? *converted : *buffer;
        // Each line is resampled from its own rate, so lines spoken at different rates still join
        // correctly.
        auto samples =
            quarn::AudioKit::resample(quarn::AudioKit::samples(mono, 0), mono.format().sampleRate, rate);
        result.insert(result.end(), samples.begin(), samples.end());
        // A negative (or NaN) pause would be refused by the silence maker: it adds nothing instead.
        if (line.pause > 0) {
            auto silence = quarn::AudioKit::silence(line.pause, rate);
            result.insert(result.end(), silence.begin(), silence.end());
        }
    }
    return result;
}

void VoiceRenderer::stream(const std::string& text, const SpeakerVoice& voice, Piece piece,
                           const quarn::CancelToken& token) const {
    NeuralVoice::withModel(voice, [&](VoiceModel model) {
        NeuralVoice::stream(
            text, voice, model,
            [piece](const std::vector<float>& samples, double rate) {
                // With an empty callback the text is still spoken to the end, and its pieces are
                // dropped.
                if (!piece) return;
                if (rate == streamRate) {
                    piece(samples);
                } else {
                    piece(quarn::AudioKit::resample(samples, rate, streamRate));
                }
            },
            token);
    });
}

} // namespace vel
