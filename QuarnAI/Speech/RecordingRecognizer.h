#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/Speech/ChannelRecognizer.h"
#include "QuarnAI/Speech/RecognizerChannel.h"
#include "QuarnSupport/MainQueue.h"

namespace quarn {

// Plays a recording aloud and, while it plays, feeds each of its channels to a recognizer of its own, so
// a two-channel call recording (one speaker per channel) is transcribed as it is heard. Serves one
// recording. Its blocking operations run in a task (never on the main thread); stop() may come from any
// thread, and the position callback runs on `queue`.
class RecordingRecognizer {
  public:
    using UpdateHandler = ChannelRecognizer::UpdateHandler;
    // Seconds of the recording played so far.
    using PositionHandler = std::function<void(double seconds)>;

    // Each channel heard by the on-device recognizer of `backend`.
    RecordingRecognizer(std::filesystem::path file, int channels, MainQueue& queue = MainQueue::shared(),
                        std::shared_ptr<SpeechBackend> backend = SpeechBackend::system(),
                        std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());
    // Each channel heard by the recognizer `make` makes for it.
    RecordingRecognizer(std::filesystem::path file, int channels, MainQueue& queue,
                        RecognizerChannelMaker make,
                        std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>());
    ~RecordingRecognizer();
    RecordingRecognizer(const RecordingRecognizer&) = delete;
    RecordingRecognizer& operator=(const RecordingRecognizer&) = delete;

    // Reads the file, starts one recognizer per channel and the engine; nothing plays yet. Throws the
    // file's or a recognizer's error, or CancellationError when stop() came meanwhile.
    void start(UpdateHandler onUpdate, const CancelToken& token = CancelToken::current());
    // Plays the whole file, reporting the position about every 0.1 s and last exactly the duration, then
    // finishes the recognizers. Throws QuarnError "녹음 재생을 준비하지 않았다" without a started file,
    // CancellationError after stop() (or when `token` is cancelled), or a recognizer's error.
    void play(PositionHandler position, const CancelToken& token = CancelToken::current());
    // start() and then play().
    void run(UpdateHandler onUpdate, PositionHandler position,
             const CancelToken& token = CancelToken::current());
    // Ends playback (or the start) early; the running operation ends with CancellationError.
    void stop();

    // One channel's recognizer as the file transcription drives it.
    using FileChannel = RecognizerChannel;
    // Makes the recognizer of one channel, not started.
    using FileChannelMaker = std::function<FileChannel(int channel)>;

    // Recognises a whole file without playing it: reads it, makes one recognizer per channel, starts them
    // all in channel order, feeds each its channel (the file's last one for a channel beyond them) in
    // one-second chunks, then finishes them in order; returns once every channel's last update has been
    // delivered. Throws the file's error (nothing made then), or the first start's or finish's error, or
    // CancellationError; every recognizer started and not finished is cancelled before.
    static void recognizeFile(const std::filesystem::path& file, int channels, const FileChannelMaker& make,
                              const CancelToken& token = CancelToken::current());
    // recognizeFile with the on-device recognizer.
    static void recognize(const std::filesystem::path& file, int channels, const UpdateHandler& onUpdate,
                          const std::shared_ptr<SpeechBackend>& backend = SpeechBackend::system(),
                          const CancelToken& token = CancelToken::current());

    AudioEngine& engine() { return *engine_; }

  private:
    using Recognizers = std::vector<RecognizerChannel>;
    Recognizers recognizers() const;
    static void cancelAll(const Recognizers& recognizers);

    const std::filesystem::path file_;
    const int channels_;
    MainQueue& queue_;
    const RecognizerChannelMaker make_;
    const std::shared_ptr<AudioEngine> engine_;

    mutable std::mutex lock_;
    Recognizers recognizers_;
    bool stopped_ = false;
    bool playing_ = false;
    SharedPcmBuffer prepared_;
};

} // namespace quarn
