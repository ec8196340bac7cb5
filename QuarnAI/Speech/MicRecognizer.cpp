/*
 * Connects the audio engine's microphone tap to a speech recognizer and reports a loudness level
 * for each buffer. start brings up the recognizer before the tap and the engine, so the first
 * buffer already has somewhere to go. finish and stop set `stopped_`, shut the engine down and
 * then end the recognizer, finish by waiting for its results and stop by cancelling. They may run
 * while start is still at work, so start checks the flag between its steps.
 */
#include "QuarnAI/Speech/MicRecognizer.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

MicRecognizer::MicRecognizer(std::shared_ptr<SpeechBackend> backend, std::shared_ptr<AudioEngine> engine)
    : MicRecognizer(
          [backend = std::move(backend)](int channel, ChannelRecognizer::UpdateHandler onUpdate) {
              return RecognizerChannel::of(
                  std::make_shared<ChannelRecognizer>(channel, std::move(onUpdate), backend));
          },
          std::move(engine)) {}

MicRecognizer::MicRecognizer(RecognizerChannelMaker make, std::shared_ptr<AudioEngine> engine)
    : make_(std::move(make)), engine_(std::move(engine)) {}

MicRecognizer::~MicRecognizer() {
    engine_->removeInputTap();
    engine_->stop();
}

bool MicRecognizer::requestAccess() const {
    // A sample rate of 0 means there is no input; nothing is asked of the user.
    return engine_->inputFormat().sampleRate > 0;
}

float MicRecognizer::levelOf(std::span<const float> samples) {
    float sum = 0;
    for (float sample : samples)
        sum += sample * sample;
    float meanSquare = samples.empty() ? 0.0f : sum / float(samples.size());
    // Root mean square times 8, capped at 1: a steady 0.05 gives 0.4, and 0.125 or more gives the
    // full 1.
    return std::min(std::sqrt(meanSquare) * 8.0f, 1.0f);
}

std::shared_ptr<RecognizerChannel> MicRecognizer::recognizer() const {
    std::lock_guard lock(lock_);
    return recognizer_;
}

// Shuts the engine down before throwing, with the lock already released.
void MicRecognizer::throwIfStopped() {
    {
        std::lock_guard lock(lock_);
        if (!stopped_) return;
    }
    engine_->removeInputTap();
    engine_->stop();
    throw CancellationError();
}

void MicRecognizer::start(int channel, UpdateHandler onUpdate, LevelHandler level, const CancelToken& token) {
    // Without a per-application permission, the one way to be refused the microphone is to have none.
    if (!requestAccess()) throw QuarnError("마이크를 찾지 못했어요");
    throwIfStopped();
    auto recognizer = std::make_shared<RecognizerChannel>(make_(channel, std::move(onUpdate)));
    recognizer->start(token);
    bool stopped = false;
    {
        // Checking the flag and storing the recognizer under one lock leaves no gap: either a stop
        // finds the recognizer and cancels it, or start sees the flag and cancels it here.
        std::lock_guard lock(lock_);
        stopped = stopped_;
        if (!stopped) recognizer_ = recognizer;
    }
    if (stopped) {
        recognizer->cancel();
        throwIfStopped();
    }
    // Asked again because the microphone may have gone while the recognizer was starting. The
    // negated comparison also refuses not-a-number.
    if (!(engine_->inputFormat().sampleRate > 0)) throw QuarnError("마이크를 찾지 못했어요");
    // The tap holds its own reference to the recognizer and does not capture `this`; levelOf is
    // called without an object.
    engine_->installInputTap(AudioEngine::tapFrames,
                             [recognizer, level = std::move(level)](const SharedPcmBuffer& buffer) {
                                 auto mono = AudioKit::copy(*buffer, 0);
                                 // Channel 0 is copied where possible; conversion is the fallback,
                                 // and a buffer that allows neither is dropped.
                                 if (!mono) mono = AudioKit::convert(buffer);
                                 if (!mono) return;
                                 recognizer->feed(mono);
                                 if (level) level(levelOf(AudioKit::samples(*mono, 0)));
                             });
    engine_->start();
    // A stop during the engine's start released the recognizer but found the engine not yet running.
    throwIfStopped();
}

void MicRecognizer::finish(const CancelToken& token) {
    {
        std::lock_guard lock(lock_);
        // Set before the engine is touched, so a start running at the same time notices it at its
        // next check.
        stopped_ = true;
    }
    engine_->removeInputTap();
    engine_->stop();
    // recognizer_ stays set during the wait, and the lock is free, so a stop from another thread
    // can still cancel a finish that takes long.
    if (auto running = recognizer()) running->finish(token);
    std::lock_guard lock(lock_);
    recognizer_.reset();
}

void MicRecognizer::stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    engine_->removeInputTap();
    engine_->stop();
    if (auto running = recognizer()) running->cancel();
    std::lock_guard lock(lock_);
    recognizer_.reset();
}

} // namespace quarn
