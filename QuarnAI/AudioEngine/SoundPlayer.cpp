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

// The pieces of one streamed playback: scheduled ones not yet played back, whether the stream has ended,
// and whether the waiting call was released, which happens exactly once.
struct PieceCounter {
    std::mutex lock;
    std::condition_variable released;
    int64_t pending = 0;
    bool closed = false;
    bool resumed = false;

    // Caller holds `lock`; true when this call is the one that releases the waiter.
    bool takeRelease() {
        if (!closed || pending > 0 || resumed) return false;
        resumed = true;
        return true;
    }
    void pieceDone() {
        bool release = false;
        {
            std::lock_guard guard(lock);
            --pending;
            release = takeRelease();
        }
        if (release) released.notify_all();
    }
    void close() {
        bool release = false;
        {
            std::lock_guard guard(lock);
            closed = true;
            release = takeRelease();
        }
        if (release) released.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock);
        released.wait(guard, [this] { return resumed; });
    }
};

} // namespace

SoundPlayer::SoundPlayer(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

void SoundPlayer::connect(const AudioFormat& format) {
    // NaN never equals itself, so an odd rate always reconnects.
    if (!connectedRate_ || !(*connectedRate_ == format.sampleRate)) {
        engine_->disconnectPlayer();
        engine_->connectPlayer(format);
        connectedRate_ = format.sampleRate;
    }
}

bool SoundPlayer::ready() {
    if (AudioKit::isMuted()) engine_->setMainMixerVolume(0);
    if (engine_->isRunning()) return true;
    engine_->player().stop();
    try {
        engine_->start();
    } catch (const std::exception& error) {
        // Nothing would ever play the audio: waiting for it would never end.
        std::clog << "SoundPlayer: " << QuarnError::describe(error) << "\n";
        return false;
    }
    return true;
}

void SoundPlayer::play(const std::vector<float>& samples, double rate, int64_t from,
                       const CancelToken& token) {
    size_t skip =
        from >= 1 && !samples.empty() ? size_t(std::min<int64_t>(from, int64_t(samples.size()))) : 0;
    if (skip >= samples.size() || token.isCancelled()) return;
    auto buffer =
        AudioKit::makeBuffer({AudioKit::Samples(samples.begin() + ptrdiff_t(skip), samples.end())}, rate);

    auto& player = engine_->player();
    // One start at a time, and none for a play cancelled meanwhile: a play cancelled while it started
    // would set its position over, or stop, the play that replaced it.
    std::unique_lock starting(starting_);
    if (token.isCancelled()) return;
    {
        std::lock_guard lock(lock_);
        connect(buffer->format());
    }
    if (!ready()) return;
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
    starting.unlock();
    end->wait();
}

void SoundPlayer::playStream(Channel<std::vector<float>>& pieces, double rate, const CancelToken& token) {
    auto& player = engine_->player();
    uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        connect(AudioKit::format(rate, 1));
        generation = ++generation_;
    }
    if (AudioKit::isMuted()) engine_->setMainMixerVolume(0);
    player.stop();
    bool running = engine_->isRunning();
    if (!running) {
        try {
            engine_->start();
            running = true;
        } catch (const std::exception& error) {
            std::clog << "SoundPlayer: " << QuarnError::describe(error) << "\n";
        }
    }
    {
        std::lock_guard lock(lock_);
        from_ = 0;
        startTime_ = 0;
        held_.reset();
        // An engine that does not run never plays: the stream is read and dropped.
        if (!running) ++generation_;
    }

    auto counter = std::make_shared<PieceCounter>();
    auto registration = token.onCancel([this] { stop(); });
    // The stream is read to its end whatever happens to the caller: it returns only once the stream ended.
    while (true) {
        std::optional<std::vector<float>> piece;
        try {
            piece = pieces.next(CancelToken::never());
        } catch (...) {
            // A stream ended by an error has ended all the same.
        }
        if (!piece) break;
        if (piece->empty()) continue;
        auto buffer = AudioKit::makeBuffer({std::move(*piece)}, rate);
        std::lock_guard lock(lock_);
        // Stopped since the stream began: the piece is dropped.
        if (generation_ != generation) continue;
        {
            std::lock_guard guard(counter->lock);
            ++counter->pending;
        }
        player.scheduleBuffer(buffer, [counter] { counter->pieceDone(); });
        // A paused engine plays the queue once resumed.
        if (engine_->isRunning() && !player.isPlaying()) player.play();
    }
    counter->close();
    counter->wait();
}

void SoundPlayer::stop() {
    std::lock_guard lock(lock_);
    engine_->player().stop();
    engine_->stop();
    held_.reset();
    ++generation_;
}

void SoundPlayer::pause() {
    auto kept = position();
    std::lock_guard lock(lock_);
    held_ = kept;
    engine_->player().pause();
    // The engine keeps no playback state of its own: pausing it is closing its device.
    engine_->stop();
}

void SoundPlayer::resume() {
    std::lock_guard lock(lock_);
    if (!engine_->isRunning()) {
        try {
            engine_->start();
        } catch (const std::exception& error) {
            std::clog << "SoundPlayer: " << QuarnError::describe(error) << "\n";
            engine_->player().stop();
            engine_->stop();
            held_.reset();
            ++generation_;
            return;
        }
    }
    held_.reset();
    engine_->player().play();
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
    std::lock_guard lock(lock_);
    if (held_) return held_;
    auto time = engine_->player().sampleTime();
    if (!time) return std::nullopt;
    return from_ + std::max<int64_t>(0, *time - startTime_);
}

} // namespace quarn
