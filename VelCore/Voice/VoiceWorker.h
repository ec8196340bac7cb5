#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subprocess.h"
#include "VelCore/Voice/VoiceModel.h"
#include "VelCore/Voice/VoiceReference.h"

namespace vel {

// The client of the Python voice worker: one JSON object per line, requests on the worker's standard
// input, replies on its standard output.
//
// The worker starts on the first request that needs it, with every voice model installed at that moment,
// and serves every caller: requests are sent without waiting for earlier ones and their replies routed
// back by id. Every request ends exactly once: with its final line, its caller's cancellation, a failed
// write, or the worker's end. A request for a model installed after the start restarts the worker when
// nothing else is open. The ready line must come within 90 seconds of the queue's clock.
//
// Any member may be called from any thread; the blocking ones (request and those built on it) from a
// task, never from the main thread. Reply lines, and with them chunk callbacks, arrive on the worker's
// reading thread: chunk callbacks must be quick.
class VoiceWorker {
  public:
    // One reply line. Every field is optional: a missing key and a JSON null both read as absent; numbers
    // are read as doubles, integers included. Other keys are ignored.
    struct Reply {
        std::optional<std::string> id;
        std::optional<bool> ready;
        std::optional<std::string> chunk;
        std::optional<bool> done;
        std::optional<double> seconds;
        std::optional<double> rate;
        std::optional<std::string> text;
        std::optional<std::string> error;
        // With `error`: the system error number of a file-system failure ("errno"), such as ENOSPC.
        std::optional<double> errorNumber;
        std::optional<std::string> event;

        bool operator==(const Reply&) const = default;

        // Nothing for a line that is not one JSON object of these field types.
        static std::optional<Reply> decode(std::string_view line);
    };

    // What a reply line means to the client.
    struct ReplyLine {
        enum class Kind {
            // The worker is ready; nothing else in the line counts.
            ready,
            // No request to route it to (no id).
            unrouted,
            // A finished piece of a streamed synthesis; the request stays open.
            chunk,
            // The request's final line, its answer.
            result,
            // The request's final line, an error: `reply.error` is the worker's text.
            failure,
        };

        Kind kind;
        Reply reply;
        // The worker has dropped Fish Audio Drama 3.
        bool unloaded = false;

        bool operator==(const ReplyLine&) const = default;
    };

    // Nothing for a line to drop: one that does not begin with "{" or does not decode as a reply.
    static std::optional<ReplyLine> classify(std::string_view line);

    // A fresh request id: a random UUID in its 36-character upper-case form.
    static std::string newRequestID();

    // voice/tmp/io: the scratch audio exchanged with the worker.
    static std::filesystem::path ioFolder();

    // The arguments after the interpreter: "-I", the script, the Drama 3 idle limit, then "--" and the
    // folder of every given model in the order tts, asr, qtts, qttsSmall.
    static std::vector<std::string> arguments(const std::vector<VoiceModel>& models);
    // The tools' environment, kept offline.
    static quarn::Environment environment();
    // The interpreter with `arguments`, wrapped in the sandbox launcher when a profile is set.
    static quarn::ChildProcess::Command command(const std::vector<VoiceModel>& models);
    // What voice.log keeps of a line: a reply's "text" becomes its length in characters, so transcripts
    // stay out of the log; any other line is kept as it is.
    static std::string logLine(const std::string& line);

    // Called with each finished piece of a streamed synthesis.
    using Chunk = std::function<void(const std::filesystem::path& piece)>;

    struct Spoken {
        double seconds = 0;
        double rate = 24000;
    };

    // The seconds the ready line may take.
    static constexpr std::chrono::seconds readyLimit{90};
    // voice.log is cut when it passes this size; the previous one is kept as voice.log.1.
    static constexpr uintmax_t logLimit = 4 * 1024 * 1024;

    // `queue` keeps the clock of the ready wait.
    explicit VoiceWorker(quarn::MainQueue& queue = quarn::MainQueue::shared());
    // Stops its worker and waits for it to end.
    ~VoiceWorker();
    VoiceWorker(const VoiceWorker&) = delete;
    VoiceWorker& operator=(const VoiceWorker&) = delete;

    // The application's one client, on the shared main queue. Never destroyed.
    static VoiceWorker& shared();

    // Sends one request (`fields` without "id") once a worker with `needs` runs, and waits for its final
    // line. Failures: "음성 도구가 설치되지 않았다" (nothing installed), "<model>가 설치되지 않았다",
    // "음성 도구가 90초 안에 시작하지 않았다", "음성 도구가 끝났다(status) — logs/voice.log" (the worker
    // ended or was stopped), "음성 도구: <worker's error>", CancellationError; the file system's and the
    // launch's own errors as they come.
    Reply request(nlohmann::json fields, std::optional<VoiceModel> needs, Chunk chunk = nullptr,
                  const quarn::CancelToken& token = quarn::CancelToken::current());
    // Makes the worker load `model`; the recognizer is then warmed up once per worker (a failed warm-up is
    // tried again at the next load and fails nothing).
    void preload(VoiceModel model, const quarn::CancelToken& token = quarn::CancelToken::current());
    // The words in a WAV file; empty when the reply has none.
    std::string transcribe(const std::filesystem::path& audio, const std::string& language = "Korean",
                           const quarn::CancelToken& token = quarn::CancelToken::current());
    // Speech into `out`, or with `chunk` piece by piece beside it.
    Spoken speak(const std::string& text, VoiceModel model, const std::string& language,
                 const std::optional<VoiceReference>& reference, const std::filesystem::path& out,
                 Chunk chunk = nullptr, const quarn::CancelToken& token = quarn::CancelToken::current());
    // Asks a ready worker to drop a model; nothing when none runs. Never fails.
    void unload(VoiceModel model, const quarn::CancelToken& token = quarn::CancelToken::current());
    // Stops the worker; its open requests and a start waiting for it fail with its exit message.
    void stop();

    // Drama 3 is loaded in a running worker.
    bool ttsLoaded() const;
    void setTTSLoaded(bool loaded);

    // The running worker's process id.
    std::optional<pid_t> workerPID() const;
    // Requests sent and not yet ended.
    size_t openRequests() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace vel
