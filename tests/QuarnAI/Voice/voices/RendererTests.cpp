/*
 * Exercises speech rendering without a real synthesizer: FakeVoiceBackend hands out scripted
 * buffers, errors or silence and records the calls it gets. VoiceRenderer picks a backend voice
 * for the language and returns the speech as mono float audio, or throws when there is no voice,
 * no audio or an error. The later tests drive PCMCollector and ResumeOnce directly: the collector
 * stores buffers and resumes the waiter at the end marker, and a ResumeOnce can be spent a single
 * time, by a resume or by its time-out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Voice/PCMCollector.h"
#include "QuarnAI/Voice/ResumeOnce.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "QuarnAI/Voice/VoiceRenderer.h"
#include "QuarnSupport/QuarnError.h"
#include "common/Eventually.h"
#include "common/FakeVoiceBackend.h"

using namespace quarn;
using quarntest::FakeVoiceBackend;

namespace {

const std::vector<SystemVoice> koreanVoices{SystemVoice{"ko-KR", "fake/ko", "Yuna", 1},
                                            SystemVoice{"en-US", "fake/en", "Ava", 1}};

// Gives up after a fraction of a second, so a hanging synthesizer does not hold the test.
constexpr VoiceRenderer::Watchdog shortWatchdog{0.3, 0};

// Returns the message of the QuarnError that `body` throws. Other exception types pass through and
// fail the test.
std::string thrownMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(VoiceRenderer, JoinsTheBuffersIntoOneMonoFloatBuffer) {
    auto backend = std::make_shared<FakeVoiceBackend>(koreanVoices);
    VoiceRenderer renderer(backend);
    auto buffer = renderer.render("안녕하세요", VoiceKind(VoiceKind::child).voice());
    ASSERT_TRUE(buffer);
    // The fake delivers 100 and then 50 frames. Its samples climb by 0.001 and start again at 0
    // with each buffer, so the checks at 99, 100 and 149 catch a gap, an overlap or a wrong order
    // at the seam.
    EXPECT_EQ(buffer->frameLength(), 150U);
    EXPECT_EQ(buffer->format(), AudioKit::format(22050, 1));
    auto samples = AudioKit::samples(*buffer, 0);
    EXPECT_FLOAT_EQ(samples[99], 0.099F);
    EXPECT_FLOAT_EQ(samples[100], 0.0F);
    EXPECT_FLOAT_EQ(samples[149], 0.049F);

    auto calls = backend->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].text, "안녕하세요");
    EXPECT_EQ(calls[0].identifier, "fake/ko");
    EXPECT_FLOAT_EQ(calls[0].pitch, 1.3F);
    EXPECT_FLOAT_EQ(calls[0].rate, 0.52F);
}

TEST(VoiceRenderer, ConvertsOtherFormatsToMono) {
    FakeVoiceBackend::Render render;
    render.stereoInt16 = true;
    render.bufferFrames = {10, 20};
    auto backend = std::make_shared<FakeVoiceBackend>(koreanVoices, render);
    auto buffer = VoiceRenderer(backend).render("hi", SpeakerVoice{"en-US", 1, 0.5F});
    EXPECT_EQ(buffer->frameLength(), 30U);
    EXPECT_EQ(buffer->format(), AudioKit::format(22050, 1));
    // Int16 samples scale by 1/32768, so a sample of value 5 becomes about 0.00015.
    EXPECT_FLOAT_EQ(AudioKit::samples(*buffer, 0)[5], 5.0F / 32768.0F);
}

TEST(VoiceRenderer, Failures) {
    auto noVoices = std::make_shared<FakeVoiceBackend>();
    EXPECT_EQ(
        thrownMessage([&] { VoiceRenderer(noVoices).render("안녕", VoiceKind(VoiceKind::ai).voice()); }),
        "ko-KR 목소리가 이 컴퓨터에 없다");
    // The voice is looked up before synthesis, so without one the backend is not asked to speak.
    EXPECT_TRUE(noVoices->calls().empty());

    FakeVoiceBackend::Render silent;
    silent.bufferFrames = {};
    auto noAudio = std::make_shared<FakeVoiceBackend>(koreanVoices, silent);
    EXPECT_EQ(thrownMessage([&] { VoiceRenderer(noAudio).render("안녕", VoiceKind(VoiceKind::ai).voice()); }),
              "음성을 만들지 못했다(ko-KR)");

    FakeVoiceBackend::Render hanging;
    hanging.hang = true;
    auto hangs = std::make_shared<FakeVoiceBackend>(koreanVoices, hanging);
    EXPECT_EQ(thrownMessage([&] {
                  VoiceRenderer(hangs, shortWatchdog).render("안녕", VoiceKind(VoiceKind::man).voice());
              }),
              "음성을 만들지 못했다(ko-KR)");

    FakeVoiceBackend::Render failing;
    failing.error = std::make_exception_ptr(QuarnError("합성기 고장"));
    // With no end marker the error itself has to end the wait, and its own message must reach the
    // caller in place of the general one.
    failing.endMarker = false;
    auto fails = std::make_shared<FakeVoiceBackend>(koreanVoices, failing);
    EXPECT_EQ(thrownMessage([&] { VoiceRenderer(fails).render("안녕", VoiceKind(VoiceKind::man).voice()); }),
              "합성기 고장");
}

TEST(VoiceRenderer, CancellingTheCallerStopsTheSynthesis) {
    FakeVoiceBackend::Render hanging;
    hanging.hang = true;
    auto backend = std::make_shared<FakeVoiceBackend>(koreanVoices, hanging);
    CancelToken token;
    // Cancelled once the synthesis is under way.
    std::thread canceller([&] {
        quarntest::eventually([&] { return !backend->calls().empty(); });
        token.cancel();
    });
    EXPECT_THROW(VoiceRenderer(backend).render("안녕", VoiceKind(VoiceKind::ai).voice(), token),
                 CancellationError);
    // The thread refers to `token` and `backend`, so it must end before they go out of scope.
    canceller.join();
}

TEST(VoiceRenderer, RenderPieces) {
    auto backend = std::make_shared<FakeVoiceBackend>(koreanVoices);
    VoiceRenderer renderer(backend);
    EXPECT_TRUE(renderer.renderPieces({}, 22050).empty());
    EXPECT_TRUE(backend->calls().empty());

    auto one = renderer.renderPieces({RenderPiece{"하나", VoiceKind(VoiceKind::staff).voice(), 0.3}}, 22050);
    // The pause follows the speech as zero samples: 0.3 s at 22050 Hz is 6615 frames after the 150
    // spoken ones.
    ASSERT_EQ(one.size(), 150U + 6615U);
    for (size_t index = 150; index < one.size(); ++index)
        ASSERT_EQ(one[index], 0.0F) << index;
    EXPECT_FLOAT_EQ(one[149], 0.049F);

    // Two pieces at half the rate: each 150 frames become about 75, each followed by its pause.
    auto two = renderer.renderPieces({RenderPiece{"하나", VoiceKind(VoiceKind::staff).voice(), 0.1},
                                      RenderPiece{"둘", SpeakerVoice{"en-US", 1, 0.5F}, 0}},
                                     11025);
    // A pause of 0.1 s at 11025 Hz is 1102.5 frames, counted here as 1102. The tolerance of 4
    // leaves room for rounding in the rate conversion.
    EXPECT_NEAR(double(two.size()), 75 + 1102 + 75, 4);
    // One call came from the single piece above and two from this pair, so index 2 is the English
    // piece.
    EXPECT_EQ(backend->calls().size(), 3U);
    EXPECT_EQ(backend->calls()[2].identifier, "fake/en");

    EXPECT_THROW(renderer.renderPieces({RenderPiece{"하나", SpeakerVoice{"ko-KR", 1, 0.5F}, -1}}, 22050),
                 QuarnError);
}

TEST(PCMCollector, EndMarkerResumesOnce) {
    PCMCollector collector;
    ResumeOnce resumeOnce;
    EXPECT_FALSE(collector.joined());
    collector.receive(AudioKit::makeBuffer({std::vector<float>(100, 0.5F)}, 16000), resumeOnce);
    collector.receive(nullptr, resumeOnce);
    EXPECT_FALSE(collector.isDone());
    EXPECT_FALSE(resumeOnce.isSpent());
    // A buffer with no frames written is the end marker. It sets the done state and spends the one
    // resume, so the explicit resume() below returns false.
    collector.receive(std::make_shared<PcmBuffer>(AudioKit::format(16000, 1), 1), resumeOnce);
    EXPECT_TRUE(collector.isDone());
    EXPECT_TRUE(resumeOnce.isSpent());
    EXPECT_FALSE(resumeOnce.resume());
    // Late audio is kept but the wait is over.
    collector.receive(AudioKit::makeBuffer({std::vector<float>(20, 0.5F)}, 16000), resumeOnce);
    // 100 frames came before the marker and 20 after it; the null buffer and the marker add none.
    EXPECT_EQ(collector.joined()->frameLength(), 120U);
}

TEST(PCMCollector, EndMarkerAfterTheWatchdogResumesNothing) {
    PCMCollector collector;
    ResumeOnce resumeOnce;
    // Nobody resumes, so the wait times out, returns false and spends the resume itself. A marker
    // arriving later still marks the collector done but finds nothing left to resume.
    EXPECT_FALSE(resumeOnce.wait(std::chrono::milliseconds(10), CancelToken()));
    EXPECT_TRUE(resumeOnce.isSpent());
    collector.receive(std::make_shared<PcmBuffer>(AudioKit::format(16000, 1), 1), resumeOnce);
    EXPECT_TRUE(collector.isDone());
    EXPECT_FALSE(resumeOnce.resume());
}

TEST(ResumeOnce, ExactlyOneOfManyResumes) {
    ResumeOnce resumeOnce;
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    // The eight threads race for one resume. It may come before or after the wait begins, and the
    // wait must return true in both orders.
    for (int index = 0; index < 8; ++index)
        threads.emplace_back([&] { winners += resumeOnce.resume() ? 1 : 0; });
    EXPECT_TRUE(resumeOnce.wait(std::chrono::seconds(30), CancelToken()));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
}

} // namespace
