/*
 * Drives QwenChannelRecognizer against a scripted fake of the voice worker and checks which
 * transcript updates reach the log. A typical test installs the fake, starts a recognizer, feeds
 * it tones and silence, calls finish() and then reads the log. A reader working beside the test
 * thread sends clips to the worker, so tests that depend on timing hold the first recognition,
 * wait until the worker has it and then release it. The requests the fake recorded show what was
 * transcribed even where no update came of it.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <limits>
#include <string>
#include <vector>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "RecognizerTestSupport.h"
#include "VelCore/Voice/QwenChannelRecognizer.h"
#include "VelCore/Voice/voice-worker/VoiceWorkerFixture.h"

namespace {

using namespace voiceworkertest;
using namespace recognizertest;
using processtest::eventually;
using quarn::TranscriptUpdate;
using vel::QwenChannelRecognizer;
using vel::VoiceModel;

class QwenRecognizerTest : public VoiceWorkerTest {
  protected:
    void TearDown() override {
        // The readers talk to this test's worker: they end before it goes.
        for (auto* recognizer : made)
            EXPECT_TRUE(eventually([&] { return !recognizer->reading(); }));
        VoiceWorkerTest::TearDown();
    }

    // The reference stays good when later recognizers are added, because the vector moves the
    // owning pointers and not the recognizers.
    QwenChannelRecognizer& recognizer(bool live, int channel = 0) {
        owned.push_back(std::make_unique<QwenChannelRecognizer>(channel, live, log.handler(), *worker));
        made.push_back(owned.back().get());
        return *owned.back();
    }
    // Recognition requests the fake read, warm-up clips not counted.
    size_t recognitionRequests() const {
        size_t count = 0;
        for (const auto& request : requests()) {
            if (request.value("op", "") == "asr" &&
                !fs::path(request.value("audio", "")).filename().string().starts_with("warm-"))
                ++count;
        }
        return count;
    }

    // Declared before the recognizers, so it is destroyed after them: their handlers keep a
    // pointer to this log.
    UpdateLog log;
    std::vector<std::unique_ptr<QwenChannelRecognizer>> owned;
    std::vector<QwenChannelRecognizer*> made;
};

TEST_F(QwenRecognizerTest, NotLiveReportsTheFinalsOnly) {
    installFake({{"record", true}}, {VoiceModel::asr});
    auto& qwen = recognizer(false, 3);
    qwen.start();
    // The quiet second ends the first stretch and finish() ends the second. The second tone begins
    // at 3.2 + 1.0 = 4.2 s, so its final starts after 3.2 s even with some lead-in.
    feedAll(qwen, joined({tone(3.2), quiet(1.0), tone(0.5)}));
    qwen.finish();
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 2u);
    for (const auto& update : updates) {
        EXPECT_TRUE(update.isFinal);
        EXPECT_EQ(update.channel, 3);
        EXPECT_THAT(update.text, testing::StartsWith("들었다 "));
        EXPECT_THAT(update.text, testing::EndsWith(".wav"));
    }
    EXPECT_LT(updates[0].start, 0.1);
    EXPECT_GT(updates[1].start, 3.2);
    // The 3.2 s tone is long enough for partials at 1.5 s and 3 s; two requests show that a
    // recognizer that is not live does not even ask for them.
    EXPECT_EQ(recognitionRequests(), 2u);
    EXPECT_EQ(scratchFiles(), 0u);
}

TEST_F(QwenRecognizerTest, OfTwoQueuedPartialsOnlyTheNewerIsTranscribed) {
    installFake({{"record", true}, {"holdAsr", {1}}}, {VoiceModel::asr});
    auto& qwen = recognizer(true);
    // Fed before the start: partials at 1.5 s and 3 s wait for the reader, the newer replacing the older.
    feedAll(qwen, tone(3.2));
    qwen.start();
    ASSERT_TRUE(eventually([&] { return worker->openRequests() == 1; }));
    release();
    // The partial has to be in the log before finish() queues the final, or it would be dropped as
    // in the next test.
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    qwen.finish();
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_FALSE(updates[0].isFinal);
    // An end of 3 s or more tells the newer partial from the one made at 1.5 s.
    EXPECT_GE(updates[0].end, 3.0);
    EXPECT_TRUE(updates[1].isFinal);
    // One partial and one final; a third request would mean the replaced partial was sent too.
    EXPECT_EQ(recognitionRequests(), 2u);
}

TEST_F(QwenRecognizerTest, APartialAnsweredAfterAFinalWasQueuedIsDropped) {
    installFake({{"record", true}, {"holdAsr", {1}}}, {VoiceModel::asr});
    auto& qwen = recognizer(true);
    qwen.start();
    feedAll(qwen, tone(1.6));
    // The partial is with the worker while the pause ends the stretch.
    ASSERT_TRUE(eventually([&] { return worker->openRequests() == 1; }));
    feedAll(qwen, quiet(1.0));
    release();
    qwen.finish();
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].isFinal);
    // The partial did reach the worker, so it counts as a request although its answer was not
    // reported.
    EXPECT_EQ(recognitionRequests(), 2u);
}

TEST_F(QwenRecognizerTest, AnEmptyFinalIsReported) {
    installFake({{"asrText", ""}}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    feedAll(qwen, joined({tone(1.0), quiet(1.0)}));
    qwen.finish();
    // Start and end are taken from the log itself, so the comparison fixes the channel, the text,
    // the final flag and the number of updates, but not the times. With an empty log at() throws
    // and the test fails.
    EXPECT_EQ(log.updates(), (std::vector<TranscriptUpdate>{
                                 {0, "", log.updates().at(0).start, log.updates().at(0).end, true}}));
}

TEST_F(QwenRecognizerTest, SpeechStillOpenAtFinishIsReportedBeforeFinishReturns) {
    installFake({}, {VoiceModel::asr});
    auto& qwen = recognizer(true);
    qwen.start();
    feedAll(qwen, tone(1.0));
    qwen.finish();
    auto updates = log.updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(updates.back().isFinal);
    // No silence follows the tone, so the stretch ends where the samples end, at 1.0 s.
    EXPECT_NEAR(updates.back().end, 1.0, 0.05);
}

TEST_F(QwenRecognizerTest, FinishThrowsTheFirstFailedFinalAfterTheLaterOnes) {
    // The first two recognitions fail and the third succeeds, so one run shows both that the first
    // error is kept and that work goes on after it.
    installFake({{"failAsr", {1, 2}}}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    feedAll(qwen, joined({tone(0.5), quiet(1.0), tone(0.5), quiet(1.0), tone(0.5), quiet(1.0)}));
    EXPECT_EQ(failureOf([&] { qwen.finish(); }), "음성 도구: RuntimeError: asr 1 failed");
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 1u);
    // The tones begin at 0, 1.5 and 3.0 s; a start after 2.5 s can belong to the third alone.
    EXPECT_GT(updates[0].start, 2.5);
    EXPECT_EQ(scratchFiles(), 0u);
}

TEST_F(QwenRecognizerTest, CancelDuringATranscriptionReturnsAtOnceAndReportsNothingMore) {
    installFake({{"holdAsr", {1}}}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    feedAll(qwen, joined({tone(1.0), quiet(1.0)}));
    // Cancelling before the worker has the request would test an idle reader instead of a waiting
    // one.
    ASSERT_TRUE(eventually([&] { return worker->openRequests() == 1; }));
    // The worker still holds the answer: a cancel that waited for it would never return.
    qwen.cancel();
    EXPECT_TRUE(eventually([&] { return !qwen.reading(); }));
    // Speech fed after the cancel must not be reported either, and finish() must still return
    // without an error.
    feedAll(qwen, joined({tone(1.0), quiet(1.0)}));
    release();
    qwen.finish();
    EXPECT_TRUE(log.updates().empty());
    // Polled, because the test fixes no moment at which the cancelled clip is removed.
    EXPECT_TRUE(eventually([] { return scratchFiles() == 0; }));
}

TEST_F(QwenRecognizerTest, ASecondStartRunsNoSecondReader) {
    installFake({{"record", true}}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    qwen.start();
    EXPECT_EQ(qwen.readersStarted(), 1);
    feedAll(qwen, joined({tone(1.0), quiet(1.0)}));
    qwen.finish();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(recognitionRequests(), 1u);
}

TEST_F(QwenRecognizerTest, NonFiniteSamplesDoNotSilenceTheSpeechAfterThem) {
    installFake({}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    auto burst = quiet(0.3);
    // Two samples of every three become NaN or infinity. One such value carried into a running
    // level would spoil what is computed from it later, and the tone would go unheard.
    for (size_t i = 0; i < burst.size(); i += 3) {
        burst[i] = std::numeric_limits<float>::quiet_NaN();
        if (i + 1 < burst.size()) burst[i + 1] = std::numeric_limits<float>::infinity();
    }
    feedAll(qwen, joined({burst, quiet(0.5), tone(1.0), quiet(1.0)}));
    qwen.finish();
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].isFinal);
    // The tone begins at 0.3 + 0.5 = 0.8 s. A start after 0.5 s shows that the bad samples still
    // take up their time.
    EXPECT_GT(updates[0].start, 0.5);
}

TEST_F(QwenRecognizerTest, AFailedStartStartsNoReader) {
    auto& qwen = recognizer(true);
    // No fake is installed in this test, so start() has to throw. Feeding and finishing afterwards
    // must then do nothing rather than wait for a reader that does not exist.
    EXPECT_EQ(failureOf([&] { qwen.start(); }), "음성 도구가 설치되지 않았다");
    EXPECT_EQ(qwen.readersStarted(), 0);
    feedAll(qwen, joined({tone(1.0), quiet(1.0)}));
    qwen.finish();
    EXPECT_TRUE(log.updates().empty());
}

TEST_F(QwenRecognizerTest, ABufferInAnotherFormatContinuesTheTimeLine) {
    installFake({}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    feedAll(qwen, quiet(1.0));
    // The same second of speech at 44.1 kHz, in stereo.
    auto speech = tone(1.0, 44100);
    qwen.feed(quarn::AudioKit::makeBuffer({speech, speech}, 44100));
    feedAll(qwen, quiet(1.0, 16000), 16000);
    qwen.finish();
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 1u);
    // The speech lies from 1.0 to 2.0 s, and the reported stretch adds about 0.2 s before it and
    // 0.15 s after. Time counted in samples without regard to the rate would miss both figures.
    EXPECT_NEAR(updates[0].start, 0.8, 0.1);
    EXPECT_NEAR(updates[0].end, 2.15, 0.1);
}

} // namespace

namespace {

TEST_F(QwenRecognizerTest, BuffersOfImpossibleFormatsAreDropped) {
    installFake({}, {VoiceModel::asr});
    auto& qwen = recognizer(false);
    qwen.start();
    // Zero, negative and NaN rates give no usable duration. The last is positive but so small that
    // 480 frames would last 4.8e302 seconds, so a check for a rate above zero is not enough.
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e-300}) {
        quarn::AudioFormat format;
        format.sampleRate = rate;
        auto buffer = std::make_shared<quarn::PcmBuffer>(format, 480);
        // With 480 frames set, the buffer is not empty, which leaves the rate as the reason to
        // drop it.
        buffer->setFrameLength(480);
        qwen.feed(buffer);
    }
    qwen.feed(nullptr);
    feedAll(qwen, joined({tone(1.0), quiet(1.0)}));
    qwen.finish();
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 1u);
    // Nothing of the dropped buffers counts on the time line.
    EXPECT_LT(updates[0].start, 0.1);
}

} // namespace
