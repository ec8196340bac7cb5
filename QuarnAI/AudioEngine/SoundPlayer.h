#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Channel.h"

namespace quarn {

// Plays mono samples through an audio engine's player node and waits for the end. The node stays
// connected at the rate of the last play, so plays at one rate connect once. Thread-safe: play() and
// playStream() block their task (never call them on the main thread); stop(), pause(), resume() and
// position() may come from any thread.
class SoundPlayer {
  public:
    explicit SoundPlayer(std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());

    // Plays `samples` from sample `from` on (0 or below: from the start) at `rate` hertz and returns when
    // they have been played back or the playback was stopped. Cancelling `token` stops the playback and
    // lets the play return. Nothing left to play, or a cancelled token, returns at once without touching
    // the engine; an engine that fails to start is logged and the play returns at once.
    void play(const std::vector<float>& samples, double rate, int64_t from,
              const CancelToken& token = CancelToken::current());
    // Plays pieces of samples at `rate` as they arrive, back to back from the first one, and returns once
    // the stream has ended (an error ends it too) and its last piece has been played back. Empty pieces
    // are skipped. Cancelling `token` stops the playback, yet the call still returns only after the stream
    // has ended: the stream is read to its end, and pieces arriving after a stop are dropped.
    void playStream(Channel<std::vector<float>>& pieces, double rate,
                    const CancelToken& token = CancelToken::current());
    // Stops the node and the engine; the connection stays.
    void stop();
    // Keeps the position and pauses the node and the engine; resume() continues where it left.
    void pause();
    // Starts the engine again (stops everything when it cannot) and lets the node play.
    void resume();

    // Rate the node is connected with; none before the first play.
    std::optional<double> connectedRate() const;
    // Offset of the latest play, as the caller gave it.
    int64_t from() const;
    // The node's sample time when the latest play scheduled its buffer (0 when it was not playing).
    int64_t startTime() const;
    std::optional<int64_t> held() const;
    // Position within the latest play's samples: the kept one while paused; nothing when stopped.
    std::optional<int64_t> position() const;

    AudioEngine& engine() { return *engine_; }

  private:
    // Connects the node at `rate` unless it is connected so already. Caller holds lock_.
    void connect(const AudioFormat& format);
    // Mutes when asked to and starts the engine when it is not running; false when it cannot run.
    bool ready();

    std::shared_ptr<AudioEngine> engine_;
    mutable std::mutex lock_;
    // Held while a play starts (position, buffer, cancel hook), never while it plays.
    std::mutex starting_;
    std::optional<double> connectedRate_;
    int64_t from_ = 0;
    int64_t startTime_ = 0;
    std::optional<int64_t> held_;
    // Raised by every stop and every new playback: pieces of an older stream are dropped.
    uint64_t generation_ = 0;
};

} // namespace quarn
