#include "VelCore/Voice/QwenChannelRecognizer.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Speech/ChannelRecognizer.h"
#include "QuarnAI/Speech/StreamConverter.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/SpeechSegmenter.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace vel {

namespace {

using SegmentEvent = SpeechSegmenter::Event;

const quarn::AudioFormat& qwenTarget() {
    static const quarn::AudioFormat target = quarn::AudioKit::format(SpeechSegmenter::rate, 1);
    return target;
}

} // namespace

struct QwenChannelRecognizer::Core {
    Core(int channel, bool live, UpdateHandler onUpdate, VoiceWorker& worker)
        : channel(channel), live(live), onUpdate(std::move(onUpdate)), worker(worker) {}

    const int channel;
    const bool live;
    const UpdateHandler onUpdate;
    VoiceWorker& worker;

    std::mutex lock;
    // The reader waits here for work, a finish or a cancel.
    std::condition_variable wake;
    SpeechSegmenter segmenter;
    std::unique_ptr<quarn::StreamConverter> converter;
    std::optional<quarn::AudioFormat> sourceFormat;
    std::deque<SegmentEvent> finals;
    std::optional<SegmentEvent> partial;
    bool closed = false;
    bool cancelled = false;
    quarn::Task<void> reader;
    int readersStarted = 0;
    std::exception_ptr failure;

    // The buffer as 16 kHz mono samples, continuing the stream of the buffers before it; none when it
    // cannot be converted. Caller holds `lock`.
    std::optional<std::vector<float>> convert(const quarn::PcmBuffer& buffer) {
        if (!converter || !sourceFormat || !(*sourceFormat == buffer.format())) {
            sourceFormat = buffer.format();
            // The converter is never told the stream ended, so it keeps its state from buffer to buffer.
            converter = quarn::StreamConverter::make(buffer.format(), qwenTarget());
            if (!converter) return std::nullopt;
        }
        auto capacity = quarn::ChannelRecognizer::outputCapacity(
            qwenTarget().sampleRate, buffer.format().sampleRate, buffer.frameLength());
        if (!capacity) return std::nullopt;
        std::optional<quarn::PcmBuffer> output;
        try {
            output.emplace(qwenTarget(), *capacity);
        } catch (const quarn::QuarnError&) {
            return std::nullopt;
        }
        if (!converter->convert(buffer, *output)) return std::nullopt;
        return quarn::AudioKit::samples(*output, 0);
    }

    // Queues segment events: a final drops the waiting partial, which it covers; a newer partial replaces
    // the older one, and without `live` partials are dropped. Caller holds `lock`; true when the reader
    // should be woken.
    bool enqueue(std::vector<SegmentEvent> events) {
        for (auto& event : events) {
            if (event.kind == SegmentEvent::Kind::final) {
                finals.push_back(std::move(event));
                partial.reset();
            } else if (live) {
                partial = std::move(event);
            }
        }
        return !events.empty();
    }

    // The next segment to transcribe, finals first; none once cancelled, or closed with nothing left.
    std::optional<SegmentEvent> next() {
        std::unique_lock guard(lock);
        for (;;) {
            if (cancelled) return std::nullopt;
            if (!finals.empty()) {
                SegmentEvent event = std::move(finals.front());
                finals.pop_front();
                return event;
            }
            if (partial) return std::exchange(partial, std::nullopt);
            if (closed) return std::nullopt;
            wake.wait(guard);
        }
    }

    // The words of a stretch, through a scratch WAV file that is always removed.
    std::string transcribe(const std::vector<float>& samples, const quarn::CancelToken& token) {
        AppPaths::ensure(VoiceWorker::ioFolder());
        auto file = VoiceWorker::ioFolder() / (VoiceWorker::newRequestID() + ".wav");
        try {
            writeWAV(samples, file, SpeechSegmenter::rate);
            std::string text = worker.transcribe(file, "Korean", token);
            removeItemIfPresent(file);
            return text;
        } catch (...) {
            removeItemIfPresent(file);
            throw;
        }
    }

    void readLoop() {
        auto token = quarn::CancelToken::current();
        // The program's end cancels the reader too, also while it waits for work.
        auto registration = token.onCancel([this] {
            {
                std::lock_guard guard(lock);
                cancelled = true;
            }
            wake.notify_all();
        });
        quarn::WorkerPool::Blocking waiting;
        while (auto event = next()) {
            bool isFinal = event->kind == SegmentEvent::Kind::final;
            std::string text;
            try {
                text = transcribe(event->samples, token);
            } catch (const quarn::CancellationError&) {
                return;
            } catch (...) {
                // The first failed final is what finish() reports; a failed partial is only late text.
                if (isFinal) {
                    std::lock_guard guard(lock);
                    if (!failure) failure = std::current_exception();
                }
                continue;
            }
            {
                std::lock_guard guard(lock);
                if (cancelled) return;
                // A final queued meanwhile covers the same speech: this partial text is stale.
                if (!isFinal && !finals.empty()) continue;
            }
            onUpdate(quarn::TranscriptUpdate{channel, std::move(text), event->start, event->end, isFinal});
        }
    }
};

QwenChannelRecognizer::QwenChannelRecognizer(int channel, bool live, UpdateHandler onUpdate)
    : QwenChannelRecognizer(channel, live, std::move(onUpdate), VoiceWorker::shared()) {}

QwenChannelRecognizer::QwenChannelRecognizer(int channel, bool live, UpdateHandler onUpdate,
                                             VoiceWorker& worker)
    : core_(std::make_shared<Core>(channel, live, std::move(onUpdate), worker)) {}

QwenChannelRecognizer::~QwenChannelRecognizer() {
    cancel();
}

int QwenChannelRecognizer::channel() const {
    return core_->channel;
}

bool QwenChannelRecognizer::live() const {
    return core_->live;
}

void QwenChannelRecognizer::start(const quarn::CancelToken& token) {
    {
        std::lock_guard guard(core_->lock);
        if (core_->reader.isValid()) return;
    }
    core_->worker.preload(VoiceModel::asr, token);

    // Its own task, cancelled by nobody but the recognizer (or the program's end).
    quarn::TaskContext context = quarn::TaskContext::current();
    context.token = quarn::CancelToken::detached().child();
    std::lock_guard guard(core_->lock);
    // Two readers would serve one queue out of order: a start racing this one has already won.
    if (core_->reader.isValid()) return;
    core_->reader = quarn::Task<void>::run(std::move(context), [core = core_] { core->readLoop(); });
    ++core_->readersStarted;
}

void QwenChannelRecognizer::feed(const quarn::SharedPcmBuffer& buffer) {
    if (!buffer) return;
    bool wake = false;
    {
        std::lock_guard guard(core_->lock);
        auto samples = core_->convert(*buffer);
        if (!samples || samples->empty() || core_->closed) return;
        wake = core_->enqueue(core_->segmenter.push(*samples));
    }
    if (wake) core_->wake.notify_all();
}

void QwenChannelRecognizer::finish(const quarn::CancelToken& token) {
    quarn::Task<void> reader;
    {
        std::lock_guard guard(core_->lock);
        std::vector<SegmentEvent> last;
        if (!core_->closed) {
            if (auto flushed = core_->segmenter.flush()) last.push_back(std::move(*flushed));
        }
        core_->enqueue(std::move(last));
        core_->closed = true;
        reader = core_->reader;
    }
    core_->wake.notify_all();
    if (reader.isValid()) reader.wait(token);
    std::lock_guard guard(core_->lock);
    if (core_->failure) std::rethrow_exception(core_->failure);
}

void QwenChannelRecognizer::cancel() {
    quarn::Task<void> reader;
    {
        std::lock_guard guard(core_->lock);
        core_->closed = true;
        core_->cancelled = true;
        core_->finals.clear();
        core_->partial.reset();
        reader = core_->reader;
    }
    core_->wake.notify_all();
    if (reader.isValid()) reader.cancel();
}

int QwenChannelRecognizer::readersStarted() const {
    std::lock_guard guard(core_->lock);
    return core_->readersStarted;
}

bool QwenChannelRecognizer::reading() const {
    std::lock_guard guard(core_->lock);
    return core_->reader.isValid() && !core_->reader.isReady();
}

} // namespace vel
