#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// Plays mono samples through an audio engine's player node and waits for the end. The node stays
// connected at the rate of the last play, so plays at one rate connect once. Thread-safe: play() blocks
// its task (never call it on the main thread) and stop() may come from any thread.
class SoundPlayer {
  public:
    explicit SoundPlayer(std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());

    // Plays `samples` from sample `from` on (0 or below: from the start) at `rate` hertz and returns when
    // they have been played back or the playback was stopped. Cancelling `token` stops the playback and
    // lets the play return. Nothing left to play, or a cancelled token, returns at once without touching
    // the engine; an engine that fails to start is logged and the play returns at once.
    void play(const std::vector<float>& samples, double rate, int64_t from,
              const CancelToken& token = CancelToken::current());
    // Stops the node and the engine; the connection stays.
    void stop();

    // Rate the node is connected with; none before the first play.
    std::optional<double> connectedRate() const;
    // Offset of the latest play, as the caller gave it.
    int64_t from() const;
    // The node's sample time when the latest play scheduled its buffer (0 when it was not playing).
    int64_t startTime() const;
    std::optional<int64_t> held() const;
    // Position within the latest play's samples while it plays.
    std::optional<int64_t> position() const;

    AudioEngine& engine() { return *engine_; }

  private:
    std::shared_ptr<AudioEngine> engine_;
    mutable std::mutex lock_;
    std::optional<double> connectedRate_;
    int64_t from_ = 0;
    int64_t startTime_ = 0;
    std::optional<int64_t> held_;
};

} // namespace quarn
