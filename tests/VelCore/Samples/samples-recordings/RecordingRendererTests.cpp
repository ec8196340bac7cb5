/*
 * Renders short call scripts with a synthetic tone in place of a speaking voice, then checks both
 * results of a render: the .m4a sound and the .json truth beside it. The tone has a known length
 * and loudness, so turn starts, ends and channels can be worked out in samples and compared with
 * the truth. The sound is read back as well, to show that the channels named in the truth are
 * where the tone is heard. Further cases cover a script with nothing to speak, a voice at another
 * sample rate, an id with characters unfit for a file name, and a voice that throws halfway.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Samples/AudioScriptRenderer.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarn::AudioKit;
using vel::AudioScript;
using vel::AudioScriptRenderer;
using vel::RecordingTruth;

// The sample rate of the written sound. The sample counts below follow from it: 8820 is the 0.4 s
// lead-in and 11025 the default 0.5 s pause.
constexpr double rate = 22050;

// A voice that speaks `length` samples of a loud tone per turn at `voiceRate`, and remembers who it spoke
// for.
struct ToneVoice {
    // 2205 samples are 0.1 s at 22,050 Hz. Tests that need longer turns or another rate change
    // these two fields before rendering.
    size_t length = 2205;
    double voiceRate = rate;
    std::vector<vel::SpeakerVoice> voices;
    std::vector<std::string> texts;

    // The returned renderer holds a pointer to this object, so the ToneVoice must stay alive and
    // in place while the renderer is used. Calls are recorded in the order the renderer makes
    // them.
    AudioScriptRenderer renderer() {
        return AudioScriptRenderer([this](const std::string& text, const vel::SpeakerVoice& voice) {
            voices.push_back(voice);
            texts.push_back(text);
            AudioKit::Samples tone(length);
            // A sine of amplitude 0.5 has an RMS of about 0.35, which the loudness limits in the
            // stereo test build on.
            for (size_t index = 0; index < length; ++index)
                tone[index] = 0.5F * static_cast<float>(std::sin(2 * M_PI * 440.0 * index / voiceRate));
            return AudioKit::makeBuffer({tone}, voiceRate);
        });
    }
};

// Builds a script with three known speakers, one for each side. A turn by any other name, such as
// "nobody", has no speaker and is expected to be skipped.
AudioScript script(AudioScript::Layout layout, std::vector<AudioScript::Turn> turns,
                   std::string id = "call") {
    AudioScript made;
    made.id = std::move(id);
    made.title = "통화";
    made.layout = layout;
    made.speakers = {{"caller", {"환자", AudioScript::Side::left, quarn::VoiceKind::woman}},
                     {"staff", {"직원", AudioScript::Side::right, quarn::VoiceKind::staff}},
                     {"notice", {"안내", AudioScript::Side::center, quarn::VoiceKind::man}}};
    made.turns = std::move(turns);
    return made;
}

RecordingTruth truthOf(const fs::path& file) {
    return nlohmann::json::parse(quarntest::readFile(file)).get<RecordingTruth>();
}

// Loudness between two times in seconds. The times are converted with `rate`, so the samples must
// be at 22,050 Hz. The end is cut to the length of the sound, and an empty range gives 0, which
// would pass a check for silence.
double rms(const AudioKit::Samples& samples, double from, double to) {
    size_t begin = static_cast<size_t>(from * rate);
    size_t end = std::min(samples.size(), static_cast<size_t>(to * rate));
    double sum = 0;
    for (size_t index = begin; index < end; ++index)
        sum += samples[index] * samples[index];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

TEST(RecordingRenderer, AScriptWithoutSpokenTurnsIsTheLeadInAlone) {
    for (auto layout : {AudioScript::Layout::stereo, AudioScript::Layout::mono}) {
        quarntest::TempDir folder;
        ToneVoice voice;
        auto renderer = voice.renderer();
        // A turn whose speaker the script lacks is no turn at all.
        auto recording = renderer.render(script(layout, {{"nobody", "누구", std::nullopt}}), folder.path());
        EXPECT_EQ(recording.file, "call.m4a");
        // 8820 / 22050 is 0.4 s: the lead-in is written even when there is nothing to say.
        EXPECT_DOUBLE_EQ(recording.seconds, 8820 / rate);
        EXPECT_TRUE(voice.texts.empty());
        auto truth = truthOf(folder / "call.json");
        EXPECT_EQ(truth, (RecordingTruth{"call", 0.4, {}}));
        auto audio = AudioKit::read(folder / "call.m4a");
        EXPECT_EQ(audio->format().channels, layout == AudioScript::Layout::mono ? 1u : 2u);
        EXPECT_EQ(audio->format().sampleRate, rate);
        // AAC codes sound in frames of 1024 samples, so the decoded length need not be exactly
        // 8820. Two frames of difference are accepted.
        EXPECT_NEAR(static_cast<double>(audio->frameLength()), 8820, 2048);
    }
}

TEST(RecordingRenderer, TurnsFollowTheLeadInAndThePauses) {
    quarntest::TempDir folder;
    ToneVoice voice;
    const size_t n = voice.length;
    auto renderer = voice.renderer();
    // The number in a turn is the pause after it, not before it: the 0.0 of "둘" makes "셋" follow
    // at once, and the 0.7 of the last turn lengthens the recording.
    auto made = script(AudioScript::Layout::stereo, {{"staff", "하나", std::nullopt},
                                                     {"nobody", "건너뜀", std::nullopt},
                                                     {"caller", "둘", 0.0},
                                                     {"notice", "셋", -1.0},
                                                     {"caller", "넷", 0.7}});
    auto recording = renderer.render(made, folder.path());
    auto truth = truthOf(folder / "call.json");
    ASSERT_EQ(truth.turns.size(), 4u);
    // With n = 2205 the four starts come to 0.4, 1.0, 1.1 and 1.2 s.
    const double start1 = 8820 / rate;
    // No pause: the default 0.5 s; a skipped speaker leaves no gap; 0 and a negative pause add nothing.
    const double start2 = (8820 + n + 11025) / rate;
    const double start3 = (8820 + 2 * n + 11025) / rate;
    const double start4 = (8820 + 3 * n + 11025) / rate;
    // 15434 and not 15435: in double, 0.7 * 22050 falls just below 15435 and is cut to a whole
    // sample. The pause after the last turn counts towards the total, 44099 samples or just under
    // 2 s.
    const double end = (8820 + 4 * n + 11025 + 15434) / rate;
    EXPECT_EQ(truth.turns[0], (RecordingTruth::Turn{"staff", 1, start1, start1 + n / rate, "하나"}));
    EXPECT_EQ(truth.turns[1], (RecordingTruth::Turn{"caller", 0, start2, start2 + n / rate, "둘"}));
    // A center speaker is reported on channel 0, the same as a left one.
    EXPECT_EQ(truth.turns[2], (RecordingTruth::Turn{"notice", 0, start3, start3 + n / rate, "셋"}));
    EXPECT_EQ(truth.turns[3], (RecordingTruth::Turn{"caller", 0, start4, start4 + n / rate, "넷"}));
    EXPECT_DOUBLE_EQ(truth.seconds, end);
    EXPECT_DOUBLE_EQ(recording.seconds, end);
    // The skipped turn's text never reaches the voice, so the recorded calls line up with the
    // turns of the truth.
    EXPECT_EQ(voice.texts, (std::vector<std::string>{"하나", "둘", "셋", "넷"}));

    // Each voice is its kind's preset in Korean.
    ASSERT_EQ(voice.voices.size(), 4u);
    // Indexes count spoken turns: 0 is the staff and 2 the notice.
    EXPECT_EQ(voice.voices[0], (vel::SpeakerVoice{"ko-KR", 1.0F, 0.5F, quarn::VoiceKind::staff}));
    EXPECT_EQ(voice.voices[2], (vel::SpeakerVoice{"ko-KR", 0.74F, 0.48F, quarn::VoiceKind::man}));
}

// A center speaker in a stereo script goes to the left channel alone, not to both.
TEST(RecordingRenderer, StereoSpeakersAreHeardOnTheirSideOnly) {
    quarntest::TempDir folder;
    ToneVoice voice;
    // One second per turn leaves 0.6 s to measure after 0.2 s is taken off both ends. With the
    // default 0.1 s the range would be empty.
    voice.length = 22050;
    auto renderer = voice.renderer();
    renderer.render(script(AudioScript::Layout::stereo,
                           {{"staff", "오른쪽", std::nullopt}, {"notice", "가운데", std::nullopt}}),
                    folder.path());
    auto truth = truthOf(folder / "call.json");
    ASSERT_EQ(truth.turns.size(), 2u);
    auto audio = AudioKit::read(folder / "call.m4a");
    ASSERT_EQ(audio->format().channels, 2u);
    auto left = AudioKit::samples(*audio, 0);
    auto right = AudioKit::samples(*audio, 1);
    // Inside each turn, away from its edges.
    const auto& staff = truth.turns[0];
    const auto& notice = truth.turns[1];
    // The tone's RMS is about 0.35, so 0.2 leaves room for lossy coding. The 0.01 for the other
    // channel allows for a little coding noise.
    EXPECT_GT(rms(right, staff.start + 0.2, staff.end - 0.2), 0.2);
    EXPECT_LT(rms(left, staff.start + 0.2, staff.end - 0.2), 0.01);
    EXPECT_GT(rms(left, notice.start + 0.2, notice.end - 0.2), 0.2);
    EXPECT_LT(rms(right, notice.start + 0.2, notice.end - 0.2), 0.01);
}

// The staff speaker is on the right and would get channel 1 in stereo; in a mono script the side
// has no effect.
TEST(RecordingRenderer, AMonoScriptPutsEveryTurnOnTheOneChannel) {
    quarntest::TempDir folder;
    ToneVoice voice;
    auto renderer = voice.renderer();
    renderer.render(
        script(AudioScript::Layout::mono, {{"staff", "하나", std::nullopt}, {"caller", "둘", 0.0}}),
        folder.path());
    auto truth = truthOf(folder / "call.json");
    ASSERT_EQ(truth.turns.size(), 2u);
    EXPECT_EQ(truth.turns[0].channel, 0);
    EXPECT_EQ(truth.turns[1].channel, 0);
    EXPECT_EQ(AudioKit::read(folder / "call.m4a")->format().channels, 1u);
}

TEST(RecordingRenderer, VoicesAreResampledAndIdsMadeSafeForFileNames) {
    quarntest::TempDir folder;
    ToneVoice voice;
    // 2400 samples at 24,000 Hz are 0.1 s. Written without resampling they would last 2400 /
    // 22050, about 0.109 s, far outside the two samples allowed below.
    voice.length = 2400;
    voice.voiceRate = 24000;
    auto renderer = voice.renderer();
    auto recording = renderer.render(
        script(AudioScript::Layout::stereo, {{"caller", "하나", std::nullopt}}, "a/b:c"), folder.path());
    // The slash and the colon both become "-" in the file names, while the truth keeps the id
    // unchanged.
    EXPECT_EQ(recording.file, "a-b-c.m4a");
    EXPECT_TRUE(fs::exists(folder / "a-b-c.m4a"));
    auto truth = truthOf(folder / "a-b-c.json");
    EXPECT_EQ(truth.script, "a/b:c");
    ASSERT_EQ(truth.turns.size(), 1u);
    EXPECT_NEAR(truth.turns[0].end - truth.turns[0].start, 0.1, 2 / rate);
    // The truth is written with its slashes as they are.
    EXPECT_NE(quarntest::readFile(folder / "a-b-c.json").find("\"a/b:c\""), std::string::npos);
}

// The first turn succeeds and the second throws, so the folder must stay empty even though part of
// the script was already spoken. The voice's own error has to come out of render().
TEST(RecordingRenderer, AVoiceThatFailsLeavesNothingOfTheScript) {
    quarntest::TempDir folder;
    int spoken = 0;
    AudioScriptRenderer renderer([&](const std::string&, const vel::SpeakerVoice&) -> quarn::SharedPcmBuffer {
        if (++spoken == 2)
            throw quarn::QuarnError("목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요");
        return AudioKit::makeBuffer({AudioKit::Samples(100, 0.1F)}, rate);
    });
    EXPECT_THROW(renderer.render(script(AudioScript::Layout::stereo,
                                        {{"staff", "하나", std::nullopt}, {"caller", "둘", std::nullopt}}),
                                 folder.path()),
                 quarn::QuarnError);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

} // namespace
