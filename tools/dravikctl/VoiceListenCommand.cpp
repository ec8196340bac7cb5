/*
 * Runs speech recognition from the command line, on a recording or on the microphone, and prints
 * the result as tab-separated rows. Both commands check their arguments first, then build a main
 * queue, a program lifetime on it and a listening object, in that order. The listening object does
 * the work, and its transcript and figures are read back at the end for printing. A recording
 * comes either from a plain path or from a catalog, which also brings the truth text that error
 * rates are measured against.
 */
#include "VoiceListenCommand.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Voice/Listening.h"
#include "VelCore/Voice/SampleRecording.h"

namespace dravikctl {

namespace {

constexpr const char* listenUsage =
    "usage: voice listen (FILE --channels N | --catalog DIR --set S --script ID [--channels N]) "
    "[--truth T.json] [--live]";
constexpr const char* micUsage = "usage: voice mic --seconds N";
// Channels a recording may ask for; far more than any call has.
constexpr int listenMaxChannels = 64;
// A microphone session from the command line stays short.
constexpr double micMaxSeconds = 3600;

std::string listenNumber(double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

// One field of a tab-separated row: heard text may hold tabs and line breaks.
std::string listenField(std::string text) {
    // Separators become spaces before the control character pass, so words on either side of a
    // line break stay apart whatever that pass does.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return withoutControlCharacters(text);
}

std::optional<int> listenChannels(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "2x" parses as 2 but stops one character early. Zero is
    // accepted, while 65 and numbers too large for an int are refused.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > listenMaxChannels)
        return std::nullopt;
    return value;
}

void printLines(const quarn::LiveTranscript& transcript) {
    for (const auto& line : transcript.lines) {
        std::cout << "line\t" << line.channel << "\t" << listenNumber(line.start) << "\t"
                  << listenNumber(line.end) << "\t" << listenField(line.text) << "\n";
    }
}

// The program's own main queue, for the listening state and the voice worker.
std::shared_ptr<quarn::ThreadMainQueue> listenQueue() {
    return std::make_shared<quarn::ThreadMainQueue>();
}

} // namespace

int voiceListen(Args args) {
    auto catalogFolder = takeOption(args, "--catalog");
    auto set = takeOption(args, "--set");
    auto scriptID = takeOption(args, "--script");
    auto channelsText = takeOption(args, "--channels");
    auto truthFile = takeOption(args, "--truth");
    bool live = takeFlag(args, "--live");

    // Stays empty when the option is absent, which differs from an explicit 0: a plain file then
    // fails, and a catalog recording supplies its own count.
    std::optional<int> channels;
    if (channelsText) {
        channels = listenChannels(*channelsText);
        if (!channels)
            return usageError("--channels: not a channel count from 0 to " +
                              std::to_string(listenMaxChannels) + ": " + *channelsText);
    }
    // Any one of the three options selects catalog mode. That mode then needs all three and
    // refuses a FILE beside them, so a half-given set ends in the usage text.
    const bool fromCatalog = catalogFolder || set || scriptID;
    if (fromCatalog) {
        if (!catalogFolder || !set || !scriptID || !args.empty()) return usageError(listenUsage);
    } else if (args.size() != 1 || args[0].empty() || !channels) {
        return usageError(listenUsage);
    }
    if (truthFile && truthFile->empty()) return usageError(listenUsage);

    std::filesystem::path file;
    std::optional<vel::RecordingTruth> truth;
    if (fromCatalog) {
        auto catalog = vel::Catalog::load(*catalogFolder);
        auto recording = vel::SampleRecording::load(*scriptID, *set, catalog);
        file = recording.url;
        truth = recording.truth;
        // A count given with --channels wins over the recording's own.
        if (!channels) channels = recording.channels();
    } else {
        file = args[0];
        std::error_code error;
        // Asked before the regular file test, so that a special file is named as such and not
        // reported as missing.
        if (auto kind = quarn::specialFileKind(file))
            return usageError("FILE: not a regular file (" + *kind + "): " + args[0]);
        if (!std::filesystem::is_regular_file(file, error))
            return usageError("FILE: no such file: " + args[0]);
    }
    // A truth file replaces the truth that came with a catalog recording. A plain file has none
    // unless this option gives it.
    if (truthFile) {
        truth = vel::RecordingTruth::read(*truthFile);
        if (!truth) return usageError("--truth: not a readable truth file: " + *truthFile);
    }

    // The queue comes first because the lifetime and the listening object are both built on it;
    // locals are destroyed in reverse, so the listening object's handle goes first.
    auto queue = listenQueue();
    quarn::ProgramLifetime lifetime(queue);
    auto listening = vel::Listening::make(*queue);
    // The channel count is set on both paths by now: the usage check demands it for a plain file,
    // and the catalog branch fills it in.
    listening->listen(file, *channels, live ? vel::Pace::live : vel::Pace::fast);
    printLines(listening->transcript().get());
    std::cout << "seconds\t" << listenNumber(listening->seconds().get()) << "\n";
    if (truth) {
        for (const auto& [channel, rate] : listening->errorRates(*truth))
            std::cout << "cer\t" << channel << "\t" << listenNumber(rate) << "\n";
    }
    return 0;
}

int voiceMic(Args args) {
    auto secondsText = takeOption(args, "--seconds");
    if (!secondsText || !args.empty()) return usageError(micUsage);
    double seconds = 0;
    auto [end, error] =
        std::from_chars(secondsText->data(), secondsText->data() + secondsText->size(), seconds);
    // from_chars also reads "nan" and "inf". A nan would slip past both range comparisons, as each
    // is false for it, so isfinite has to refuse it.
    if (error != std::errc() || end != secondsText->data() + secondsText->size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > micMaxSeconds)
        return usageError("--seconds: not a number of seconds above 0 and at most 3600: " + *secondsText);

    auto queue = listenQueue();
    quarn::ProgramLifetime lifetime(queue);
    auto listening = vel::Listening::make(*queue);
    // Read on the queue's thread, possibly once more after the subscription ends.
    auto peak = std::make_shared<std::atomic<float>>(0.0f);
    // The subscription is kept in a local for the whole session, and it starts before the
    // microphone does so that the first levels count towards the peak.
    auto watching = listening->level().subscribe([peak](const float& level) {
        // The comparison and the store are two separate atomic steps. That is enough for a single
        // writing thread; with several, a lower level could overwrite a higher one.
        if (level > *peak) *peak = level;
    });
    listening->startMic();
    quarn::sleepFor(std::chrono::duration<double>(seconds));
    // Read before stopMic, so that the figure belongs to the session while it is still open.
    const double open = listening->position().get();
    listening->stopMic();
    printLines(listening->transcript().get());
    std::cout << "open\t" << listenNumber(open) << "\n"
              << "peak\t" << listenNumber(*peak) << "\n";
    return 0;
}

} // namespace dravikctl
