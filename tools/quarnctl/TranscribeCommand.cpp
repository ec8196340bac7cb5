#include <iostream>

#include "Command.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "QuarnAI/Speech/SpeechTranscription.h"

namespace quarnctl {
namespace {

const char* const transcribeUsage = "usage: transcribe FILE [--lang ko-KR] [--script S.json]";

// Transcribes an audio file into timed lines. Linux has no on-device recognizer, so without a script
// the system's answer is that the language is not supported.
int transcribe(const Args& arguments) {
    Args args = arguments;
    auto language = takeOption(args, "--lang");
    auto script = takeOption(args, "--script");
    if (args.size() != 1) return usageError(transcribeUsage);
    std::shared_ptr<quarn::SpeechBackend> backend =
        script ? std::shared_ptr<quarn::SpeechBackend>(quarn::ScriptedSpeechBackend::load(*script))
               : quarn::SpeechBackend::system();
    quarn::SpeechTranscription transcription(language.value_or("ko-KR"), backend);
    auto lines = transcription.transcribe(args[0], nullptr, quarn::CancelToken());
    for (const auto& line : lines)
        std::cout << line.stamp() << "\t" << line.text << "\n";
    return 0;
}

Registration
    transcribeRegistration({"transcribe", "transcribe FILE [--lang ko-KR] [--script S.json]",
                            "the system's recognizer, which this platform does not have: refuses, saying so; "
                            "--script transcribes the file into timed lines with a scripted recognizer "
                            "(see ScriptedSpeechBackend.h)",
                            transcribe});

} // namespace
} // namespace quarnctl
