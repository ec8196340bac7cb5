#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "QuarnSupport/CancelToken.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceModel.h"
#include "VelCore/Voice/VoiceReference.h"

namespace quarn {
class MainQueue;
}

namespace vel {

class VoiceWorker;

// Speech with the voice worker's neural models (Fish Audio Drama 3, Qwen3-TTS) in the voice of a speaker
// whose reference recording lies in the catalog's "voices" folder, and the process-wide slots it reads.
// The newest session writes the slots; readers see either the old or the new value. Any thread may use
// any member; the speaking ones block their task (never call them on the main thread).
struct NeuralVoice {
    NeuralVoice() = delete;

    // Awaited by neural speech before it uses the voice worker, so that memory can be freed first; blocks
    // the calling task until room has been made.
    using MakeRoom = std::function<void()>;
    // Whether the voice worker runs with its speech-synthesis model loaded.
    using WorkerSpeaks = std::function<bool()>;

    // The catalog folder whose "voices" folder holds the speakers' reference voices.
    static std::optional<std::filesystem::path> catalogRoot();
    static void setCatalogRoot(std::optional<std::filesystem::path> root);

    // Empty when no session installed one.
    static MakeRoom makeRoom();
    // Replaces the hook; the previous one is released.
    static void setMakeRoom(MakeRoom hook);

    // Installed by the voice worker's client; without a worker in this process the answer is false.
    static bool workerSpeaks();
    static void setWorkerSpeaks(WorkerSpeaks probe);

    // The client speech goes through and the queue whose clock times renderings: the shared ones unless
    // replaced (tests and tools use their own). Null puts the shared one back. The worker must outlive its
    // use.
    static void setWorker(VoiceWorker* worker, quarn::MainQueue* clock = nullptr);

    // The reference of `kind` (ai without one), else ai's: voices/<kind>.wav with its transcript
    // voices/<kind>.txt (UTF-8, trimmed). Nothing without a root or when neither kind has both files.
    static std::optional<VoiceReference> reference(std::optional<quarn::VoiceKind> kind,
                                                   const std::optional<std::filesystem::path>& root);

    // The whole text as one mono Float32 buffer, spoken from `chained` or else the speaker's catalog
    // reference, within 0.6 s per character plus 30 s of the clock. Throws "카탈로그에 화자 목소리(voices/)가
    // 없다", "<model>가 <N>초 안에 끝나지 않았다", "<model>가 빈 소리를 냈다", the voice worker's errors,
    // the file system's and the audio reader's errors, and CancellationError.
    static quarn::SharedPcmBuffer render(const std::string& text, const SpeakerVoice& voice, VoiceModel model,
                                         const std::optional<VoiceReference>& chained = std::nullopt,
                                         const quarn::CancelToken& token = quarn::CancelToken::current());

    // Called with each piece's samples and the rate it was made at, on the worker's reading thread, in
    // order; must return promptly.
    using Piece = std::function<void(const std::vector<float>& samples, double rate)>;
    struct Streamed {
        std::vector<float> samples;
        double rate = 24000;
    };
    // The text piece by piece as the worker makes it, from the speaker's catalog reference; no time limit.
    // Returns every piece's samples in order and the reply's rate (24000 without one). Pieces that cannot
    // be read are skipped. Throws like render, without the time-out.
    static Streamed stream(const std::string& text, const SpeakerVoice& voice, VoiceModel model, Piece piece,
                           const quarn::CancelToken& token = quarn::CancelToken::current());

    // Runs `body` with the model that speaks for `voice` on this machine: Drama 3 with 60 GiB and its model
    // installed unless VEL_VOICE_ENGINE is "qwen", else Qwen3-TTS (0.6B below 15 GiB). A failed Drama 3 body
    // runs again with Qwen3-TTS when that is installed and reads the language, leaving a note in voice.log;
    // a cancelled one is not retried. Throws "목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요",
    // "이 컴퓨터의 목소리(Qwen3-TTS)는 <language>를 읽지 못합니다 — …", and what the body throws.
    template <typename Body> static auto withModel(const SpeakerVoice& voice, Body&& body) {
        using Value = std::invoke_result_t<Body&, VoiceModel>;
        if constexpr (std::is_void_v<Value>) {
            chooseModel(voice, [&](VoiceModel model) { body(model); });
        } else {
            std::optional<Value> value;
            chooseModel(voice, [&](VoiceModel model) { value.emplace(body(model)); });
            return std::move(*value);
        }
    }

    // The unavailable text of the voice that speaks on this machine where this platform cannot run it
    // (it is built on MLX for Apple silicon); none where it runs.
    static std::optional<std::string> platformUnavailable();
    // Why the recordings `what` ("통화 녹음") are not there: that they cannot be made here and why, where
    // the voice that speaks them cannot run; else that they are still to be prepared.
    static std::string missingRecordings(const std::string& what);

    // Appends "— <date> <message>" to logs/voice.log when that file exists. Never fails.
    static void note(const std::string& message) noexcept;

    // 12 hexadecimal digits of SHA-256 over the names and bytes of root/voices/*, hidden files left out;
    // changes whenever a reference changes. Never fails.
    static std::string referenceVersion(const std::filesystem::path& root) noexcept;

  private:
    static void chooseModel(const SpeakerVoice& voice, const std::function<void(VoiceModel)>& body);
};

// The samples of one stream, collected from the worker's reading thread.
struct SampleBox {
    std::mutex lock;
    std::vector<float> samples;
};

// When the first audio of a spoken reply arrived.
struct FirstMoment {
    std::mutex lock;
    std::optional<std::chrono::system_clock::time_point> at;

    // Sets `at` the first time; later marks change nothing. The caller holds `lock`.
    void mark();
};

} // namespace vel
