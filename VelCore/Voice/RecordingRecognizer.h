#pragma once

#include <filesystem>
#include <memory>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/Speech/RecordingRecognizer.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Voice/ChannelRecognizer.h"
#include "VelCore/Voice/ChannelRecognizers.h"
#include "VelCore/Voice/RecognizerFactory.h"

namespace vel {

// Recognizes the channels of a recording, one recognizer per channel (one speaker per channel).
//
// An instance plays one recording through an audio engine (silent when VEL_MUTE is "1") with each channel
// heard by a live recognizer of the machine's choice; the playing, splitting and stopping are the AI
// layer's. Its blocking operations run in a task, never on the main thread; stop() may come from any
// thread, and positions are reported on `queue`.
class RecordingRecognizer {
  public:
    using UpdateHandler = quarn::RecordingRecognizer::UpdateHandler;
    // Seconds played so far, about every 0.1 s on the queue's clock, last the whole length.
    using PositionHandler = quarn::RecordingRecognizer::PositionHandler;

    // `recognizers` makes each channel's recognizer; empty: ChannelRecognizers::make.
    RecordingRecognizer(std::filesystem::path url, int channels,
                        quarn::MainQueue& queue = quarn::MainQueue::shared(),
                        std::shared_ptr<quarn::AudioEngine> engine = std::make_shared<quarn::AudioEngine>(),
                        RecognizerFactory recognizers = {});
    RecordingRecognizer(const RecordingRecognizer&) = delete;
    RecordingRecognizer& operator=(const RecordingRecognizer&) = delete;

    const std::filesystem::path& url() const { return url_; }
    int channels() const { return channels_; }

    // Opens the recording, starts its recognizers in channel order and the engine; nothing plays yet.
    // Throws the file's, a recognizer's or the engine's error (the recognizers started are cancelled),
    // or CancellationError when stop() came meanwhile.
    void prepare(UpdateHandler onUpdate, const quarn::CancelToken& token = quarn::CancelToken::current());
    // Plays the prepared recording to its end, then waits for the recognizers' last results. Throws
    // QuarnError "녹음 재생을 준비하지 않았다" without a prepared recording (a second play included),
    // CancellationError after stop(), or a recognizer's error.
    void play(PositionHandler position, const quarn::CancelToken& token = quarn::CancelToken::current());
    // Ends the preparation or playback early: the running operation throws CancellationError and the
    // recognizers are cancelled. Never waits.
    void stop();
    // prepare(), then play().
    void runLive(UpdateHandler onUpdate, PositionHandler position,
                 const quarn::CancelToken& token = quarn::CancelToken::current());

    // Transcribes a whole audio file channel by channel without playing it: one recognizer per channel
    // (not live), all started in order, then each fed its channel (the file's last one for a channel
    // beyond them) in one-second buffers, then all finished in order. Returns once every recognizer has
    // reported its last results; `onUpdate` is called from the recognizers' tasks. Zero channels: the file
    // is read and nothing else happens. Throws the file's error ("오디오를 읽지 못했다: …"), the first
    // start's or finish's error, or CancellationError; recognizers started and not finished are cancelled
    // first. Blocks: run it in a task.
    static void runFast(const std::filesystem::path& url, int channels,
                        const ChannelRecognizer::UpdateHandler& onUpdate,
                        const RecognizerEngines& engines = {},
                        const quarn::CancelToken& token = quarn::CancelToken::current());
    // The same with the recognizers `recognizers` makes (ChannelRecognizers::make when empty).
    static void runFast(const std::filesystem::path& url, int channels,
                        const ChannelRecognizer::UpdateHandler& onUpdate,
                        const RecognizerFactory& recognizers,
                        const quarn::CancelToken& token = quarn::CancelToken::current());

    quarn::AudioEngine& engine() { return *engine_; }

  private:
    const std::filesystem::path url_;
    const int channels_;
    const std::shared_ptr<quarn::AudioEngine> engine_;
    quarn::RecordingRecognizer recording_;
};

} // namespace vel
