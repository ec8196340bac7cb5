/*
 * Tests SoundPlayer's position, pause, mute and streaming on a null device whose clock the test
 * moves by hand. play() and playStream() block until their audio has been rendered, so they
 * usually run on a task while the test thread advances the device and then collects the task.
 * Pieces of a stream travel through a channel, and the stream ends when that channel is finished.
 * Calls made directly on the test thread are cases that must return although nobody moves the
 * clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnSupport/Channel.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"

namespace {

using quarn::CancelToken;
using Pieces = quarn::Channel<std::vector<float>>;

// A square wave of 0.5 that flips its sign after 20 samples.
std::vector<float> tone(size_t count) {
    std::vector<float> samples(count);
    for (size_t at = 0; at < count; ++at)
        samples[at] = (at / 20) % 2 ? 0.5F : -0.5F;
    return samples;
}

// A player on a null device whose clock only the test moves.
class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("VEL_MUTE"); }
    void TearDown() override {
        player.stop();
        ::unsetenv("VEL_MUTE");
    }

    // Starts `body` on a task and waits until the node plays (or the body has returned).
    template <typename Body> quarn::Task<void> started(Body body) {
        auto task = quarn::Task<void>::run(quarn::TaskContext::forChild(), std::function<void()>(body));
        // The second condition matters for a body that returns without playing; without it the
        // loop would not end.
        while (!engine->player().isPlaying() && !task.isReady())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return task;
    }
    // Moves the clock block by block until the node has played `frames` frames; returns the blocks.
    int playUntil(uint64_t frames) {
        int blocks = 0;
        // advance() returns 0 when nothing can be rendered, as during a pause, which ends the loop
        // instead of letting it spin. The target is a running total, not a count for the current
        // sound.
        while (engine->player().renderedFrames() < frames && device->advance(1) > 0)
            ++blocks;
        return blocks;
    }

    // The device comes first, then the engine, then the player, because each is built from the one
    // before.
    std::shared_ptr<quarn::NullAudioDevice> device =
        std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{1, nullptr, true});
    std::shared_ptr<quarn::AudioEngine> engine = std::make_shared<quarn::AudioEngine>(device);
    quarn::SoundPlayer player{engine};
};

TEST_F(PlaybackTest, PositionCountsFromTheOffset) {
    auto playing = started([&] { player.play(tone(48000), 24000, 1000, CancelToken()); });
    device->advance(24000);
    ASSERT_TRUE(player.position());
    // The offset of 1000 plus 24000 played gives 25000. The clock moves in blocks, so the result
    // may be off by up to one.
    EXPECT_NEAR(double(*player.position()), 25000, quarn::NullAudioDevice::blockFrames);
    // The 47000 frames after the offset must all be rendered, or the task would wait for ever.
    playUntil(47000);
    playing.get();
}

TEST_F(PlaybackTest, NothingToPlayLeavesAPausedPlayerPaused) {
    auto playing = started([&] { player.play(tone(48000), 24000, 0, CancelToken()); });
    device->advance(4800);
    player.pause();
    auto held = player.position();
    ASSERT_TRUE(held);
    // The three rounds give an empty sound, an offset exactly at the end of 100 samples and one
    // far past it.
    for (int64_t from : {0, 100, 5000}) {
        player.play(tone(from == 0 ? 0 : 100), 24000, from, CancelToken());
        EXPECT_EQ(player.position(), held);
        EXPECT_EQ(player.held(), held);
    }
    // The first playback is still paused and its task would not return, so stop() has to end it
    // before get().
    player.stop();
    playing.get();
}

TEST_F(PlaybackTest, PauseHoldsThePositionAndStopClearsIt) {
    auto playing = started([&] { player.play(tone(48000), 24000, 0, CancelToken()); });
    device->advance(4800);
    player.pause();
    auto held = player.position();
    ASSERT_TRUE(held);
    // No frames are rendered during a pause, however far the clock is asked to move.
    EXPECT_EQ(device->advance(24000), 0u);
    EXPECT_EQ(player.position(), held);
    EXPECT_FALSE(playing.isReady());

    player.resume();
    device->advance(1024);
    ASSERT_TRUE(player.position());
    // Resuming carries on from the held position without a gap or a repeat.
    EXPECT_EQ(*player.position(), *held + 1024);
    playUntil(48000);
    playing.get();

    player.stop();
    EXPECT_FALSE(player.position());
    // With nothing playing, pause() must not bring back an old position.
    player.pause();
    EXPECT_FALSE(player.position());
    EXPECT_FALSE(player.held());
}

TEST_F(PlaybackTest, MutedPlaybackTakesAsLongAsAudible) {
    std::vector<int> blocks;
    std::vector<std::optional<int64_t>> positions;
    for (bool muted : {false, true}) {
        if (muted) ::setenv("VEL_MUTE", "1", 1);
        auto playing = started([&] { player.play(tone(30000), 24000, 0, CancelToken()); });
        // The total is not reset between rounds, so the target is relative: 30000 in the first
        // round and 60000 in the second.
        blocks.push_back(playUntil(engine->player().renderedFrames() + 30000));
        playing.get();
        // Read before stop(), which clears the position.
        positions.push_back(player.position());
        player.stop();
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    EXPECT_EQ(positions[0], positions[1]);
    EXPECT_EQ(engine->mainMixerVolume(), 0.0F);
    // Both rounds use the same rate, so stopping in between costs no second connection.
    EXPECT_EQ(engine->connectionCount(), 1);
}

TEST_F(PlaybackTest, AStreamReturnsAfterItsLastPieceHasPlayed) {
    Pieces pieces{CancelToken::never()};
    // Uses spawn and not started(), since no piece has been sent yet and waiting for the node to
    // play could hang.
    auto playing = quarn::spawn([&] { player.playStream(pieces, 44100, CancelToken()); });
    pieces.send(tone(4410));
    // An empty piece adds no frames and must not end the stream, so the total is 4410 + 4410 =
    // 8820.
    pieces.send({});
    pieces.send(tone(4410));
    pieces.finish();
    while (engine->player().renderedFrames() < 8820)
        if (device->advance(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    playing.get();
    EXPECT_EQ(engine->player().renderedFrames(), 8820u);
    EXPECT_EQ(player.connectedRate(), 44100.0);
}

TEST_F(PlaybackTest, AStreamWithoutSoundReturnsWhenItEnds) {
    Pieces pieces{CancelToken::never()};
    pieces.send({});
    pieces.finish();
    // Called on the test thread, so waiting for playback here would hang: nobody moves the clock.
    player.playStream(pieces, 44100, CancelToken());
    EXPECT_EQ(engine->player().renderedFrames(), 0u);
}

TEST_F(PlaybackTest, AStreamFinishedEarlyWaitsForItsQueuedPieces) {
    Pieces pieces{CancelToken::never()};
    pieces.send(tone(44100));
    pieces.finish();
    auto playing = started([&] { player.playStream(pieces, 44100, CancelToken()); });
    // The channel is finished but the clock stands still, so the queued second of audio keeps the
    // call waiting.
    EXPECT_FALSE(playing.waitFor(std::chrono::milliseconds(30)));
    playUntil(44100);
    playing.get();
}

TEST_F(PlaybackTest, CancellingAStreamStopsTheEngineYetWaitsForTheStreamsEnd) {
    Pieces pieces{CancelToken::never()};
    pieces.send(tone(44100));
    // No token is passed, so that cancelling the task reaches the stream.
    auto playing = started([&] { player.playStream(pieces, 44100); });
    device->advance(1024);
    playing.cancel();
    // Checked right after cancel(), so the engine must have stopped by the time that call returns.
    EXPECT_FALSE(engine->isRunning());
    // The channel is still open, and playStream keeps reading until it is finished.
    EXPECT_FALSE(playing.waitFor(std::chrono::milliseconds(30)));
    // Arrives after the stop: dropped, and the stopped engine is not told to play.
    pieces.send(tone(4410));
    pieces.finish();
    playing.get(CancelToken());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->player().isPlaying());
    // The 1024 frames from the single advance are all that was played; the late piece added none.
    EXPECT_EQ(engine->player().renderedFrames(), 1024u);
}

// A device whose output never opens.
class RefusingDevice : public quarn::AudioDevice {
  public:
    bool hasOutput() const override { return true; }
    quarn::AudioFormat inputFormat() const override {
        return quarn::AudioFormat{quarn::AudioFormat::CommonFormat::float32, 0, 1, false};
    }
    void startOutput(double, uint32_t, Render) override {
        throw quarn::QuarnError("오디오 장치를 열지 못했다");
    }
    void stopOutput() override {}
    void startInput(Capture) override {}
    void stopInput() override {}
};

TEST(PlaybackWithoutDevice, NothingWaitsForAnEngineThatCannotRun) {
    auto engine = std::make_shared<quarn::AudioEngine>(std::make_shared<RefusingDevice>());
    quarn::SoundPlayer player(engine);
    // Captured and thrown away, to keep the expected error out of the test output.
    testing::internal::CaptureStderr();
    Pieces pieces{CancelToken::never()};
    pieces.send(tone(4410));
    pieces.finish();
    // Runs on the test thread with a full piece queued, so it would hang if it waited for an
    // engine that failed to start.
    player.playStream(pieces, 44100, CancelToken());
    // Neither call may record a held position or start the node when nothing has played.
    player.pause();
    player.resume();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(engine->player().isPlaying());
    EXPECT_FALSE(player.position());
    EXPECT_FALSE(player.held());
}

} // namespace
