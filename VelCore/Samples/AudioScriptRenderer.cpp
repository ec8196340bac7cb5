/*
 * Turns a catalog script into one recording and a JSON truth file that share a base name. The
 * renderer walks the turns in order, gets each one's speech from `turnVoice_`, brings it to the
 * common rate and appends it to one or two growing tracks. The length of the left track serves as
 * the clock that gives a turn its start time. The engine key takes a separate path that speaks no
 * turn.
 */
#include "VelCore/Samples/AudioScriptRenderer.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Audio/AudioKit.h"
#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

using quarn::AudioKit;

void appendSamples(AudioKit::Samples& track, const AudioKit::Samples& more) {
    track.insert(track.end(), more.begin(), more.end());
}

void appendSilence(AudioKit::Samples& track, size_t count) {
    track.resize(track.size() + count, 0.0F);
}

} // namespace

AudioScriptRenderer::AudioScriptRenderer()
    : turnVoice_([](const std::string& text, const SpeakerVoice& voice) {
          return NeuralVoice::withModel(
              voice, [&](VoiceModel model) { return NeuralVoice::render(text, voice, model); });
      }) {}

AudioScriptRenderer::AudioScriptRenderer(TurnVoice turnVoice) : turnVoice_(std::move(turnVoice)) {}

SpeakerVoice AudioScriptRenderer::voice(quarn::VoiceKind kind) {
    return SpeakerVoice::of(kind, std::string(language));
}

RecordingRenderer::Recording AudioScriptRenderer::render(const AudioScript& script,
                                                         const std::filesystem::path& folder) {
    const bool stereo = script.layout == AudioScript::Layout::stereo;
    AudioKit::Samples left = AudioKit::silence(leadIn, sampleRate);
    // A mono script leaves this copy at the lead-in and drops it, since it joins `channels` only
    // when stereo.
    AudioKit::Samples right = left;
    RecordingTruth truth;
    truth.script = script.id;

    for (const auto& turn : script.turns) {
        const auto speaker = script.speakers.find(turn.who);
        // A skipped turn adds no sound, no pause and no truth entry, so the clock stands still.
        if (speaker == script.speakers.end()) continue;
        const SpeakerVoice turnVoice = voice(speaker->second.voice);
        const quarn::SharedPcmBuffer spoken = turnVoice_(turn.text, turnVoice);
        AudioKit::Samples samples;
        // A null buffer leaves `samples` empty: the turn still gets a truth entry, with start
        // equal to end, and its pause.
        if (spoken) {
            samples =
                AudioKit::resample(AudioKit::samples(*spoken, 0), spoken->format().sampleRate, sampleRate);
        }
        const size_t count = samples.size();
        // Must be read before this turn is appended. The left track can time both sides because
        // whatever one track gains the other gains as equal silence. With 8,820 samples so far the
        // start is 8,820 / 22,050 = 0.4 s.
        const double start = static_cast<double>(left.size()) / sampleRate;

        int channel = 0;
        if (stereo && speaker->second.side == AudioScript::Side::right) {
            channel = 1;
            appendSamples(right, samples);
            appendSilence(left, count);
        } else {
            appendSamples(left, samples);
            if (stereo) appendSilence(right, count);
        }

        // A negative pause would ask for fewer than no samples; it counts as none.
        const double pause = std::max(turn.pause.value_or(defaultPause), 0.0);
        const auto silence = AudioKit::silence(pause, sampleRate);
        appendSamples(left, silence);
        if (stereo) appendSamples(right, silence);

        // The end leaves out the pause: 44,100 samples from 0.4 s end at 2.4 s, and after the
        // default pause the next turn starts at 2.9 s.
        truth.turns.push_back(
            {turn.who, channel, start, start + static_cast<double>(count) / sampleRate, turn.text});
    }

    std::vector<AudioKit::Samples> channels{std::move(left)};
    if (stereo) channels.push_back(std::move(right));
    // `left` has been moved from, so the length comes from `channels`; it includes the lead-in and
    // the last pause.
    const double seconds = static_cast<double>(channels.front().size()) / sampleRate;
    const auto buffer = AudioKit::makeBuffer(channels, sampleRate);
    const std::string name = AppPaths::safeName(script.id);
    const std::string file = name + ".m4a";
    AudioKit::write(*buffer, folder / file, bitRatePerChannel);

    truth.seconds = seconds;
    SampleJSON::writeFile(folder / (name + ".json"), SampleJSON::dataText(truth));
    return {file, seconds};
}

std::optional<std::string> AudioScriptRenderer::engineKey(const std::filesystem::path& catalogRoot) {
    if (!NeuralVoice::reference(std::optional<quarn::VoiceKind>(quarn::VoiceKind::ai), catalogRoot))
        return std::nullopt;
    // The choice NeuralVoice makes when a turn is spoken.
    const auto model = VoiceEngineChoice::speakingModel();
    if (!model) return std::nullopt;
    const std::string engine = *model == VoiceModel::tts ? "drama3" : std::string(model->rawValue());
    return "voice:" + engine + ":" + NeuralVoice::referenceVersion(catalogRoot);
}

std::optional<std::string> AudioScriptRenderer::voiceEngineKey(const Catalog& catalog) const {
    return engineKey(catalog.root());
}

} // namespace vel
