/*
 * Transcribes a recording channel by channel, either while it plays aloud or straight from the
 * file. For playback, start() makes and starts the recognizers, puts a tap on the player and
 * leaves the audio in prepared_; play() schedules that audio, waits for its end and finishes the
 * recognizers. The tap carries what is played to the recognizers, while a ticker on the main queue
 * reports the position. stop() shares stopped_, playing_ and prepared_ with both under lock_, and
 * these decide who tears the engine down. recognizeFile() uses none of this state and feeds chunks
 * from its own loop.
 */
#include "QuarnAI/Speech/RecordingRecognizer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

constexpr std::chrono::duration<double> positionInterval{0.1};

// Ends the wait for the played file, from the device's thread or a stop.
struct RecordingEnd {
    std::mutex lock;
    std::condition_variable ended;
    // Covers a file that ends before play() waits: the predicate sees it set and the wait returns
    // at once.
    bool done = false;
};

// Reports the position on the main queue until cancelled.
struct PositionTicker : std::enable_shared_from_this<PositionTicker> {
    MainQueue& queue;
    RecordingRecognizer::PositionHandler report;
    std::function<double()> now;
    double duration;
    // Set by play() on its task and read on the main queue, hence atomic.
    std::atomic<bool> cancelled{false};

    PositionTicker(MainQueue& queue, RecordingRecognizer::PositionHandler report, std::function<double()> now,
                   double duration)
        : queue(queue), report(std::move(report)), now(std::move(now)), duration(duration) {}

    void tick() {
        if (cancelled) return;
        // The clock is capped at the file's length: 10.05 s into a 10 s file is reported as 10.
        if (report) report(std::min(now(), duration));
        // The queued closure owns the ticker, which so lives until a tick finds cancelled set and
        // queues no successor.
        queue.postAfter(positionInterval, [self = shared_from_this()] { self->tick(); });
    }
};

} // namespace

RecordingRecognizer::RecordingRecognizer(std::filesystem::path file, int channels, MainQueue& queue,
                                         std::shared_ptr<SpeechBackend> backend,
                                         std::shared_ptr<AudioEngine> engine)
    : RecordingRecognizer(
          std::move(file), channels, queue,
          [backend = std::move(backend)](int channel, ChannelRecognizer::UpdateHandler onUpdate) {
              return RecognizerChannel::of(
                  std::make_shared<ChannelRecognizer>(channel, std::move(onUpdate), backend));
          },
          std::move(engine)) {}

// A negative channel count becomes 0, which plays the file without a recognizer.
RecordingRecognizer::RecordingRecognizer(std::filesystem::path file, int channels, MainQueue& queue,
                                         RecognizerChannelMaker make, std::shared_ptr<AudioEngine> engine)
    : file_(std::move(file)), channels_(std::max(channels, 0)), queue_(queue), make_(std::move(make)),
      engine_(std::move(engine)) {}

RecordingRecognizer::~RecordingRecognizer() {
    // The engine is shared and may outlive this object, so the tap, which holds copies of the
    // recognizers' functions, is taken off here.
    engine_->player().removeTap();
    engine_->stop();
}

RecordingRecognizer::Recognizers RecordingRecognizer::recognizers() const {
    // Hands out a copy, so the blocking finish() calls run without lock_ held and stop() can still
    // take it.
    std::lock_guard lock(lock_);
    return recognizers_;
}

void RecordingRecognizer::cancelAll(const Recognizers& recognizers) {
    for (const auto& recognizer : recognizers)
        recognizer.cancel();
}

void RecordingRecognizer::start(UpdateHandler onUpdate, const CancelToken& token) {
    auto file = AudioKit::read(file_);
    Recognizers made;
    for (int channel = 0; channel < channels_; ++channel)
        made.push_back(make_(channel, onUpdate));
    {
        // The lock is released before the starts below, which block, so stop() can set stopped_
        // meanwhile.
        std::lock_guard lock(lock_);
        recognizers_ = made;
    }
    // A failed preparation leaves no recognizer running: those started are cancelled before the error
    // goes on.
    try {
        for (const auto& recognizer : made)
            recognizer.start(token);
    } catch (...) {
        // This reaches every recognizer made: if channel 1 of three fails to start, 0, 1 and 2 are
        // all cancelled, so cancel must also accept one that was not started.
        cancelAll(made);
        throw;
    }
    // A stop() during the starts only left its flag, since prepared_ was still empty. It is looked
    // at here, before the engine is opened.
    bool stopped = false;
    {
        std::lock_guard lock(lock_);
        stopped = stopped_;
    }
    if (stopped) {
        cancelAll(made);
        throw CancellationError();
    }

    try {
        engine_->connectPlayer(file->format());
        // The tap still hears the file; only the loudspeaker is silent.
        if (AudioKit::isMuted()) engine_->setMainMixerVolume(0);
        // The tap holds its own copies of the channel count and the recognizers and touches no
        // member, so it needs neither lock_ nor this object on the audio thread.
        engine_->player().installTap(
            AudioEngine::tapFrames, [channels = channels_, made](const SharedPcmBuffer& buffer) {
                // With a two-channel file and three recognizers, channels 0, 1 and 2 hear file
                // channels 0, 1 and 1.
                int available = int(buffer->format().channels);
                for (int channel = 0; channel < channels; ++channel) {
                    // A mono file feeds every recognizer; extra channels of the file are ignored.
                    if (auto mono = AudioKit::copy(*buffer, std::min(available - 1, channel)))
                        made[size_t(channel)].feed(mono);
                }
            });
        engine_->start();
    } catch (...) {
        engine_->player().removeTap();
        engine_->stop();
        cancelAll(made);
        throw;
    }
    {
        // Checking stopped_ and setting prepared_ under one lock settles who tears down: a later
        // stop() finds prepared_ and does it, an earlier one leaves it to the lines below.
        std::lock_guard lock(lock_);
        if (!stopped_) {
            prepared_ = file;
            return;
        }
    }
    // stop() came while the engine started and found nothing prepared to tear down.
    engine_->player().removeTap();
    engine_->stop();
    cancelAll(made);
    throw CancellationError();
}

void RecordingRecognizer::play(PositionHandler position, const CancelToken& token) {
    SharedPcmBuffer file;
    {
        std::lock_guard lock(lock_);
        file = prepared_;
        if (!file) throw QuarnError("녹음 재생을 준비하지 않았다");
        // Hands the teardown from stop() to play(). It is not cleared again, as an object serves
        // one recording.
        playing_ = true;
    }
    double rate = file->format().sampleRate;
    double duration = double(file->frameLength()) / rate;

    // The position is the audio played so far, so a sped-up device reports the same positions.
    auto& player = engine_->player();
    // The clock captures the engine rather than this object, so a tick still queued when play()
    // returns touches none of its members. Without a sample time yet, the position is 0.
    auto ticker = std::make_shared<PositionTicker>(
        queue_, position,
        [engine = engine_, rate] { return double(engine->player().sampleTime().value_or(0)) / rate; },
        duration);
    queue_.post([ticker] { ticker->tick(); });

    // Shared with the completion callback, which may still be running notify_all() when the wait
    // is over and play() moves on.
    auto end = std::make_shared<RecordingEnd>();
    player.scheduleBuffer(file, [end] {
        {
            std::lock_guard guard(end->lock);
            end->done = true;
        }
        end->ended.notify_all();
    });
    {
        // Cancelling `token` takes the same way as a stop(): it stops the player, which ends the
        // wait. The registration lasts only as long as this block.
        auto registration = token.onCancel([this] { stop(); });
        player.play();
        std::unique_lock guard(end->lock);
        end->ended.wait(guard, [&] { return end->done; });
    }

    // The ticker is cancelled before the last position is posted. Otherwise a later tick could
    // report a smaller position after the full duration.
    ticker->cancelled = true;
    queue_.post([position, duration] {
        if (position) position(duration);
    });
    // The source of audio is shut off before the recognizers are told to finish.
    player.removeTap();
    engine_->stop();
    bool stopped = false;
    {
        std::lock_guard lock(lock_);
        prepared_.reset();
        // The wait ends alike for a file played through and for a stop; this flag tells them apart
        // and picks cancel or finish.
        stopped = stopped_;
    }
    auto all = recognizers();
    if (stopped) {
        cancelAll(all);
        throw CancellationError();
    }
    for (const auto& recognizer : all)
        recognizer.finish(token);
}

void RecordingRecognizer::run(UpdateHandler onUpdate, PositionHandler position, const CancelToken& token) {
    start(std::move(onUpdate), token);
    play(std::move(position), token);
}

void RecordingRecognizer::stop() {
    bool tearDown = false;
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
        // Only a prepared file that is not playing is torn down here. During start() or play(),
        // the running operation sees stopped_ and cleans up itself. A second stop() finds
        // prepared_ empty and returns early.
        tearDown = !playing_ && prepared_;
    }
    engine_->player().stop();
    if (!tearDown) return;
    engine_->player().removeTap();
    engine_->stop();
    Recognizers all;
    {
        std::lock_guard lock(lock_);
        prepared_.reset();
        all = recognizers_;
    }
    // Nobody waits for the recognizers to wind down.
    TaskContext context = TaskContext::current();
    // The task gets a token apart from the caller's, so cancelling the caller does not cut it
    // short. It captures the recognizers by copy and does not need this object.
    context.token = CancelToken::detached().child();
    Task<void>::run(std::move(context), [all] { cancelAll(all); });
}

void RecordingRecognizer::recognizeFile(const std::filesystem::path& file, int channels,
                                        const FileChannelMaker& make, const CancelToken& token) {
    auto whole = AudioKit::read(file);
    double rate = whole->format().sampleRate;
    // A rate below 1 Hz would make empty chunks; no real file has one.
    if (!std::isfinite(rate) || rate < 1) throw QuarnError("오디오를 읽지 못했다: " + file.string());
    // All are made before the first one starts, so a throwing `make` leaves nothing to cancel.
    std::vector<FileChannel> made;
    for (int channel = 0; channel < channels; ++channel)
        made.push_back(make(channel));
    // With no channels there is nothing to do, but the file has been read by now, so its errors
    // are still thrown.
    if (made.empty()) return;

    // Every recognizer started and not finished yet is cancelled when anything fails, so none is left
    // running behind the error.
    size_t started = 0;
    // Both count completed calls. Of three recognizers, a failed start of number 1 leaves started
    // 1 and finished 0, so 0 and 1 are cancelled; a failed finish of number 1 leaves 3 and 1, so 1
    // and 2 are.
    size_t finished = 0;
    try {
        for (; started < made.size(); ++started)
            made[started].start(token);

        // One second of audio per chunk.
        auto chunk = size_t(rate);
        int available = int(whole->format().channels);
        // One channel is fed to its end before the next begins, unlike in the tap, which serves
        // all channels from each buffer.
        for (int channel = 0; channel < int(made.size()); ++channel) {
            auto mono = AudioKit::copy(*whole, std::min(available - 1, channel));
            // A channel that yields no copy is fed nothing, but its recognizer is still finished
            // below.
            if (!mono) continue;
            auto samples = AudioKit::samples(*mono, 0);
            for (size_t offset = 0; offset < samples.size(); offset += chunk) {
                // feed() takes no token, so cancellation is noticed between chunks and goes
                // through the catch below.
                token.throwIfCancelled();
                // The last chunk may be shorter: 100000 samples at 44100 Hz make chunks of 44100,
                // 44100 and 11800.
                auto last = samples.begin() + ptrdiff_t(std::min(samples.size(), offset + chunk));
                AudioKit::Samples piece(samples.begin() + ptrdiff_t(offset), last);
                made[size_t(channel)].feed(AudioKit::makeBuffer({piece}, mono->format().sampleRate));
            }
        }
        for (; finished < made.size(); ++finished)
            made[finished].finish(token);
    } catch (...) {
        // The one whose start or finish failed is cancelled too: it may hold a half-started engine.
        for (size_t at = finished; at < std::min(started + 1, made.size()); ++at)
            made[at].cancel();
        throw;
    }
}

void RecordingRecognizer::recognize(const std::filesystem::path& file, int channels,
                                    const UpdateHandler& onUpdate,
                                    const std::shared_ptr<SpeechBackend>& backend, const CancelToken& token) {
    recognizeFile(
        file, channels,
        [&](int channel) {
            // The enclosing lambda may capture by reference because recognizeFile() calls it
            // before returning; the recognizer itself is held by the four functions.
            auto recognizer = std::make_shared<ChannelRecognizer>(channel, onUpdate, backend);
            return FileChannel{
                [recognizer](const CancelToken& token) { recognizer->start(token); },
                [recognizer](const SharedPcmBuffer& buffer) { recognizer->feed(buffer); },
                [recognizer](const CancelToken& token) { recognizer->finish(token); },
                [recognizer] { recognizer->cancel(); },
            };
        },
        token);
}

} // namespace quarn
