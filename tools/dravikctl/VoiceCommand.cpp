/*
 * Implements the "voice" command: voiceCommand drops the subcommand's name and passes the rest to
 * a handler, some of them defined in the neighbouring Voice command sources. Handlers here query
 * the voice runtime, work on audio samples, or talk to a worker process through withVoiceWorker,
 * which owns the queue and the worker for one call. The second half builds the command's summary
 * from a table of parts, each marked with what it needs, so the text can say which parts run on
 * this machine.
 */
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "Command.h"
#include "Dravik/Model/Pages/VoiceToolLines.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/DocumentWarmUp.h"
#include "VelCore/Voice/SpeechSegmenter.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRequest.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"
#include "VoiceInstallCommand.h"
#include "VoiceListenCommand.h"
#include "VoiceSayCommand.h"
#include "VoiceTranscribeCommand.h"

namespace dravikctl {
namespace {

// Printed when the subcommand is missing or unknown. Several handlers repeat their own line, so a
// changed option has to be changed there too.
constexpr const char* voiceUsage =
    "voice status | voice wav --rate R -o OUT.wav SAMPLE… | voice segment FILE | "
    "voice warm-documents [--page OUT.png] | voice ping | voice load MODEL | voice transcribe FILE "
    "[--channels N] | "
    "voice strays [--kill]"
    " | voice listen FILE --channels N [--truth T.json] [--live] | voice mic --seconds N | "
    "voice say --catalog DIR --kind K --text T -o OUT.wav [--stream] [--play] | "
    "voice play FILE [--from N] | voice install MODEL [--hub URL]";

// Pushes of this many samples, as an audio tap hands them over.
constexpr size_t segmentPush = 4096;

// Accepts a text only when all of it is the number, whatever the locale: "0.5" is taken, while
// "0.5x", an empty text and a value out of the type's range give nothing.
template <typename Number> std::optional<Number> voiceNumber(const std::string& text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The shortest text that reads back as the same value, whatever the locale.
std::string voiceSeconds(double seconds) {
    // The longest shortest form of a double, such as -1.7976931348623157e+308, takes 24
    // characters, so 32 is enough. to_chars writes no terminator, which is why the string is built
    // from the two pointers.
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, seconds);
    return error == std::errc() ? std::string(text, end) : std::to_string(seconds);
}

std::string voiceLabelText(const quarn::EngineLabel& label) {
    return label.title + " (" + label.id + ")";
}

int voiceStatus(const Args& args) {
    if (!args.empty()) return usageError("usage: voice status");
    using vel::VoiceEngineChoice;
    using vel::VoiceModel;
    using vel::VoiceRuntime;
    // Read once, so the speaking and listening engines and the printed figure all rest on the same
    // number.
    int64_t memory = VoiceEngineChoice::physicalMemory();
    auto speaking = VoiceEngineChoice::speech(memory, VoiceRuntime::isInstalled(VoiceModel::tts));
    // The listening engine as the storage page's voice card names it, with why it cannot listen here.
    const auto dictation =
        dravik::voiceToolLines(memory, dravik::VoiceToolEnvironment::current(), VoiceRuntime::isInstalled)
            .dictation;
    // The engine is recognized by its label's id, since the tool lines give a label and no enum
    // value. Any id other than Qwen's reads as the Apple one.
    const auto listening = dictation.label.id == vel::VoiceEngineLabels::qwenASR().id
                               ? VoiceEngineChoice::Listen::qwen
                               : VoiceEngineChoice::Listen::apple;
    // Empty when the engine can listen, so the line ends after its name; otherwise the reason
    // follows as one more field.
    const std::string listeningState =
        dictation.unavailable.empty() ? "" : "\t불가 — " + dictation.unavailable;
    std::cout << "memory\t" << memory << "\n"
              << "folder\t" << VoiceRuntime::folder().string() << "\n"
              << "speaking\t" << VoiceEngineChoice::rawValue(speaking) << "\n"
              << "qwenVoice\t" << VoiceEngineChoice::qwenModel(memory).rawValue() << "\n"
              << "listening\t" << VoiceEngineChoice::rawValue(listening) << listeningState << "\n"
              << "voiceLabel\t" << voiceLabelText(vel::VoiceEngineLabels::voiceNow()) << "\n"
              << "speechLabel\t" << voiceLabelText(dictation.label) << "\n";
    for (VoiceModel model : VoiceModel::allCases()) {
        // Where the voices cannot run, no byte of them is missing: they are unavailable.
        if (!quarn::PlatformEngines::mlxRuns()) {
            std::cout << "model\t" << model.rawValue() << "\t불가 — "
                      << quarn::PlatformEngines::unavailableText(model.title()) << "\n";
            continue;
        }
        // Three fields after the tag: the model, its install state and the bytes still missing.
        std::cout << "model\t" << model.rawValue() << "\t"
                  << (VoiceRuntime::isInstalled(model) ? "installed" : "not installed") << "\tmissing "
                  << VoiceRuntime::missingBytes(model) << "\n";
    }
    return 0;
}

int voiceWav(Args args) {
    constexpr const char* usage = "usage: voice wav --rate R -o OUT.wav SAMPLE…";
    // Once --rate and -o are taken out, every argument left is a sample.
    auto rateText = takeOption(args, "--rate");
    auto output = takeOption(args, "-o");
    if (!rateText || !output || output->empty()) return usageError(usage);
    auto rate = voiceNumber<double>(*rateText);
    if (!rate) return usageError("--rate: not a number: " + *rateText);
    std::vector<float> samples;
    // All samples are parsed before any folder or file is made, so one bad number leaves the disk
    // untouched.
    for (const auto& text : args) {
        auto sample = voiceNumber<float>(text);
        if (!sample) return usageError("sample: not a number: " + text);
        samples.push_back(*sample);
    }
    std::filesystem::path file(*output);
    // A bare name such as out.wav has no parent path, and there is then no folder to ensure.
    if (file.has_parent_path()) vel::AppPaths::ensure(file.parent_path());
    vel::writeWAV(samples, file, *rate);
    return 0;
}

int voiceSegment(const Args& args) {
    if (args.size() != 1) return usageError("usage: voice segment FILE");
    const std::filesystem::path file(args[0]);
    // The segmenter works at its own fixed rate, so the file is brought to that rate and to mono
    // first, whatever its format. A conversion that yields nothing is thrown as an error, not read
    // as silence.
    auto mono = quarn::AudioKit::convert(quarn::AudioKit::read(file), vel::SpeechSegmenter::rate);
    if (!mono) throw quarn::QuarnError("오디오를 16 kHz 모노로 바꾸지 못했다: " + file.string());
    const auto samples = quarn::AudioKit::samples(*mono, 0);
    vel::SpeechSegmenter segmenter;
    auto print = [](const vel::SpeechSegmenter::Event& event) {
        // Every kind other than partial is printed as final. The fields are start, end and the
        // number of samples in the segment.
        bool partial = event.kind == vel::SpeechSegmenter::Event::Kind::partial;
        std::cout << (partial ? "partial" : "final") << "\t" << voiceSeconds(event.start) << "\t"
                  << voiceSeconds(event.end) << "\t" << event.samples.size() << "\n";
    };
    // Feeds the file piece by piece, as live audio would come, so partial events appear as well.
    // 10000 samples go in as 4096, 4096 and 1808; at 16 kHz a full push is 0.256 s.
    for (size_t at = 0; at < samples.size(); at += segmentPush) {
        // subspan requires the count to fit in what remains, so the last push is cut to the rest.
        size_t count = std::min(segmentPush, samples.size() - at);
        for (const auto& event : segmenter.push(std::span<const float>(samples).subspan(at, count)))
            print(event);
    }
    // Speech still open at the end of the file comes out only through flush; without it the last
    // segment would be lost.
    if (auto last = segmenter.flush()) print(*last);
    return 0;
}

// Recognizes the warm-up page once and prints the seconds it took; the page itself on request.
int voiceWarmDocuments(Args args) {
    auto page = takeOption(args, "--page");
    if (!args.empty() || (page && page->empty()))
        return usageError("usage: voice warm-documents [--page OUT.png]");
    // Written before the warm-up starts, so the printed seconds do not include the PNG.
    if (page) quarn::OCREngine::writePNG(vel::documentWarmUpPage(), *page);
    std::cout << "seconds\t" << voiceSeconds(vel::warmDocuments()) << "\n";
    return 0;
}

// Runs `body` with a voice worker client of its own on a real main queue; the worker is stopped at the end.
template <typename Body> int withVoiceWorker(const Body& body) {
    // Order matters: locals are destroyed in reverse, so the worker goes first, then the lifetime,
    // then the queue that the worker refers to. The same unwinding happens when `body` throws.
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    quarn::ProgramLifetime lifetime(queue);
    vel::VoiceWorker worker(*queue);
    return body(worker);
}

int voicePing(const Args& args) {
    if (!args.empty()) return usageError("usage: voice ping");
    return withVoiceWorker([](vel::VoiceWorker& worker) {
        // The request returns the reply itself, and the worker's process id is printed after it. A
        // missing id prints as 0 and a missing `done` as false; neither changes the exit code.
        auto reply = worker.request(vel::VoiceRequest::ping(), std::nullopt);
        std::cout << "worker\t" << worker.workerPID().value_or(0) << "\n"
                  << "done\t" << (reply.done.value_or(false) ? "true" : "false") << "\n";
        return 0;
    });
}

int voiceLoad(const Args& args) {
    constexpr const char* usage = "usage: voice load MODEL (tts, asr, qtts or qttsSmall)";
    if (args.size() != 1) return usageError(usage);
    // The name is checked before withVoiceWorker is entered, so a mistyped model costs no worker.
    auto model = vel::VoiceModel::fromRawValue(args[0]);
    if (!model) return usageError("MODEL: \"" + args[0] + "\" is not one of tts, asr, qtts, qttsSmall");
    return withVoiceWorker([&](vel::VoiceWorker& worker) {
        // "loaded" is printed only after preload has returned; an exception from it skips the line
        // and still tears the worker down.
        worker.preload(*model);
        std::cout << "loaded\t" << model->rawValue() << "\n";
        return 0;
    });
}

int voiceStrays(Args args) {
    bool kill = takeFlag(args, "--kill");
    if (!args.empty()) return usageError("usage: voice strays [--kill]");
    // Both calls give process ids, so one loop prints either list; only --kill ends anything.
    auto found = kill ? vel::VoiceRuntime::stopOrphans() : vel::VoiceRuntime::strays();
    for (pid_t pid : found) {
        auto where = quarn::ProcessTable::firstArgument(pid);
        std::cout << (kill ? "ended\t" : "stray\t") << pid << "\t" << where.value_or("?") << "\n";
    }
    return 0;
}

// `rest` is this function's own copy, so handlers that take options out of their arguments get it
// moved. At most one branch runs, so it is never used after the move.
int voiceCommand(const Args& args) {
    if (args.empty()) return usageError("usage: " + std::string(voiceUsage));
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "status") return voiceStatus(rest);
    if (args[0] == "wav") return voiceWav(std::move(rest));
    if (args[0] == "segment") return voiceSegment(rest);
    if (args[0] == "warm-documents") return voiceWarmDocuments(std::move(rest));
    if (args[0] == "ping") return voicePing(rest);
    if (args[0] == "load") return voiceLoad(rest);
    if (args[0] == "transcribe") return voiceTranscribeFile(rest);
    if (args[0] == "strays") return voiceStrays(std::move(rest));
    if (args[0] == "listen") return voiceListen(std::move(rest));
    if (args[0] == "mic") return voiceMic(std::move(rest));
    if (args[0] == "say") return voiceSay(std::move(rest));
    if (args[0] == "play") return voicePlay(std::move(rest));
    if (args[0] == "install") return voiceInstall(std::move(rest));
    return usageError("usage: " + std::string(voiceUsage));
}

// What the command does, part by part, and what each part needs beyond this program.
enum class VoiceNeeds { nothing, worker, recognizer };
// One phrase of the summary and the one thing that decides whether it can be offered here.
struct VoicePart {
    const char* text;
    VoiceNeeds needs;
};
// The summary keeps this order. A part marked worker or recognizer also needs its subcommand named
// by hand in voiceSummary's "unavailable" texts, which are not derived from this table.
constexpr VoicePart voiceParts[] = {
    {"the voice runtime (memory figure, engines and their labels, each model's install state and missing "
     "bytes)",
     VoiceNeeds::nothing},
    {"a 16-bit WAV of given samples", VoiceNeeds::nothing},
    {"the speech segments of any audio file as 16 kHz mono", VoiceNeeds::nothing},
    {"the document recognition's warm-up (its seconds; --page writes the page it reads)",
     VoiceNeeds::nothing},
    {"the voice worker answering a ping or loading a model", VoiceNeeds::worker},
    {"an audio file transcribed channel by channel (transcribe: each update, then the lines)",
     VoiceNeeds::recognizer},
    {"the voice tools an earlier run left behind (ended with --kill)", VoiceNeeds::nothing},
    {"a recording heard through the listening state (listen: its lines, seconds and, with a truth, the error "
     "rate per channel) or the microphone for N seconds (mic)",
     VoiceNeeds::recognizer},
    {"neural speech of a text into a WAV file (say, rendered or streamed, --play plays it)",
     VoiceNeeds::worker},
    {"an audio file played from sample N (play, the position every 0.5 s; VEL_MUTE=1 mutes)",
     VoiceNeeds::nothing},
    {"the voice runtime and a model installed into the data folder (install: every progress report)",
     VoiceNeeds::worker},
};

// The parts that run here, then those that cannot with why: the voice worker and its models are built on
// MLX, and the recognizer is the one this machine listens with.
std::string voiceSummary(bool workerRuns, const std::string& recognizerUnavailable) {
    std::string summary;
    for (const auto& part : voiceParts) {
        // A recognizer part runs when there is no reason against it: an empty text means
        // available. With no worker and an empty reason, the six parts that need nothing and the
        // two recognizer parts are listed, followed by the sentence on ping, load, say and
        // install.
        const bool runs = part.needs == VoiceNeeds::nothing ||
                          (part.needs == VoiceNeeds::worker && workerRuns) ||
                          (part.needs == VoiceNeeds::recognizer && recognizerUnavailable.empty());
        if (runs) summary += (summary.empty() ? "" : "; ") + std::string(part.text);
    }
    // May start with "; " without a check, because the parts that need nothing are always listed
    // and the summary is never empty here.
    if (!workerRuns)
        summary += "; unavailable on this platform: ping, load, say and install (" +
                   quarn::PlatformEngines::unavailableText("음성 도구") + ")";
    if (!recognizerUnavailable.empty())
        summary +=
            "; unavailable on this platform: transcribe, listen and mic (" + recognizerUnavailable + ")";
    return summary;
}

// Asks for the dictation tool the same way voiceStatus does, so the summary and "voice status"
// give the same reason when this machine cannot listen.
std::string voiceSummaryHere() {
    const auto dictation =
        dravik::voiceToolLines(vel::VoiceEngineChoice::physicalMemory(),
                               dravik::VoiceToolEnvironment::current(), vel::VoiceRuntime::isInstalled)
            .dictation;
    return voiceSummary(quarn::PlatformEngines::mlxRuns(), dictation.unavailable);
}

// The fixed summary assumes that everything runs, so static initialization probes neither the
// platform nor the installed models. voiceSummaryHere is passed as a function and looks at the
// machine only when called.
Registration voiceRegistration({"voice", voiceUsage, voiceSummary(true, ""), voiceCommand, voiceSummaryHere});

} // namespace
} // namespace dravikctl
