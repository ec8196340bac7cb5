#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Subprocess.h"
#include "VelCore/Voice/VoiceModel.h"

namespace vel {

// What the application and the Python voice worker exchange: one JSON object per line, requests on the
// worker's standard input, replies on its standard output.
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
};

} // namespace vel
