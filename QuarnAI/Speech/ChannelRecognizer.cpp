/*
 * Passes live audio buffers through a format converter into a speech analysis, while a separate
 * task reads the results and hands them to the update handler. start must succeed before feed has
 * any effect, and finish or cancel then ends the input. The analysis, formats, converter and task
 * are shared under the lock; finish and cancel copy what they need and release it before acting.
 */
#include "QuarnAI/Speech/ChannelRecognizer.h"

#include <cmath>

#include "QuarnAI/Speech/SpeechAssets.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

constexpr double converterHeadroomFrames = 256;

} // namespace

ChannelRecognizer::ChannelRecognizer(int channel, UpdateHandler onUpdate,
                                     std::shared_ptr<SpeechBackend> backend)
    : channel_(channel), onUpdate_(std::move(onUpdate)), backend_(std::move(backend)) {}

ChannelRecognizer::~ChannelRecognizer() {
    // Released without finishing: the result task ends on its own once the analysis has ended.
    if (analysis_) analysis_->cancelNow();
    if (results_.isValid()) results_.cancel();
}

std::optional<uint32_t> ChannelRecognizer::outputCapacity(double targetRate, double sourceRate,
                                                          uint32_t frames) {
    // 4800 frames from 48000 to 16000 Hz give 1600 + 256 = 1856. A source rate of 0 gives infinity
    // or not-a-number, caught below before the cast, which would be undefined for a value that
    // does not fit.
    double capacity = targetRate / sourceRate * double(frames) + converterHeadroomFrames;
    if (!std::isfinite(capacity) || capacity < 0 || capacity >= 4294967296.0) return std::nullopt;
    return uint32_t(capacity);
}

void ChannelRecognizer::start(const CancelToken& token) {
    std::string locale = SpeechAssets::requireKorean(*backend_);
    if (auto request = backend_->assetRequest(locale)) request->downloadAndInstall(token);
    auto target = backend_->preferredFormat(locale);
    if (!target) throw QuarnError("음성 인식 형식을 정하지 못했다");
    std::shared_ptr<SpeechAnalysis> analysis =
        backend_->start(locale, SpeechAnalysis::Reporting::progressive);

    // Its own task, cancelled by nobody but the recognizer (or the program's end).
    TaskContext context = TaskContext::current();
    context.token = CancelToken::detached().child();
    // The task captures copies of the handler and channel and shares the analysis, but not `this`,
    // so it may outlive the recognizer. It ends when the analysis has no further result.
    auto results = Task<void>::run(std::move(context), [analysis, onUpdate = onUpdate_, channel = channel_] {
        auto token = CancelToken::current();
        WorkerPool::Blocking waiting;
        while (auto result = analysis->nextResult(token))
            onUpdate(TranscriptUpdate{channel, result->text, result->start, result->end, result->isFinal});
    });

    // Stored together and only after every step that may throw, so feed sees either no analysis or
    // one with its target format.
    std::lock_guard lock(lock_);
    analysis_ = std::move(analysis);
    targetFormat_ = *target;
    results_ = std::move(results);
}

void ChannelRecognizer::feed(const SharedPcmBuffer& buffer) {
    if (!buffer) return;
    std::lock_guard lock(lock_);
    if (!targetFormat_ || !analysis_) return;
    // One converter serves successive buffers until the source format changes. If none can be made
    // the pointer stays null, and the next buffer tries again.
    if (!converter_ || !(sourceFormat_ == buffer->format())) {
        sourceFormat_ = buffer->format();
        converter_ = StreamConverter::make(buffer->format(), *targetFormat_);
        ++convertersMade_;
        if (!converter_) return;
    }
    auto capacity =
        outputCapacity(targetFormat_->sampleRate, buffer->format().sampleRate, buffer->frameLength());
    if (!capacity) return;
    std::shared_ptr<PcmBuffer> output;
    try {
        output = std::make_shared<PcmBuffer>(*targetFormat_, *capacity);
    } catch (const QuarnError&) {
        return;
    }
    if (!converter_->convert(*buffer, *output) || output->frameLength() == 0) return;
    // Still under the lock, so buffers reach the analysis in the order they were converted.
    analysis_->feed(output);
}

void ChannelRecognizer::finish(const CancelToken& token) {
    std::shared_ptr<SpeechAnalysis> analysis;
    Task<void> results;
    {
        // Copied out so that the waits below happen without the lock and feed or cancel can run
        // meanwhile.
        std::lock_guard lock(lock_);
        analysis = analysis_;
        results = results_;
    }
    if (analysis) {
        // The order matters: the end of input first, then finalizing what was queued, and only
        // then waiting for the task that delivers the results.
        analysis->endInput();
        analysis->finalizeThroughEndOfInput(token);
    }
    if (results.isValid()) results.get(token);
}

void ChannelRecognizer::cancel() {
    std::shared_ptr<SpeechAnalysis> analysis;
    Task<void> results;
    {
        std::lock_guard lock(lock_);
        analysis = analysis_;
        results = results_;
    }
    if (analysis) {
        analysis->endInput();
        analysis->cancelNow();
    }
    if (results.isValid()) results.cancel();
}

int ChannelRecognizer::convertersMade() const {
    std::lock_guard lock(lock_);
    return convertersMade_;
}

} // namespace quarn
