/*
 * Drives the Listening state through prepared playback, fast listening and the microphone, with
 * fake recognizers and a soundless audio device. Blocking calls run in a task while the test
 * thread runs the manual queue and moves its clock; without that, work waiting on the queue would
 * not go on. Tests then read the observable fields and ask the fakes what they were fed and
 * whether they were finished or cancelled. Where a test must act in the middle of a call, it
 * starts the task itself and drives the queue later.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ListeningTestSupport.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Voice/Listening.h"
#include "common/TempDir.h"

namespace vel {
namespace {

using listeningtest::drive;
using listeningtest::FakeRecognizers;

class ListeningTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("VEL_MUTE", "1", 1); }
    void TearDown() override {
        // Tasks may still post to the queue while they end, so they are awaited first and their
        // last jobs run afterwards, while the fixture's members still exist.
        listeningtest::waitForTasks();
        queue.runUntilIdle();
        ::unsetenv("VEL_MUTE");
    }

    // Without `microphone` a silent one; with `withInput` false, none at all.
    std::shared_ptr<Listening> make(quarn::SharedPcmBuffer microphone = nullptr, bool withInput = true,
                                    double speed = 200) {
        ListeningOptions options;
        // The captures are const inside this lambda, so the fallback to a silent buffer is made on
        // a local copy. With no microphone and withInput false, the device gets a null input.
        options.engine = [microphone, withInput, speed] {
            auto heard = microphone;
            if (!heard && withInput)
                heard = quarn::AudioKit::makeBuffer({std::vector<float>(4096, 0.0f)}, 16000);
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(heard, speed));
        };
        // The factory points back to fakes and reads its gate and failure settings when a
        // recognizer is made. A test can therefore set them after make(), but before prepare,
        // listen or startMic.
        options.recognizers = fakes.factory();
        return Listening::make(queue, options);
    }

    std::filesystem::path recording(const std::string& name, int channels, size_t frames, int rate = 16000) {
        std::vector<std::vector<float>> data;
        // Each channel is louder than the one before: 0.25, then 0.5. Full scale is reached at the
        // fourth.
        for (int c = 0; c < channels; ++c)
            data.push_back(listeningtest::square(frames, 0.25f * float(c + 1)));
        auto file = dir / name;
        listeningtest::writeWav(file, data, rate);
        return file;
    }

    template <typename Body> quarn::Task<void> start(Body body) {
        return quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken(), {}},
                                      std::function<void()>(body));
    }

    // Returns once the body has ended. get() then passes on what the body threw, which lets
    // callers wrap run() in EXPECT_THROW.
    void run(const std::function<void()>& body) {
        auto task = start(body);
        drive(queue, task);
        task.get(quarn::CancelToken());
    }

    // A template because each observed field has its own value type. The value is ignored and all
    // fields add to the same count.
    template <typename T>
    static int& counter(std::vector<quarn::Subscription>& subscriptions, const quarn::Observable<T>& field,
                        int& count) {
        subscriptions.push_back(field.subscribe([&count](const T&) { ++count; }));
        return count;
    }

    quarntest::TempDir dir;
    FakeRecognizers fakes;
    quarn::ManualMainQueue queue;
};

TEST_F(ListeningTest, PlayBeforePrepareIsRefused) {
    auto listening = make();
    try {
        // Called on the test thread with nobody driving the queue, so the refusal must come before
        // any wait on it.
        listening->play(quarn::CancelToken());
        FAIL() << "played";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "녹음 재생을 준비하지 않았다");
    }
    EXPECT_FALSE(listening->isActive().get());
}

TEST_F(ListeningTest, APlayedRecordingEndsIdleWithItsLengthAndLines) {
    auto listening = make();
    auto file = recording("call.wav", 2, 24000);
    run([&] { listening->prepare(file, 2, quarn::CancelToken()); });
    ASSERT_TRUE(listening->recognizer().get());
    EXPECT_FALSE(listening->isActive().get());
    // 24000 frames at 16000 a second are 1.5 seconds. Preparing sets the length and holds the
    // recording, but only playing makes the state active.
    EXPECT_EQ(listening->duration().get(), 1.5);

    run([&] { listening->play(quarn::CancelToken()); });
    EXPECT_FALSE(listening->recognizer().get());
    EXPECT_FALSE(listening->isActive().get());
    EXPECT_EQ(listening->position().get(), 1.5);
    // The time is taken on the queue's clock, which drive() moves, so the settling wait passes
    // without being spent in real time.
    EXPECT_GE(listening->seconds().get(), Listening::settlingSeconds);
    auto lines = listening->transcript().get().lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "채널 0");
    EXPECT_EQ(lines[1].text, "채널 1");
    for (const auto& made : fakes.made())
        EXPECT_EQ(made->frames(), 24000u);
    EXPECT_EQ(fakes.liveFlags(), (std::vector<bool>{true, true}));

    // Spent: a second play has nothing prepared.
    EXPECT_THROW(listening->play(quarn::CancelToken()), quarn::QuarnError);
    EXPECT_FALSE(listening->isActive().get());
}

TEST_F(ListeningTest, AFailedPrepareReleasesTheRecording) {
    auto listening = make();
    fakes.failingChannel = 1;
    auto file = recording("call.wav", 2, 16000);
    EXPECT_THROW(run([&] { listening->prepare(file, 2, quarn::CancelToken()); }), quarn::QuarnError);
    EXPECT_FALSE(listening->recognizer().get());
    EXPECT_EQ(listening->duration().get(), 1.0);
    ASSERT_EQ(fakes.made().size(), 2u);
    // Channel 0 had been set up before channel 1 failed, so it has to be cancelled. The duration
    // is kept, since the file itself was readable.
    EXPECT_TRUE(fakes.made()[0]->cancelled);

    // An unreadable file: its length reads 0, and the recording's own error goes on.
    EXPECT_THROW(run([&] { listening->prepare(dir / "none.wav", 1, quarn::CancelToken()); }),
                 quarn::QuarnError);
    EXPECT_EQ(listening->duration().get(), 0.0);
    EXPECT_FALSE(listening->recognizer().get());
}

TEST_F(ListeningTest, StopDuringPlaybackKeepsTheSpentRecording) {
    auto listening = make();
    auto file = recording("long.wav", 1, 16000 * 600);
    // 600 seconds at 200 times real speed last about 3 seconds, long enough for the stop to land
    // in the middle of playback.
    run([&] { listening->prepare(file, 1, quarn::CancelToken()); });
    auto held = listening->recognizer().get();
    auto playing = start([&] { listening->play(quarn::CancelToken()); });
    // Rendered frames are awaited as well as the active flag, so that stop() meets running audio.
    // The queue is not driven here, so play() has to get this far without it.
    while (!listening->isActive().get() || held->engine().player().renderedFrames() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    listening->stop();
    EXPECT_FALSE(listening->isActive().get());
    drive(queue, playing);
    // The token given to play() was never cancelled; the cancellation comes from stop(). The spent
    // recording stays in place and no time is recorded for it.
    EXPECT_THROW(playing.get(quarn::CancelToken()), quarn::CancellationError);
    EXPECT_EQ(listening->recognizer().get(), held);
    EXPECT_EQ(listening->seconds().get(), 0.0);
    EXPECT_TRUE(fakes.made()[0]->cancelled);
}

TEST_F(ListeningTest, FastListeningMovesThePositionOnlyAtTheEnd) {
    auto listening = make();
    // Holds the recognizers in finish(), so the state can be examined after the audio was fed and
    // before the call ends. It must be set before listen(), because each fake takes its gate when
    // it is made.
    fakes.finishGate = std::make_shared<listeningtest::Gate>();
    auto file = recording("fast.wav", 2, 32000);
    std::vector<double> positions;
    auto watching = listening->position().subscribe([&](const double& value) { positions.push_back(value); });
    auto listen = start([&] { listening->listen(file, 2, Pace::fast, quarn::CancelToken()); });
    fakes.finishGate->awaitWaiter();
    queue.runUntilIdle();
    EXPECT_TRUE(listening->isActive().get());
    EXPECT_EQ(listening->position().get(), 0.0);
    EXPECT_EQ(listening->duration().get(), 2.0);

    // A stop does not touch it: it runs on and ends as usual.
    listening->stop();
    EXPECT_FALSE(listening->isActive().get());
    // The gate has to open before drive(), which loops until the task is ready. It stays open, so
    // both channels pass.
    fakes.finishGate->open();
    drive(queue, listen);
    listen.get(quarn::CancelToken());
    // The position was announced just once, as the full 32000 / 16000 = 2 seconds.
    EXPECT_EQ(positions, (std::vector<double>{2.0}));
    EXPECT_FALSE(listening->isActive().get());
    EXPECT_GE(listening->seconds().get(), Listening::settlingSeconds);
    EXPECT_EQ(listening->transcript().get().lines.size(), 2u);
    EXPECT_FALSE(listening->recognizer().get());
    EXPECT_EQ(fakes.liveFlags(), (std::vector<bool>{false, false}));
}

TEST_F(ListeningTest, ResettingAClearStateNotifiesNobody) {
    auto listening = make();
    std::vector<quarn::Subscription> subscriptions;
    int count = 0;
    counter(subscriptions, listening->transcript(), count);
    counter(subscriptions, listening->position(), count);
    counter(subscriptions, listening->duration(), count);
    counter(subscriptions, listening->seconds(), count);
    counter(subscriptions, listening->level(), count);
    counter(subscriptions, listening->isActive(), count);
    counter(subscriptions, listening->recognizer(), count);
    counter(subscriptions, listening->mic(), count);
    listening->reset();
    // Changes may be announced through the queue, so it is emptied before the count is trusted to
    // be zero.
    queue.runUntilIdle();
    EXPECT_EQ(count, 0);

    // An update is applied, and announced, even when it changes nothing visible.
    int transcriptChanges = 0;
    auto watching = listening->transcript().subscribe([&](const auto&) { ++transcriptChanges; });
    auto file = recording("call.wav", 1, 8000);
    run([&] { listening->prepare(file, 1, quarn::CancelToken()); });
    queue.runUntilIdle();
    // Discards whatever preparing announced, so that the count below belongs to the single report.
    transcriptChanges = 0;
    fakes.made()[0]->report({0, "", 0, 0, true});
    queue.runUntilIdle();
    EXPECT_EQ(transcriptChanges, 1);
}

TEST_F(ListeningTest, TheMicrophoneClockAndLevelUntilStopMic) {
    // In real time, so the level is still loud when the test looks.
    auto loud = quarn::AudioKit::makeBuffer({listeningtest::square(16000 * 30, 1.0f)}, 16000);
    // Thirty seconds of input at speed 1 cannot run out before the level is read. At 200 times
    // that speed it would be over in 0.15 seconds.
    auto listening = make(loud, true, 1);
    run([&] { listening->startMic(quarn::CancelToken()); });
    ASSERT_TRUE(listening->mic().get());
    EXPECT_TRUE(listening->isActive().get());
    EXPECT_EQ(fakes.liveFlags(), (std::vector<bool>{true}));

    // The clock moves position and duration together.
    double before = listening->position().get();
    // Compared with the position read just before, because drive() has already moved the clock
    // while the microphone was starting.
    queue.advance(Listening::micClockSeconds);
    queue.runUntilIdle();
    EXPECT_NEAR(listening->position().get(), before + Listening::micClockSeconds, 1e-9);
    EXPECT_EQ(listening->duration().get(), listening->position().get());
    // The level arrives from the running audio by way of the queue, so the loop both waits and
    // runs jobs. It leaves the clock alone.
    while (listening->level().get() < 1.0f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queue.runUntilIdle();
    }

    run([&] { listening->stopMic(quarn::CancelToken()); });
    EXPECT_FALSE(listening->mic().get());
    EXPECT_FALSE(listening->isActive().get());
    EXPECT_EQ(listening->level().get(), 0.0f);
    EXPECT_EQ(listening->seconds().get(), 0.0);
    // stopMic() finishes the recognizer instead of cancelling it, so its closing line still
    // reaches the transcript.
    EXPECT_EQ(listening->transcript().get().lines.size(), 1u);
    EXPECT_TRUE(fakes.made()[0]->finished);

    // The clock has ended with the microphone.
    double stopped = listening->position().get();
    queue.advance(1.0);
    EXPECT_EQ(listening->position().get(), stopped);
}

TEST_F(ListeningTest, StopClosesAnOpenMicrophoneInTheBackground) {
    auto listening = make();
    run([&] { listening->startMic(quarn::CancelToken()); });
    auto held = listening->mic().get();
    // Returns with the state already inactive while the engine closes in a task, hence the wait
    // before the engine is checked. Unlike stopMic(), it cancels the recognizer and leaves mic()
    // holding the same object.
    listening->stop();
    EXPECT_FALSE(listening->isActive().get());
    listeningtest::waitForTasks();
    EXPECT_TRUE(fakes.made()[0]->cancelled);
    EXPECT_FALSE(held->engine().isRunning());
    EXPECT_EQ(listening->mic().get(), held);
}

TEST_F(ListeningTest, AFailedMicrophoneLeavesNothingOpen) {
    auto listening = make(nullptr, false);
    try {
        run([&] { listening->startMic(quarn::CancelToken()); });
        FAIL() << "opened";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "마이크를 찾지 못했어요");
    }
    EXPECT_FALSE(listening->isActive().get());
    EXPECT_FALSE(listening->mic().get());

    // The second failure comes later: the device has an input, but the recognizer of channel 0,
    // the microphone's channel, does not start. It needs a new state, since the first one has no
    // input at all.
    fakes.failingChannel = 0;
    auto withDevice = make();
    EXPECT_THROW(run([&] { withDevice->startMic(quarn::CancelToken()); }), quarn::QuarnError);
    EXPECT_FALSE(withDevice->isActive().get());
    EXPECT_FALSE(withDevice->mic().get());
}

TEST_F(ListeningTest, ReportsAfterTheStateIsGoneChangeNothing) {
    auto listening = make();
    auto file = recording("call.wav", 1, 8000);
    run([&] { listening->prepare(file, 1, quarn::CancelToken()); });
    // The test keeps the fake, and with it the update callback, beyond the state's life. A
    // callback that owned the state would keep it alive here.
    auto recognizer = fakes.made()[0];
    std::weak_ptr<Listening> weak = listening;
    listening->recognizer().get()->stop();
    listening.reset();
    listeningtest::waitForTasks();
    // Queued jobs may still hold the state, so they have to run before it can be expected to be
    // gone.
    queue.runUntilIdle();
    // The recognizer's callback holds the state weakly.
    EXPECT_TRUE(weak.expired());
    recognizer->report({0, "늦은 말", 0, 1, true});
    queue.runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace vel
