/*
 * Turns text into speech through the voice worker, as one buffer or piece by piece, and decides
 * which model speaks. A request looks up a reference recording with its transcript, lets the
 * room-making hook run for the tts model, and has the worker speak towards a scratch file.
 * chooseModel() runs a caller's body with the chosen model and may run it again with the Qwen one.
 * Hooks and replacements live in one process-wide set of slots behind a mutex; hooks are copied
 * out under it and called after it is released.
 */
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Voice/NeuralVoice.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Sha256.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

// `lock` guards the other fields. `worker` and `clock` are not owned, and null stands for the
// shared one; whoever sets them must keep them alive while requests use them.
struct NeuralVoiceSlots {
    std::mutex lock;
    std::optional<fs::path> catalogRoot;
    NeuralVoice::MakeRoom makeRoom;
    NeuralVoice::WorkerSpeaks workerSpeaks;
    VoiceWorker* worker = nullptr;
    quarn::MainQueue* clock = nullptr;
};

// Never destroyed: hooks may be read by tasks that run while the program exits.
NeuralVoiceSlots& neuralVoiceSlots() {
    static auto* slots = new NeuralVoiceSlots();
    return *slots;
}

struct SpeakingClient {
    VoiceWorker& worker;
    quarn::MainQueue& clock;
};

// Both pointers are read under one lock, so a worker and a clock set together are also seen
// together. The references returned are used after the lock is released.
SpeakingClient speakingClient() {
    VoiceWorker* worker = nullptr;
    quarn::MainQueue* clock = nullptr;
    {
        std::lock_guard guard(neuralVoiceSlots().lock);
        worker = neuralVoiceSlots().worker;
        clock = neuralVoiceSlots().clock;
    }
    return SpeakingClient{worker ? *worker : VoiceWorker::shared(),
                          clock ? *clock : quarn::MainQueue::shared()};
}

const std::string missingVoiceMessage = "카탈로그에 화자 목소리(voices/)가 없다";

// The worker's language: the first two characters of the voice's language code.
std::string neuralLanguageCode(const SpeakerVoice& voice) {
    // A code such as "ko-KR" becomes "ko".
    return firstGraphemes(voice.language, 2);
}

std::string emptyAudioMessage(VoiceModel model) {
    return std::string(model.title()) + "가 빈 소리를 냈다";
}

// Runs before the worker is asked to speak. makeRoom() returns a copy, so the hook runs without
// the slots' lock, and an error it throws ends the request.
void makeRoomBeforeDrama3(VoiceModel model) {
    if (model != VoiceModel::tts) return;
    if (auto hook = NeuralVoice::makeRoom()) hook();
}

fs::path newScratchOutput() {
    auto io = VoiceWorker::ioFolder();
    AppPaths::ensure(io);
    // A random name keeps requests running at the same time from writing to the same file.
    return io / (quarn::SpeechText::randomUUID() + ".wav");
}

std::optional<std::string> readUTF8File(const fs::path& file) {
    // A transcript is a line or two: bounded, and only a regular file (a FIFO would block the read).
    auto text = quarn::readRegularFileIfPossible(file, quarn::FileLimit::small);
    // Broken text counts as no transcript, so the lookup moves on to its next candidate.
    if (!text || !quarn::Unicode::isValidUTF8(*text)) return std::nullopt;
    return text;
}

std::string trimmedText(const std::string& text) {
    constexpr const char* blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    // A text of blanks alone ends here; past this line a last non-blank character must exist. For
    // "  hi\n", `first` is 2 and `last` is 3, which gives two characters from 2.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<fs::path> NeuralVoice::catalogRoot() {
    std::lock_guard guard(neuralVoiceSlots().lock);
    return neuralVoiceSlots().catalogRoot;
}

void NeuralVoice::setCatalogRoot(std::optional<fs::path> root) {
    std::lock_guard guard(neuralVoiceSlots().lock);
    neuralVoiceSlots().catalogRoot = std::move(root);
}

NeuralVoice::MakeRoom NeuralVoice::makeRoom() {
    std::lock_guard guard(neuralVoiceSlots().lock);
    return neuralVoiceSlots().makeRoom;
}

void NeuralVoice::setMakeRoom(MakeRoom hook) {
    MakeRoom previous;
    {
        std::lock_guard guard(neuralVoiceSlots().lock);
        previous = std::exchange(neuralVoiceSlots().makeRoom, std::move(hook));
    }
    // Released outside the lock: what it holds may take a while to let go.
}

bool NeuralVoice::workerSpeaks() {
    WorkerSpeaks probe;
    {
        std::lock_guard guard(neuralVoiceSlots().lock);
        // Copied so that it runs after the lock is released: the mutex is not recursive, and a
        // probe that used these accessors would otherwise block itself.
        probe = neuralVoiceSlots().workerSpeaks;
    }
    return probe && probe();
}

void NeuralVoice::setWorkerSpeaks(WorkerSpeaks probe) {
    std::lock_guard guard(neuralVoiceSlots().lock);
    neuralVoiceSlots().workerSpeaks = std::move(probe);
}

void NeuralVoice::setWorker(VoiceWorker* worker, quarn::MainQueue* clock) {
    std::lock_guard guard(neuralVoiceSlots().lock);
    neuralVoiceSlots().worker = worker;
    neuralVoiceSlots().clock = clock;
}

std::optional<VoiceReference> NeuralVoice::reference(std::optional<quarn::VoiceKind> kind,
                                                     const std::optional<fs::path>& root) {
    if (!root) return std::nullopt;
    // The requested kind comes first, then the ai voice as fallback. Without a kind, or with ai
    // itself, the second round only repeats the failed lookup. A candidate counts only when it has
    // both a readable transcript and a recording, since the two are handed on as a pair.
    for (quarn::VoiceKind candidate :
         {kind.value_or(quarn::VoiceKind::ai), quarn::VoiceKind(quarn::VoiceKind::ai)}) {
        auto folder = *root / "voices";
        auto name = std::string(candidate.rawValue());
        auto text = readUTF8File(folder / (name + ".txt"));
        if (!text) continue;
        auto audio = folder / (name + ".wav");
        std::error_code error;
        if (!fs::exists(audio, error)) continue;
        return VoiceReference{audio, trimmedText(*text)};
    }
    return std::nullopt;
}

quarn::SharedPcmBuffer NeuralVoice::render(const std::string& text, const SpeakerVoice& voice,
                                           VoiceModel model, const std::optional<VoiceReference>& chained,
                                           const quarn::CancelToken& token) {
    // A chained reference wins over the catalog, which is then not looked at.
    auto reference = chained ? chained : NeuralVoice::reference(voice.kind, catalogRoot());
    if (!reference) throw quarn::QuarnError(missingVoiceMessage);
    makeRoomBeforeDrama3(model);
    auto out = newScratchOutput();
    // 0.6 s per grapheme plus 30 s: a text of 100 graphemes gets 90 s, an empty one 30 s.
    double limit = double(quarn::Unicode::graphemeCount(text)) * 0.6 + 30;

    auto client = speakingClient();
    // The request ends when the caller cancels or the clock passes the limit, whichever comes first.
    auto request = token.child();
    // Tells a timeout from the caller's own cancellation, as both end the same request. Shared
    // with the timer's job, which may still be running when this function has returned.
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    auto timer = client.clock.postAfter(std::chrono::duration<double>(limit), [request, timedOut] {
        *timedOut = true;
        // The flag is set before the cancel, so the catch below finds it true when this cancel
        // ended the speaking.
        request.cancel(quarn::CancelReason::deadline);
    });
    try {
        client.worker.speak(text, model, neuralLanguageCode(voice), reference, out, nullptr, request);
    } catch (...) {
        timer.cancel();
        removeItemIfPresent(out);
        // When the caller cancelled as well, the original error goes out unchanged. The limit is
        // cut to whole seconds for the message: 30.6 reads as 30.
        if (*timedOut && !token.isCancelled())
            throw quarn::QuarnError(std::string(model.title()) + "가 " + std::to_string(int64_t(limit)) +
                                    "초 안에 끝나지 않았다");
        throw;
    }
    timer.cancel();

    quarn::SharedPcmBuffer buffer;
    try {
        buffer = quarn::AudioKit::read(out);
    } catch (...) {
        removeItemIfPresent(out);
        throw;
    }
    // Removed before the checks below, so an empty result leaves no file behind either.
    removeItemIfPresent(out);
    if (!buffer || buffer->frameLength() == 0) throw quarn::QuarnError(emptyAudioMessage(model));
    // Conversion may yield nothing; the buffer then goes out in the format it was read in, so
    // callers must not assume one fixed format.
    auto converted = quarn::AudioKit::convert(buffer);
    return converted ? converted : buffer;
}

NeuralVoice::Streamed NeuralVoice::stream(const std::string& text, const SpeakerVoice& voice,
                                          VoiceModel model, Piece piece, const quarn::CancelToken& token) {
    auto reference = NeuralVoice::reference(voice.kind, catalogRoot());
    if (!reference) throw quarn::QuarnError(missingVoiceMessage);
    makeRoomBeforeDrama3(model);
    auto out = newScratchOutput();
    // Shared with the chunk handler, so the samples stay valid for as long as the worker keeps
    // that handler.
    auto box = std::make_shared<SampleBox>();

    auto chunk = [box, piece = std::move(piece)](const fs::path& file) {
        try {
            auto buffer = quarn::AudioKit::read(file);
            auto converted = quarn::AudioKit::convert(buffer);
            auto samples = quarn::AudioKit::samples(converted ? *converted : *buffer, 0);
            {
                // Held just for the append, so a slow `piece` does not block others from the
                // samples.
                std::lock_guard guard(box->lock);
                box->samples.insert(box->samples.end(), samples.begin(), samples.end());
            }
            if (piece) piece(samples, buffer->format().sampleRate);
        } catch (...) {
            // A piece that cannot be read is left out; the rest of the stream goes on.
        }
        // Reached after a failure too, so no piece file stays behind. An error thrown by `piece`
        // is swallowed in the same way, but its samples are already in the box by then.
        removeItemIfPresent(file);
    };
    // The caller's token is passed on as it is; the time limit of render() has no counterpart
    // here.
    auto spoken = speakingClient().worker.speak(text, model, neuralLanguageCode(voice), reference, out,
                                                std::move(chunk), token);

    Streamed streamed;
    streamed.rate = spoken.rate;
    {
        std::lock_guard guard(box->lock);
        streamed.samples = std::move(box->samples);
    }
    // Pieces that could not be read were skipped, so this also covers a stream in which none was
    // readable.
    if (streamed.samples.empty()) throw quarn::QuarnError(emptyAudioMessage(model));
    return streamed;
}

// `body` must bear a second run: after a failure with the tts model it may be called again from
// the start with the Qwen model, even if it had already produced some sound.
void NeuralVoice::chooseModel(const SpeakerVoice& voice, const std::function<void(VoiceModel)>& body) {
    auto code = neuralLanguageCode(voice);
    auto memory = VoiceEngineChoice::physicalMemory();
    VoiceModel qwen = VoiceEngineChoice::qwenModel(memory);
    const auto chosen = VoiceEngineChoice::speakingModel(memory);
    if (chosen == VoiceModel::tts) {
        try {
            body(VoiceModel::tts);
            return;
        } catch (const quarn::CancellationError& cancelled) {
            // Caught ahead of the general handler, so a cancelled request is not spoken again by
            // the other model. The reason is carried over.
            throw quarn::CancellationError(cancelled.reason());
        } catch (const std::exception& error) {
            // An ordinary error raised while the task is cancelled counts as a cancellation, not
            // as a reason to fall back.
            if (quarn::CancelToken::current().isCancelled()) throw quarn::CancellationError();
            // The fallback needs both the installed model and a language it speaks; otherwise the
            // first error goes to the caller.
            if (!VoiceRuntime::isInstalled(qwen) || !VoiceEngineChoice::qwenSpeaks(code)) throw;
            note("Drama 3 실패, Qwen3-TTS로: " + quarn::QuarnError::describe(error));
        }
        // Outside the try, so a failure of this second run reaches the caller.
        body(qwen);
        return;
    }
    if (!chosen) {
        // Never sends the user to prepare what this platform cannot run.
        if (!quarn::PlatformEngines::mlxRuns())
            throw quarn::QuarnError(
                quarn::PlatformEngines::unavailableText(VoiceEngineChoice::plannedModel(memory).title()));
        throw quarn::QuarnError("목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요");
    }
    // Only a Qwen choice gets this far. The language is checked before `body` runs, so an
    // unsupported one fails without any worker request.
    if (!VoiceEngineChoice::qwenSpeaks(code))
        throw quarn::QuarnError("이 컴퓨터의 목소리(Qwen3-TTS)는 " + quarn::Translator::languageName(code) +
                                "를 읽지 못합니다 — 메모리 64GB 이상에서 Drama 3가 읽습니다");
    body(qwen);
}

std::optional<std::string> NeuralVoice::platformUnavailable() {
    if (quarn::PlatformEngines::mlxRuns()) return std::nullopt;
    return quarn::PlatformEngines::unavailableText(
        VoiceEngineChoice::plannedModel(VoiceEngineChoice::physicalMemory()).title());
}

std::string NeuralVoice::missingRecordings(const std::string& what) {
    // Asked first, because advice to prepare the recordings would lead nowhere on a platform that
    // cannot make them.
    if (auto text = platformUnavailable())
        return quarn::withParticle(what, quarn::Particle::object) + " 만들 수 없다 — " + *text;
    return quarn::withParticle(what, quarn::Particle::subject) + " 없다 — 먼저 준비하세요";
}

void NeuralVoice::note(const std::string& message) noexcept {
    try {
        auto file = AppPaths::logs() / "voice.log";
        std::error_code error;
        // Only appended to: the worker's process makes the log.
        if (!fs::is_regular_file(fs::symlink_status(file, error))) return;
        // Opened as every log is: never through a link, never blocking on a FIFO put there meanwhile.
        int fd = quarn::openLogForAppend(file, 0644);
        if (fd < 0) return;
        auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        // gmtime_r gives UTC, which the fixed +0000 in the format below relies on.
        gmtime_r(&now, &local);
        char date[64];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &local);
        quarn::writeAll(fd, "\xE2\x80\x94 " + std::string(date) + " " + message + "\n");
        ::close(fd);
    } catch (...) {
        // A note is a courtesy: speech goes on without it.
    }
}

std::string NeuralVoice::referenceVersion(const fs::path& root) noexcept {
    try {
        std::vector<std::string> names;
        std::error_code error;
        // Errors go to `error` instead of being thrown: a missing folder gives an empty list, and
        // a failing step ends it with the names found so far.
        for (fs::directory_iterator entry(root / "voices", error), end; !error && entry != end;
             entry.increment(error)) {
            auto name = entry->path().filename().string();
            if (!name.starts_with(".")) names.push_back(name);
        }
        // Directory order is unspecified; without sorting, the same files could give different
        // versions.
        std::sort(names.begin(), names.end());
        quarn::Sha256 digest;
        for (const auto& name : names) {
            // The name counts even when the entry is not read below, so adding or renaming any
            // listed entry changes the version.
            digest.update(name);
            // Only regular files are read: a FIFO among them would hold the digest for good.
            if (!fs::is_regular_file(fs::symlink_status(root / "voices" / name, error))) continue;
            std::ifstream in(root / "voices" / name, std::ios::binary);
            if (!in) continue;
            char block[64 * 1024];
            // The last block is usually short: read() then fails but gcount() is above zero. A
            // file of 102,400 bytes gives 65,536, then 36,864, and the third read gives 0 and ends
            // the loop.
            while (in.read(block, sizeof block) || in.gcount() > 0)
                digest.update(block, size_t(in.gcount()));
        }
        auto bytes = digest.finish();
        std::string hex;
        char digits[3];
        // Six bytes give twelve hex digits. Each is padded to two, so 10 becomes "0a", and
        // `digits` has room for the closing zero.
        for (size_t at = 0; at < 6; ++at) {
            std::snprintf(digits, sizeof digits, "%02x", unsigned(bytes[at]));
            hex += digits;
        }
        return hex;
    } catch (...) {
        // The function is noexcept, so a thrown error still has to end in a version of the same
        // length.
        return "e3b0c44298fc";
    }
}

void FirstMoment::mark() {
    // Only the first call sets the time; later calls leave it as it is.
    if (!at) at = std::chrono::system_clock::now();
}

} // namespace vel
