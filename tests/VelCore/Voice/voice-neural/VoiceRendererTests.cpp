/*
 * Checks how VoiceRenderer joins lines into one run of samples and how a voice's own speech
 * becomes the reference for its later lines. Each test scripts the fake worker through speakWith,
 * renders or streams, then reads the recorded requests to see which reference each line was spoken
 * from. Line lengths are chosen through the number of characters, because the two-second threshold
 * decides when a chain starts. Chain files live in the worker's scratch folder and must be gone
 * once rendering ends, whether it succeeds or fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "NeuralVoiceFixture.h"
#include "VelCore/Voice/VoiceRenderer.h"

namespace {

using namespace neuraltest;
using quarn::VoiceKind;
using vel::SpeakerVoice;
using vel::VoiceModel;
using vel::VoiceRenderer;

// Characters of 0.1 s each with the fake's "secondsPerCharacter" of 0.1.
std::string seconds(double length, const std::string& word = "가") {
    std::string text;
    // Adding 0.5 before the cut to int rounds to the nearest count, so 1.5 s gives 15 repeats even
    // if the product falls a hair short. The length holds for a word of one character.
    for (int at = 0; at < int(length * 10 + 0.5); ++at)
        text += word;
    return text;
}

class VoiceRendererTest : public NeuralVoiceTest {
  protected:
    void SetUp() override {
        NeuralVoiceTest::SetUp();
        environment.memoryGB("32");
    }
    void speakWith(nlohmann::json script) {
        // Called with {}, the script is a null json value, and this assignment turns it into an
        // object. A test's own "secondsPerCharacter" is kept.
        script["record"] = true;
        if (!script.contains("secondsPerCharacter")) script["secondsPerCharacter"] = 0.1;
        installFake(script, {VoiceModel::qtts});
    }
    bool anyChainFile() const {
        auto names = scratchFiles();
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& name) { return name.starts_with("chain-"); });
    }

    SpeakerVoice ai = SpeakerVoice::of(VoiceKind::ai, "ko-KR");
    VoiceRenderer renderer;
};

// With nothing to say the worker is not even started.
TEST_F(VoiceRendererTest, NoLinesRenderNothing) {
    speakWith({});
    EXPECT_TRUE(renderer.renderLines({}, 22050).empty());
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(launches().empty());
}

TEST_F(VoiceRendererTest, LinesAreResampledAndFollowedByTheirPauses) {
    speakWith({});
    auto samples = renderer.renderLines({{seconds(0.5), ai, 0.4}, {seconds(0.5), ai, 0.4}}, 22050);
    // 0.5 s of speech at 22,050 Hz, then 8,820 zeros, twice.
    ASSERT_NEAR(double(samples.size()), 2 * (11025 + 8820), 4);
    size_t half = samples.size() / 2;
    // Checks the end of each line in turn. The sample 200 places before the pause must not be
    // zero, which shows that speech runs right up to the silence and was not cut short.
    for (size_t end : {half, samples.size()}) {
        EXPECT_TRUE(std::all_of(samples.begin() + ptrdiff_t(end - 8820), samples.begin() + ptrdiff_t(end),
                                [](float sample) { return sample == 0; }));
        EXPECT_NE(samples[end - 8820 - 200], 0);
    }
}

// A pause of -1 s counts as none and takes nothing off the speech: 0.5 s at 24,000 Hz stays at
// 12,000 samples.
TEST_F(VoiceRendererTest, ANegativePauseAddsNothing) {
    speakWith({});
    auto samples = renderer.renderLines({{seconds(0.5), ai, -1}}, 24000);
    EXPECT_EQ(samples.size(), 12000u);
}

// The first line lasts 1.5 s and is too short to serve. The second lasts 2 s, is still spoken from
// the catalog, and then becomes the reference, with its text, for the third.
TEST_F(VoiceRendererTest, AVoicesFirstLineOfTwoSecondsBecomesItsReference) {
    speakWith({});
    auto first = seconds(1.5);
    auto second = seconds(2, "나");
    renderer.renderLines({{first, ai, 0}, {second, ai, 0}, {"다음", ai, 0}}, 24000);
    auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    auto catalogReference = (catalog / "voices" / "ai.wav").string();
    EXPECT_EQ(sent[0]["ref"], catalogReference);
    EXPECT_EQ(sent[1]["ref"], catalogReference);
    auto chained = fs::path(sent[2]["ref"].get<std::string>());
    EXPECT_TRUE(chained.filename().string().starts_with("chain-")) << chained;
    EXPECT_EQ(chained.parent_path(), vel::VoiceWorker::ioFolder());
    EXPECT_EQ(sent[2]["refText"], second);
    EXPECT_FALSE(anyChainFile());
}

// The two voices share kind and language and differ in pitch alone, yet each later line is spoken
// from the earlier line of its own pitch.
TEST_F(VoiceRendererTest, VoicesThatDifferInPitchChainApart) {
    speakWith({});
    auto higher = ai;
    higher.pitch = 1.5F;
    auto a = seconds(2, "아");
    auto b = seconds(2, "비");
    renderer.renderLines({{a, ai, 0}, {b, higher, 0}, {"다음", ai, 0}, {"다음", higher, 0}}, 24000);
    auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2]["refText"], a);
    EXPECT_EQ(sent[3]["refText"], b);
    EXPECT_NE(sent[2]["ref"], sent[3]["ref"]);
    EXPECT_FALSE(anyChainFile());
}

// The first line is long enough to start a chain, so there is something to clean up when the
// second one fails.
TEST_F(VoiceRendererTest, AFailedLineLeavesNoChainBehind) {
    speakWith({{"failWord", "실패"}});
    EXPECT_EQ(failureOf([&] {
                  renderer.renderLines({{seconds(2), ai, 0.2}, {"실패", ai, 0}}, 24000);
              }),
              "음성 도구: speech failed");
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_FALSE(anyChainFile());
}

TEST_F(VoiceRendererTest, StreamedPiecesArriveAt44100Hertz) {
    for (int rate : {24000, 44100}) {
        // The worker is stopped so that the next one starts with the new rate in its script.
        worker->stop();
        speakWith({{"rate", rate}});
        std::vector<size_t> pieces;
        renderer.stream(seconds(1), ai,
                        [&](const std::vector<float>& samples) { pieces.push_back(samples.size()); });
        ASSERT_EQ(pieces.size(), 2u);
        // Half a second per piece.
        for (size_t piece : pieces) {
            if (rate == 44100) {
                EXPECT_EQ(piece, 22050u);
            } else {
                // Resampling 12,000 samples from 24,000 to 44,100 Hz gives 22,050, give or take a
                // few at the edges. At 44,100 Hz no conversion is needed and the count is exact.
                EXPECT_NEAR(double(piece), 12000 * 44100.0 / 24000, 4);
            }
        }
    }
}

} // namespace
