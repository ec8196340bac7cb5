#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/Speech/LiveTranscript.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Run/StepStatus.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "VelCore/Voice/MicRecognizer.h"
#include "VelCore/Voice/RecognizerFactory.h"
#include "VelCore/Voice/RecordingRecognizer.h"

namespace vel {

// What a listening state hears with; the machine's own by default.
struct ListeningOptions {
    // The audio engine of each recording or microphone recognizer; a new default engine when empty.
    std::function<std::shared_ptr<quarn::AudioEngine>()> engine{};
    // Each channel's recognizer; ChannelRecognizers::make when empty.
    RecognizerFactory recognizers{};
};

// What a voice run hears, and the figures shown beside it: a sample recording played in real time
// (prepare, then play), a recording transcribed at once (listen), or the microphone (startMic, stopMic).
// stop() aborts whatever runs; the transcript stays for the flows to read.
//
// The fields belong to `queue`: recognizers report from their own threads, and each report reaches the
// state as one job posted there holding the state weakly, so nothing a recognizer keeps prolongs its life.
// The blocking operations run in a task, never on the queue's thread; their waits (settling, the
// microphone clock, the playback position) run on the queue's clock. Shared: make it with make().
class Listening : public std::enable_shared_from_this<Listening> {
  public:
    // The wait before listening counts as ended, so late results still show in the figures.
    static constexpr double settlingSeconds = 0.15;
    // How often the microphone clock moves `position` and `duration`.
    static constexpr double micClockSeconds = 0.2;

    static std::shared_ptr<Listening> make(quarn::MainQueue& queue = quarn::MainQueue::shared(),
                                           ListeningOptions options = {});
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

    // Observed fields. Figures and the transcript notify only when they change; `recognizer`, `mic` and
    // every applied update notify always.
    const quarn::Observable<quarn::LiveTranscript>& transcript() const { return transcript_; }
    // Playback: seconds played; at-once transcription: 0, then the length; microphone: seconds open.
    const quarn::Observable<double>& position() const { return position_; }
    // The recording's length (0 when unreadable); microphone: the same as `position`.
    const quarn::Observable<double>& duration() const { return duration_; }
    // The microphone's last level, 0 to 1.
    const quarn::Observable<float>& level() const { return level_; }
    const quarn::Observable<bool>& isActive() const { return isActive_; }
    // Seconds from the start of the last playback or at-once transcription to its end, settling included.
    const quarn::Observable<double>& seconds() const { return seconds_; }
    // The recording of a prepared or playing playback.
    const quarn::Observable<std::shared_ptr<RecordingRecognizer>>& recognizer() const { return recognizer_; }
    // The microphone while it is open.
    const quarn::Observable<std::shared_ptr<MicRecognizer>>& mic() const { return mic_; }

    // Clears the transcript, `position`, `duration` and `seconds`.
    void reset();

    // Readies real-time playback of `url` with one recognizer per channel, silent until play(). A failure
    // (or cancellation of `token` meanwhile) stops and releases the recording and is thrown.
    void prepare(const std::filesystem::path& url, int channels,
                 const quarn::CancelToken& token = quarn::CancelToken::current());
    // Plays the prepared recording to its end. Throws QuarnError "녹음 재생을 준비하지 않았다" without one,
    // CancellationError after stop(), or a recognizer's error; `recognizer` then stays.
    void play(const quarn::CancelToken& token = quarn::CancelToken::current());
    // Pace::fast transcribes every channel at once, without sound; `position` stays 0 until the end.
    // Pace::live plays the recording in real time: prepare, then play.
    void listen(const std::filesystem::path& url, int channels, Pace pace,
                const quarn::CancelToken& token = quarn::CancelToken::current());
    // Opens the microphone on channel 0 and starts its clock. A failure closes it again, clears `mic`
    // and `isActive`, and is thrown.
    void startMic(const quarn::CancelToken& token = quarn::CancelToken::current());
    // Closes the microphone after its last results; the recognizer's error leaves everything as it was.
    void stopMic(const quarn::CancelToken& token = quarn::CancelToken::current());
    // Aborts playback or the microphone without waiting; an at-once transcription runs on to its end.
    // Any thread.
    void stop();

    // Character error rate per channel of the truth's turns, against the transcript's lines of that
    // channel, hours compared as digits. Channels heard but absent from the truth get no entry.
    std::map<int, double> errorRates(const RecordingTruth& truth) const;
    // The same against any transcript.
    static std::map<int, double> errorRates(const RecordingTruth& truth, const quarn::LiveTranscript& heard);

  private:
    Listening(quarn::MainQueue& queue, ListeningOptions options);

    std::shared_ptr<quarn::AudioEngine> newEngine() const;
    RecordingRecognizer::UpdateHandler updateHandler();
    MicRecognizer::LevelHandler levelHandler();
    // Releases `made` when it is still the held recording.
    void dropRecording(const std::shared_ptr<RecordingRecognizer>& made);
    void transcribeAtOnce(const std::filesystem::path& url, int channels, const quarn::CancelToken& token);
    // Sleeps on the queue's clock; a cancellation ends the wait early without an error.
    void settle(const quarn::CancelToken& token) const;
    static void tickMicClock(const std::weak_ptr<Listening>& weak, double start, unsigned long generation);

    quarn::MainQueue& queue_;
    const ListeningOptions options_;
    quarn::Observable<quarn::LiveTranscript> transcript_;
    quarn::Observable<double> position_;
    quarn::Observable<double> duration_;
    quarn::Observable<float> level_;
    quarn::Observable<bool> isActive_;
    quarn::Observable<double> seconds_;
    quarn::Observable<std::shared_ptr<RecordingRecognizer>> recognizer_;
    quarn::Observable<std::shared_ptr<MicRecognizer>> mic_;
    // Each microphone opening has its own clock; an older one ends at its next tick.
    std::atomic<unsigned long> micGeneration_{0};
};

} // namespace vel
