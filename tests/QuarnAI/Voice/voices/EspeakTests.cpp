/*
 * Checks the espeak-ng voices from the mapping of codes, pitch and rate up to rendered sound. The
 * mapping tests are plain calculations, while the listing and rendering tests run the real engine
 * and need its Korean and English voices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Voice/EspeakVoiceBackend.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "QuarnAI/Voice/VoiceRenderer.h"
#include "QuarnAI/Voice/Voices.h"

using namespace quarn;

namespace {

TEST(EspeakVoiceBackend, LanguageCodes) {
    // Some bare languages gain a region, as "ko" does, while "eo" stays bare. A region is put in
    // capitals, but the "rp" after "x" is not, and "cmn" becomes "zh" even with other parts behind
    // it.
    const std::pair<const char*, const char*> cases[] = {
        {"ko", "ko-KR"},
        {"en-us", "en-US"},
        {"en-gb-x-rp", "en-GB-x-rp"},
        {"cmn", "zh-CN"},
        {"cmn-latn-pinyin", "zh-latn-pinyin"},
        {"vi", "vi-VN"},
        {"eo", "eo"},
        {"pt-br", "pt-BR"},
    };
    for (const auto& [espeak, expected] : cases)
        EXPECT_EQ(EspeakVoiceBackend::languageCode(espeak), expected) << espeak;
}

TEST(EspeakVoiceBackend, PitchAndRateMapping) {
    // The values follow 50 times the pitch, held within 0 to 100: 1.3 gives 65, while 5.0 would
    // give 250 and stops at 100.
    EXPECT_EQ(EspeakVoiceBackend::pitchValue(1.0F), 50);
    EXPECT_EQ(EspeakVoiceBackend::pitchValue(1.3F), 65);
    EXPECT_EQ(EspeakVoiceBackend::pitchValue(0.74F), 37);
    EXPECT_EQ(EspeakVoiceBackend::pitchValue(5.0F), 100);
    EXPECT_EQ(EspeakVoiceBackend::pitchValue(-1.0F), 0);
    // The values fit two straight lines that meet at 175. Below 0.5 the slope is 190, so 0.43
    // gives 80 + 81.7, rounded to 162; above it the slope is 550, so 0.52 gives 175 + 11 = 186.
    EXPECT_EQ(EspeakVoiceBackend::rateValue(0.5F), 175);
    EXPECT_EQ(EspeakVoiceBackend::rateValue(0.0F), 80);
    EXPECT_EQ(EspeakVoiceBackend::rateValue(1.0F), 450);
    EXPECT_EQ(EspeakVoiceBackend::rateValue(0.52F), 186);
    EXPECT_EQ(EspeakVoiceBackend::rateValue(0.43F), 162);
}

TEST(EspeakVoiceBackend, ListsKoreanAndEnglish) {
    auto voices = SystemVoiceBackend::system()->voices();
    EXPECT_GT(voices.size(), 20U);
    auto korean = Voices::voice("ko-KR");
    ASSERT_TRUE(korean);
    EXPECT_EQ(Voices::label("ko-KR"), korean->name + " (기본)");
    // A language without a region is enough to find a voice.
    EXPECT_TRUE(Voices::hasVoice("en"));
}

TEST(EspeakVoiceBackend, RendersKoreanSpeech) {
    auto buffer = VoiceRenderer().render("안녕하세요", VoiceKind(VoiceKind::ai).voice());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->format().channels, 1U);
    EXPECT_EQ(buffer->format().commonFormat, AudioFormat::CommonFormat::float32);
    double seconds = buffer->frameLength() / buffer->format().sampleRate;
    EXPECT_GT(seconds, 0.3);
    auto samples = AudioKit::samples(*buffer, 0);
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    // A buffer of the right length could still be silent, so the peak has to clear a small
    // threshold while staying within full scale.
    EXPECT_GT(peak, 0.05F);
    EXPECT_LE(peak, 1.0F);
}

TEST(EspeakVoiceBackend, RendersTakeTurns) {
    // Three renders start together, and each must still deliver sound. The threads only count
    // successes in an atomic, and the check waits until all have joined.
    std::vector<std::thread> threads;
    std::atomic<int> rendered = 0;
    for (int index = 0; index < 3; ++index) {
        threads.emplace_back([&] {
            auto buffer =
                VoiceRenderer().render("hello there", SpeakerVoice{"en-US", 1, 0.5F}, CancelToken());
            if (buffer && buffer->frameLength() > 0) ++rendered;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(rendered.load(), 3);
}

TEST(EngineLabel, VoiceNamesEspeak) {
    EXPECT_EQ(EngineLabel::voice().detail, "espeak-ng");
}

} // namespace
