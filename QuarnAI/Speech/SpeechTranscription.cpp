/*
 * Transcribes a whole audio file by running two sides of one analysis at once. transcribe checks
 * the language, installs missing assets, reads the file and starts the analysis; a spawned task
 * then collects results into lines while the calling thread converts and feeds the audio. The two
 * sides meet only in the shared analysis: ending its input and finalizing it is what lets the
 * collector's loop finish and hand back the lines.
 */
#include "QuarnAI/Speech/SpeechTranscription.h"

#include <cmath>
#include <optional>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnAI/Speech/StreamConverter.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

// Joins results into lines of at most lineLimit − 1 characters, in result order.
std::vector<MeetingTranscriptLine> collectLines(SpeechAnalysis& analysis, double duration,
                                                const Transcriber::Progress& progress) {
    auto token = CancelToken::current();
    WorkerPool::Blocking waiting;
    std::vector<MeetingTranscriptLine> lines;
    std::optional<MeetingTranscriptLine> pending;
    size_t pendingCharacters = 0;
    while (auto result = analysis.nextResult(token)) {
        std::string text = SpeechText::trimmed(result->text);
        if (text.empty()) continue;
        // A file without frames has duration 0 and must not be divided by. The cap covers results
        // that end past the file: an end of 12 s in a 10 s file reports 1.0.
        if (duration > 0 && std::isfinite(result->end) && progress)
            progress(std::min(result->end / duration, 1.0));
        size_t characters = Unicode::graphemeCount(text);
        // The joining space is left out of this test: 100 pending characters and 59 new ones join,
        // 100 and 60 start a new line. A single text over the limit stays whole.
        if (pending && pendingCharacters + characters < SpeechTranscription::lineLimit) {
            pending->text += " " + text;
            pendingCharacters += 1 + characters;
            continue;
        }
        if (pending) lines.push_back(std::move(*pending));
        // The line keeps the start of its first text; texts joined later do not change it.
        pending = MeetingTranscriptLine{std::isfinite(result->start) ? result->start : 0.0, std::move(text)};
        pendingCharacters = characters;
    }
    if (pending) lines.push_back(std::move(*pending));
    return lines;
}

// Feeds the whole file in one-second pieces of the recognizer's format; false when there was no audio.
bool feedFile(SpeechAnalysis& analysis, const PcmBuffer& file, const AudioFormat& target,
              const CancelToken& token) {
    if (file.frameLength() == 0) return false;
    auto converter = StreamConverter::make(file.format(), target);
    if (!converter) throw QuarnError("음성 인식 형식을 정하지 못했다");
    // One second of frames, and at least one frame, since a step of 0 would never end the loop. At
    // 44100 Hz, 100000 frames go out as 44100, 44100 and 11800.
    auto chunk = uint32_t(std::max(1.0, std::floor(file.format().sampleRate)));
    for (uint32_t offset = 0; offset < file.frameLength(); offset += chunk) {
        token.throwIfCancelled();
        uint32_t count = std::min(chunk, file.frameLength() - offset);
        PcmBuffer piece(file.format(), count);
        for (uint32_t channel = 0; channel < file.format().channels; ++channel) {
            auto source = file.floatChannel(channel);
            std::copy_n(source.begin() + offset, count, piece.floatChannel(channel).begin());
        }
        piece.setFrameLength(count);
        // Room for the resampled piece plus spare frames, because the resampler can release frames
        // held back from earlier pieces: 48000 frames from 48 kHz to 16 kHz get a capacity of
        // 16256.
        double capacity = target.sampleRate / file.format().sampleRate * count + 256;
        auto output = std::make_shared<PcmBuffer>(target, uint32_t(capacity));
        if (!converter->convert(piece, *output)) throw QuarnError("음성 인식 형식을 정하지 못했다");
        // A short piece may yield nothing yet. Each piece has its own output buffer because feed
        // queues it for later use.
        if (output->frameLength() > 0) analysis.feed(output);
    }
    return true;
}

} // namespace

SpeechTranscription::SpeechTranscription(std::string locale, std::shared_ptr<SpeechBackend> backend)
    : locale_(std::move(locale)), backend_(std::move(backend)) {}

std::vector<MeetingTranscriptLine> SpeechTranscription::transcribe(const std::filesystem::path& file,
                                                                   const Progress& progress,
                                                                   const CancelToken& token) {
    auto supported = backend_->supportedLocale(locale_);
    if (!supported) throw QuarnError("이 컴퓨터는 " + locale_ + " 받아쓰기를 지원하지 않는다");
    if (auto request = backend_->assetRequest(*supported)) request->downloadAndInstall(token);

    auto audio = AudioKit::read(file);
    double duration = double(audio->frameLength()) / audio->format().sampleRate;
    // Without a preference, the audio goes in at the file's own rate.
    auto target =
        backend_->preferredFormat(*supported).value_or(AudioKit::format(audio->format().sampleRate, 1));
    std::shared_ptr<SpeechAnalysis> analysis =
        backend_->start(*supported, SpeechAnalysis::Reporting::finalOnly);

    // Collecting starts first, so results are taken while the file is analysed.
    auto collecting =
        spawn([analysis, duration, progress] { return collectLines(*analysis, duration, progress); });
    try {
        bool heard = feedFile(*analysis, *audio, target, token);
        analysis->endInput();
        // An empty file has nothing to finalize; cancelNow ends the results, so the collector
        // returns no lines.
        if (heard)
            analysis->finalizeThroughEndOfInput(token);
        else
            analysis->cancelNow();
    } catch (...) {
        // The collector may be blocked in nextResult, so its token is cancelled and the results
        // are ended too. It shares ownership of analysis and can outlive this call.
        collecting.cancel();
        analysis->cancelNow();
        throw;
    }
    // The collector has made its last report by the time this returns, so 1.0 comes last.
    auto lines = collecting.get(token);
    if (progress) progress(1.0);
    return lines;
}

} // namespace quarn
