/*
 * Runs playback, at-once transcription and the microphone, and publishes their progress as
 * observable fields. A run clears the old figures, hands its recognizer the update handler and
 * blocks in it; transcript updates and levels come back as jobs on the queue, so they can land
 * after the blocking call returned. That is why a successful run settles briefly before it reports
 * itself inactive. Playback needs prepare() before each play(), and the microphone's figures come
 * from a clock that reposts itself on the queue.
 */
#include "VelCore/Voice/Listening.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/QueueSleep.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Run/TextMetrics.h"

namespace vel {

namespace {

// The lines a channel finished, in line order, joined by single spaces.
std::string heardOn(const quarn::LiveTranscript& transcript, int channel) {
    std::string heard;
    for (const auto& line : transcript.lines) {
        if (line.channel != channel) continue;
        if (!heard.empty()) heard += ' ';
        heard += line.text;
    }
    return heard;
}

} // namespace

std::shared_ptr<Listening> Listening::make(quarn::MainQueue& queue, ListeningOptions options) {
    return std::shared_ptr<Listening>(new Listening(queue, std::move(options)));
}

Listening::Listening(quarn::MainQueue& queue, ListeningOptions options)
    : queue_(queue), options_(std::move(options)), transcript_({}, queue), position_(0, queue),
      duration_(0, queue), level_(0, queue), isActive_(false, queue), seconds_(0, queue),
      recognizer_(nullptr, queue), mic_(nullptr, queue) {}

std::shared_ptr<quarn::AudioEngine> Listening::newEngine() const {
    if (options_.engine) return options_.engine();
    return std::make_shared<quarn::AudioEngine>();
}

void Listening::reset() {
    transcript_.setIfChanged(quarn::LiveTranscript{});
    position_.setIfChanged(0);
    duration_.setIfChanged(0);
    seconds_.setIfChanged(0);
}

RecordingRecognizer::UpdateHandler Listening::updateHandler() {
    // The handler refers to the queue directly, so the queue must outlive each recognizer that
    // holds it. The state is locked only inside the posted job; if it is gone by then, the update
    // is dropped.
    return [weak = weak_from_this(), &queue = queue_](const quarn::TranscriptUpdate& update) {
        queue.post([weak, update] {
            auto self = weak.lock();
            if (!self) return;
            self->transcript_.update([&](quarn::LiveTranscript& transcript) { transcript.apply(update); });
        });
    };
}

MicRecognizer::LevelHandler Listening::levelHandler() {
    return [weak = weak_from_this(), &queue = queue_](float level) {
        queue.post([weak, level] {
            if (auto self = weak.lock()) self->level_.setIfChanged(level);
        });
    };
}

void Listening::dropRecording(const std::shared_ptr<RecordingRecognizer>& made) {
    made->stop();
    // Another recording may have taken the slot meanwhile; without the comparison this would
    // release the newer one.
    if (recognizer_.get() == made) recognizer_.set(nullptr);
}

void Listening::prepare(const std::filesystem::path& url, int channels, const quarn::CancelToken& token) {
    reset();
    duration_.setIfChanged(quarn::AudioKit::duration(url).value_or(0));
    auto made =
        std::make_shared<RecordingRecognizer>(url, channels, queue_, newEngine(), options_.recognizers);
    // Held before the blocking preparation, so that stop() from another thread can already reach
    // it.
    recognizer_.set(made);
    try {
        made->prepare(updateHandler(), token);
    } catch (...) {
        dropRecording(made);
        throw;
    }
    // Preparation can return normally although the token was cancelled meanwhile; the recording
    // must not stay held then.
    if (token.isCancelled()) {
        dropRecording(made);
        token.throwIfCancelled();
    }
}

void Listening::play(const quarn::CancelToken& token) {
    auto held = recognizer_.get();
    // Also reached by a second play() in a row, since a finished playback clears the slot below.
    if (!held) throw quarn::QuarnError("녹음 재생을 준비하지 않았다");
    isActive_.setIfChanged(true);
    const double start = queue_.now();
    // Called on the queue by the recording's own clock.
    auto position = [weak = weak_from_this()](double seconds) {
        if (auto self = weak.lock()) self->position_.setIfChanged(seconds);
    };
    try {
        held->play(position, token);
    } catch (...) {
        isActive_.setIfChanged(false);
        throw;
    }
    // Cleared only on success: the catch above leaves the recording held.
    recognizer_.set(nullptr);
    // Must come before the seconds are taken: a playback of 10 s then reads about 10.15.
    settle(token);
    seconds_.setIfChanged(queue_.now() - start);
    isActive_.setIfChanged(false);
}

void Listening::listen(const std::filesystem::path& url, int channels, Pace pace,
                       const quarn::CancelToken& token) {
    if (pace == Pace::live) {
        prepare(url, channels, token);
        play(token);
        return;
    }
    transcribeAtOnce(url, channels, token);
}

void Listening::transcribeAtOnce(const std::filesystem::path& url, int channels,
                                 const quarn::CancelToken& token) {
    reset();
    duration_.setIfChanged(quarn::AudioKit::duration(url).value_or(0));
    isActive_.setIfChanged(true);
    const double start = queue_.now();
    try {
        RecordingRecognizer::runFast(url, channels, updateHandler(), options_.recognizers, token);
    } catch (...) {
        isActive_.setIfChanged(false);
        throw;
    }
    // Nothing moves the position during an at-once run, so it jumps to the full length here.
    position_.setIfChanged(duration_.get());
    settle(token);
    seconds_.setIfChanged(queue_.now() - start);
    isActive_.setIfChanged(false);
}

void Listening::startMic(const quarn::CancelToken& token) {
    reset();
    auto made = std::make_shared<MicRecognizer>(newEngine(), options_.recognizers);
    mic_.set(made);
    isActive_.setIfChanged(true);
    const double start = queue_.now();
    // Tells this opening's clock from an earlier one. If the microphone is closed and opened again
    // within 0.2 s, `isActive` is true when the old tick runs, and only the number, say 1 against
    // 2, ends it.
    const unsigned long generation = ++micGeneration_;
    try {
        made->start(0, updateHandler(), levelHandler(), token);
    } catch (...) {
        // Nothing half-open stays behind: the microphone is closed and the state is idle again.
        made->cancel();
        if (mic_.get() == made) mic_.set(nullptr);
        isActive_.setIfChanged(false);
        throw;
    }
    // The clock begins only once the microphone has opened, but counts from `start`, taken before
    // that, so the time spent opening is included.
    queue_.post([weak = weak_from_this(), start, generation] { tickMicClock(weak, start, generation); });
}

void Listening::tickMicClock(const std::weak_ptr<Listening>& weak, double start, unsigned long generation) {
    auto self = weak.lock();
    if (!self || !self->isActive_.get() || self->micGeneration_ != generation) return;
    // Measured from the start instead of adding 0.2 per tick, so late ticks do not add up to a
    // drift.
    const double open = self->queue_.now() - start;
    self->position_.setIfChanged(open);
    self->duration_.setIfChanged(open);
    self->queue_.postAfter(std::chrono::duration<double>(micClockSeconds),
                           [weak, start, generation] { tickMicClock(weak, start, generation); });
}

void Listening::stopMic(const quarn::CancelToken& token) {
    if (auto held = mic_.get()) held->stop(token);
    mic_.set(nullptr);
    // `isActive` is still true during this wait, so the microphone clock keeps moving until it
    // ends.
    settle(token);
    isActive_.setIfChanged(false);
    // Set after the settling wait, which gives level reports still in the queue time to run before
    // the meter goes to zero.
    level_.setIfChanged(0);
}

void Listening::stop() {
    if (auto held = recognizer_.get()) held->stop();
    // Closing the microphone may wait for its device; nobody waits for that here.
    quarn::TaskContext context = quarn::TaskContext::current();
    // The closing gets a token apart from the caller's, so cancelling the caller does not cancel
    // it.
    context.token = quarn::CancelToken::detached().child();
    // A strong reference on purpose: the state must live until the microphone is closed.
    quarn::Task<void>::run(std::move(context), [self = shared_from_this()] {
        if (auto held = self->mic_.get()) held->cancel();
    });
    isActive_.setIfChanged(false);
}

void Listening::settle(const quarn::CancelToken& token) const {
    quarn::sleepOn(queue_, settlingSeconds, token);
}

std::map<int, double> Listening::errorRates(const RecordingTruth& truth) const {
    return errorRates(truth, transcript_.get());
}

std::map<int, double> Listening::errorRates(const RecordingTruth& truth, const quarn::LiveTranscript& heard) {
    std::map<int, std::string> said;
    for (const auto& turn : truth.turns) {
        // The first turn of a channel creates its empty text here. Turns are joined with single
        // spaces just as heardOn() joins lines, so both sides are built alike.
        auto& text = said[turn.channel];
        if (!text.empty()) text += ' ';
        text += turn.text;
    }
    std::map<int, double> rates;
    for (const auto& [channel, text] : said) {
        // A channel of the truth on which nothing was heard is compared with an empty text and
        // still gets a rate.
        rates[channel] = TextMetrics::cer(TextMetrics::digitsForComparison(text),
                                          TextMetrics::digitsForComparison(heardOn(heard, channel)));
    }
    return rates;
}

} // namespace vel
