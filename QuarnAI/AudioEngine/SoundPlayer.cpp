#include "QuarnAI/AudioEngine/SoundPlayer.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>

#include "QuarnAI/Audio/AudioKit.h"

namespace quarn {

namespace {

// The end of one scheduled buffer, for whichever thread completes it.
struct PlaybackEnd {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;

    void signal() {
        {
            std::lock_guard guard(lock);
            done = true;
        }
        ended.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock);
        ended.wait(guard, [this] { return done; });
    }
};

} // namespace

SoundPlayer::SoundPlayer(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

void SoundPlayer::play(const std::vector<float>& samples, double rate, int64_t from,
                       const CancelToken& token) {
    size_t skip =
        from >= 1 && !samples.empty() ? size_t(std::min<int64_t>(from, int64_t(samples.size()))) : 0;
    if (skip >= samples.size() || token.isCancelled()) return;
    auto buffer =
        AudioKit::makeBuffer({AudioKit::Samples(samples.begin() + ptrdiff_t(skip), samples.end())}, rate);

    auto& player = engine_->player();
    {
        std::lock_guard lock(lock_);
        // NaN never equals itself, so an odd rate always reconnects.
        if (!connectedRate_ || !(*connectedRate_ == rate)) {
            engine_->disconnectPlayer();
            engine_->connectPlayer(buffer->format());
            connectedRate_ = rate;
        }
    }
    if (AudioKit::isMuted()) engine_->setMainMixerVolume(0);
    if (!engine_->isRunning()) {
        player.stop();
        try {
            engine_->start();
        } catch (const std::exception& error) {
            // Nothing would ever play the buffer: waiting for it would never end.
            std::clog << "SoundPlayer: " << QuarnError::describe(error) << "\n";
            return;
        }
    }
    {
        std::lock_guard lock(lock_);
        from_ = from;
        startTime_ = player.isPlaying() ? player.sampleTime().value_or(0) : 0;
        held_.reset();
    }

    auto end = std::make_shared<PlaybackEnd>();
    player.scheduleBuffer(buffer, [end] { end->signal(); });
    // Registered after scheduling: a cancellation from now on flushes this very buffer.
    auto registration = token.onCancel([this] { stop(); });
    player.play();
    end->wait();
}

void SoundPlayer::stop() {
    engine_->player().stop();
    engine_->stop();
    std::lock_guard lock(lock_);
    held_.reset();
}

std::optional<double> SoundPlayer::connectedRate() const {
    std::lock_guard lock(lock_);
    return connectedRate_;
}

int64_t SoundPlayer::from() const {
    std::lock_guard lock(lock_);
    return from_;
}

int64_t SoundPlayer::startTime() const {
    std::lock_guard lock(lock_);
    return startTime_;
}

std::optional<int64_t> SoundPlayer::held() const {
    std::lock_guard lock(lock_);
    return held_;
}

std::optional<int64_t> SoundPlayer::position() const {
    auto time = engine_->player().sampleTime();
    if (!time) return std::nullopt;
    std::lock_guard lock(lock_);
    return from_ + std::max<int64_t>(0, *time - startTime_);
}

} // namespace quarn
