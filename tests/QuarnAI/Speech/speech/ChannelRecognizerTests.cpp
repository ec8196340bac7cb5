/*
 * Drives ChannelRecognizer and SpeechAssets against a scripted backend. Fed audio is converted to
 * the backend's format, and the backend keeps the frame count of each buffer it receives for the
 * tests to read, while results come back into an UpdateLog from result tasks. The order of calls
 * is start, feed, then finish or cancel; audio fed outside that span is dropped. Tests that cancel
 * a started recognizer wait for the result tasks before the log goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "QuarnAI/Speech/ChannelRecognizer.h"
#include "QuarnAI/Speech/SpeechAssets.h"
#include "SpeechTestSupport.h"

namespace quarn {
namespace {

using speechtest::koreanBackend;
using speechtest::UpdateLog;

SharedPcmBuffer stereoChunk(uint32_t frames, double rate) {
    return AudioKit::makeBuffer({speechtest::wave(frames), speechtest::wave(frames, 0.1f)}, rate);
}

uint64_t totalFed(const std::vector<uint32_t>& buffers) {
    uint64_t total = 0;
    for (auto frames : buffers)
        total += frames;
    return total;
}

// Knows Korean but names no audio format.
class FormatlessBackend : public SpeechBackend {
  public:
    std::optional<std::string> supportedLocale(const std::string& locale) const override { return locale; }
    // Null means that nothing is left to install, so a start is not held up here and fails for
    // want of a format.
    std::shared_ptr<SpeechAssetRequest> assetRequest(const std::string&) override { return nullptr; }
    std::optional<AudioFormat> preferredFormat(const std::string&) const override { return std::nullopt; }
    std::unique_ptr<SpeechAnalysis> start(const std::string&, SpeechAnalysis::Reporting) override {
        // A logic_error is not caught by the QuarnError handler in the test, so reaching this
        // point would fail it.
        throw std::logic_error("never started");
    }
};

TEST(ChannelRecognizer, OutputCapacityScalesWithTheRatePlusHeadroom) {
    struct Case {
        double target, source;
        uint32_t frames;
        std::optional<uint32_t> capacity;
    };
    // The capacity is the frame count scaled by target ÷ source, rounded down, plus 256: 4096 ×
    // 16000 ÷ 48000 = 1365, and 1365 + 256 = 1621. A source rate of zero gives no capacity, nor
    // does a result too large for 32 bits, as with 1e9 ÷ 1 × 4096.
    for (const auto& c : {Case{16000, 48000, 4096, 1621}, Case{16000, 16000, 4096, 4352},
                          Case{16000, 44100, 4096, 1742}, Case{48000, 8000, 1000, 6256},
                          Case{16000, 0, 4096, std::nullopt}, Case{1e9, 1, 4096, std::nullopt}})
        EXPECT_EQ(ChannelRecognizer::outputCapacity(c.target, c.source, c.frames), c.capacity) << c.source;
}

TEST(ChannelRecognizer, DropsAudioBeforeTheStart) {
    auto backend = koreanBackend();
    UpdateLog log;
    ChannelRecognizer recognizer(0, std::ref(log), backend);
    auto chunk = AudioKit::makeBuffer({speechtest::wave(16000)}, 16000);
    recognizer.feed(chunk);
    EXPECT_EQ(backend->analysesStarted(), 0);
    recognizer.start(CancelToken());
    recognizer.feed(chunk);
    recognizer.finish(CancelToken());
    // One buffer list for one analysis, holding a single chunk: the audio fed before the start was
    // not queued for later.
    ASSERT_EQ(backend->fedBuffers().size(), 1u);
    EXPECT_EQ(backend->fedBuffers()[0], (std::vector<uint32_t>{16000}));
}

TEST(ChannelRecognizer, MakesANewConverterOnlyWhenTheFormatChanges) {
    auto backend = koreanBackend();
    UpdateLog log;
    ChannelRecognizer recognizer(0, std::ref(log), backend);
    recognizer.start(CancelToken());
    // The three chunks share rate and channel count, so one converter serves them all. The mono
    // chunks at 44,100 Hz below need a second.
    for (int i = 0; i < 3; ++i)
        recognizer.feed(stereoChunk(4800, 48000));
    EXPECT_EQ(recognizer.convertersMade(), 1);
    for (int i = 0; i < 3; ++i)
        recognizer.feed(AudioKit::makeBuffer({speechtest::wave(4410)}, 44100));
    EXPECT_EQ(recognizer.convertersMade(), 2);
    recognizer.finish(CancelToken());
    // The resampler keeps its state: about a third of 14,400 and of 13,230 frames comes out, never more.
    uint64_t fed = totalFed(backend->fedBuffers()[0]);
    // 14,400 ÷ 3 and 13,230 × 16,000 ÷ 44,100 are both 4,800, hence the upper bound of 9,600. The
    // lower bound leaves room for frames still held inside the resamplers.
    EXPECT_GT(fed, 8000u);
    EXPECT_LE(fed, 4800u + 4800u);
}

TEST(ChannelRecognizer, TheRecognizersOwnFormatStillPassesAConverter) {
    auto backend = koreanBackend();
    UpdateLog log;
    ChannelRecognizer recognizer(0, std::ref(log), backend);
    recognizer.start(CancelToken());
    recognizer.feed(AudioKit::makeBuffer({speechtest::wave(4096)}, 16000));
    recognizer.feed(AudioKit::makeBuffer({speechtest::wave(4096)}, 16000));
    recognizer.finish(CancelToken());
    // Equal rates do not bypass the converter, yet the buffers come through with their 4,096
    // frames unchanged.
    EXPECT_EQ(recognizer.convertersMade(), 1);
    EXPECT_EQ(backend->fedBuffers()[0], (std::vector<uint32_t>{4096, 4096}));
}

TEST(ChannelRecognizer, FinishDeliversEveryUpdateBeforeReturning) {
    auto backend = koreanBackend();
    UpdateLog log;
    // The channel number is a label carried into the updates. It does not choose the script: this
    // first analysis plays the first session although the channel is 3.
    ChannelRecognizer recognizer(3, std::ref(log), backend);
    recognizer.start(CancelToken());
    // 0.7 s: the first entry is done, the second only begun; finishing settles it.
    recognizer.feed(AudioKit::makeBuffer({speechtest::wave(11200)}, 16000));
    recognizer.finish(CancelToken());
    auto updates = log.updates();
    // The first entry gives its partial text and then its final one. The second has no partials,
    // so it appears just once, as a final result with its full scripted end of 1.2 s although only
    // 0.7 s were fed.
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0], (TranscriptUpdate{3, "여보", 0.0, 0.5, false}));
    EXPECT_EQ(updates[1], (TranscriptUpdate{3, " 여보세요 ", 0.0, 0.5, true}));
    EXPECT_EQ(updates[2], (TranscriptUpdate{3, "네 말씀하세요", 0.6, 1.2, true}));
}

TEST(ChannelRecognizer, CancelReturnsWithoutTheRemainingResults) {
    auto backend = koreanBackend();
    UpdateLog log;
    ChannelRecognizer recognizer(0, std::ref(log), backend);
    recognizer.start(CancelToken());
    recognizer.feed(AudioKit::makeBuffer({speechtest::wave(11200)}, 16000));
    recognizer.cancel();
    // Updates for the first entry may or may not have arrived by now, so only the entry that
    // finishing would have settled is ruled out.
    for (const auto& update : log.updates())
        EXPECT_NE(update.text, "네 말씀하세요");
    // Feeding after the end is harmless.
    recognizer.feed(AudioKit::makeBuffer({speechtest::wave(1600)}, 16000));
    // A second cancel must be accepted as well.
    recognizer.cancel();
    speechtest::waitForResultTasks();
}

TEST(ChannelRecognizer, FinishAndCancelOfAnUnstartedRecognizerDoNothing) {
    UpdateLog log;
    ChannelRecognizer recognizer(0, std::ref(log), koreanBackend());
    recognizer.finish(CancelToken());
    recognizer.cancel();
    EXPECT_TRUE(log.updates().empty());
}

TEST(ChannelRecognizer, StartFailuresCarryTheirMessagesAndChangeNothing) {
    UpdateLog log;
    struct Case {
        std::shared_ptr<SpeechBackend> backend;
        std::string message;
    };
    // Start can fail because Korean is missing, because no audio format is named or because the
    // installation fails. In the last case the backend's own message is passed on unchanged.
    for (const auto& c :
         {Case{SpeechBackend::system(), "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다"},
          Case{koreanBackend({{"locales", {"en-US"}}}), "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다"},
          Case{std::make_shared<FormatlessBackend>(), "음성 인식 형식을 정하지 못했다"},
          Case{koreanBackend({{"install", {{"fail", "다운로드 실패"}}}}), "다운로드 실패"}}) {
        ChannelRecognizer recognizer(0, std::ref(log), c.backend);
        try {
            recognizer.start(CancelToken());
            ADD_FAILURE() << "started";
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, c.message);
            EXPECT_FALSE(error.isRefusal);
        }
        // After a failed start the recognizer behaves like one never started: the audio is dropped
        // before a converter is made, and finish returns with nothing to wait for.
        recognizer.feed(AudioKit::makeBuffer({speechtest::wave(1600)}, 16000));
        recognizer.finish(CancelToken());
        EXPECT_EQ(recognizer.convertersMade(), 0);
    }
}

TEST(ChannelRecognizer, StartInstallsMissingAssetsFirst) {
    auto backend = koreanBackend({{"install", {{"steps", 3}}}});
    // A request that is not null means assets are missing. After the start it has to be null,
    // which shows that the installation was completed along the way.
    ASSERT_NE(backend->assetRequest("ko-KR"), nullptr);
    UpdateLog log;
    ChannelRecognizer recognizer(0, std::ref(log), backend);
    recognizer.start(CancelToken());
    EXPECT_EQ(backend->assetRequest("ko-KR"), nullptr);
    recognizer.cancel();
    speechtest::waitForResultTasks();
}

TEST(SpeechAssets, WithoutKoreanNothingIsSupported) {
    EXPECT_EQ(SpeechAssets::locale(), "ko-KR");
    // Called without a backend, SpeechAssets finds no Korean: the lookup comes back empty, whereas
    // install throws.
    EXPECT_FALSE(SpeechAssets::supportedLocale());
    try {
        SpeechAssets::install(nullptr);
        FAIL() << "installed";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다");
    }
}

TEST(SpeechAssets, InstalledAssetsReportOnceWithOne) {
    auto backend = koreanBackend();
    EXPECT_EQ(SpeechAssets::supportedLocale(backend), "ko-KR");
    std::vector<double> reports;
    SpeechAssets::install([&](double fraction) { reports.push_back(fraction); }, backend, CancelToken());
    // Even with nothing to install 1.0 is reported, so a caller showing progress still gets to the
    // end.
    EXPECT_EQ(reports, (std::vector<double>{1.0}));
}

TEST(SpeechAssets, ADownloadReportsAtOnceAndEndsWithOne) {
    auto backend = koreanBackend({{"install", {{"steps", 4}}}});
    std::mutex lock;
    std::vector<double> reports;
    SpeechAssets::install(
        [&](double fraction) {
            // Reports may come from another thread, hence the lock. The checks below read the list
            // without it, which relies on no report arriving once install has returned.
            std::lock_guard guard(lock);
            reports.push_back(fraction);
        },
        backend, CancelToken(), 0.001);
    // At least one report during the download and the closing 1.0.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_LE(reports.front(), 1.0);
    EXPECT_EQ(backend->assetRequest("ko-KR"), nullptr);
}

TEST(SpeechAssets, AFailedDownloadMakesNoLastReport) {
    auto backend = koreanBackend({{"install", {{"steps", 4}, {"fail", "저장 공간이 부족하다"}}}});
    std::mutex lock;
    std::vector<double> reports;
    EXPECT_THROW(SpeechAssets::install(
                     [&](double fraction) {
                         std::lock_guard guard(lock);
                         reports.push_back(fraction);
                     },
                     backend, CancelToken(), 0.001),
                 QuarnError);
    // 1.0 stands for success alone, so a failed download may leave lower fractions behind, or no
    // reports at all.
    for (double fraction : reports)
        EXPECT_LT(fraction, 1.0);
}

} // namespace
} // namespace quarn
