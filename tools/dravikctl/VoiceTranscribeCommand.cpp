/*
 * Transcribes a whole audio file and prints every recognizer update as it arrives, followed by the
 * merged lines. Arguments and the file are checked before the queue, the lifetime and the voice
 * worker are created, in that order. Updates from the channel tasks pass through one callback,
 * which prints them and applies them to a shared transcript under a lock. The merged lines are
 * read from that transcript once the run has returned.
 */
#include "VoiceTranscribeCommand.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "QuarnAI/Speech/LiveTranscript.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Voice/ChannelRecognizers.h"
#include "VelCore/Voice/RecordingRecognizer.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace dravikctl {
namespace {

constexpr const char* transcribeUsage = "usage: voice transcribe FILE [--channels N]";
// More channels than any recording has; each one is a recognizer.
constexpr int transcribeMostChannels = 64;

std::string transcribeSeconds(double seconds) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, seconds);
    return error == std::errc() ? std::string(text, end) : std::to_string(seconds);
}

// One field of a tab-separated row: the text's own tabs and line breaks become spaces.
std::string transcribeField(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

int voiceTranscribeFile(const Args& arguments) {
    // Taking an option removes it from the list, so the work is done on a copy and the caller's
    // arguments stay as they were.
    Args args = arguments;
    // Looked for before anything is parsed, so help is shown even beside wrong or missing
    // arguments.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::cout
            << transcribeUsage
            << "\n  Transcribes FILE channel by channel (default 1) with the recognizer this machine "
               "listens with; prints\n  each update (update CHANNEL final|partial START END TEXT), then "
               "the merged lines\n  (line CHANNEL START END TEXT).\n";
        return 0;
    }
    int channels = 1;
    if (auto text = takeOption(args, "--channels")) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), channels);
        // The whole text must be used up: "2.5" parses as 2 and stops at the point, so it is
        // refused. Zero is let through.
        if (error != std::errc() || end != text->data() + text->size() || channels < 0 ||
            channels > transcribeMostChannels)
            return usageError("--channels: not a whole number from 0 to " +
                              std::to_string(transcribeMostChannels) + ": " + *text);
    }
    if (args.size() != 1 || args[0].empty()) return usageError(transcribeUsage);
    std::error_code error;
    auto file = std::filesystem::absolute(args[0], error);
    if (auto kind = quarn::specialFileKind(args[0]))
        return usageError("FILE: not a regular file (" + *kind + "): " + args[0]);
    // The error from making the path absolute is tested first, because is_regular_file writes to
    // the same variable and would replace it.
    if (error || !std::filesystem::is_regular_file(file, error))
        return usageError("FILE: no such file: " + args[0]);

    // The worker and the lifetime are both built on the queue, so it is created first and, as
    // locals go in reverse, its handle here is released last.
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    quarn::ProgramLifetime lifetime(queue);
    vel::VoiceWorker worker(*queue);
    // Updates come from every channel's own task.
    std::mutex lock;
    quarn::LiveTranscript transcript;
    auto onUpdate = [&](const quarn::TranscriptUpdate& update) {
        // One lock covers the printing and the merging, so rows from different channels don't mix
        // and the transcript receives updates in the order they were printed.
        std::lock_guard guard(lock);
        std::cout << "update\t" << update.channel << "\t" << (update.isFinal ? "final" : "partial") << "\t"
                  << transcribeSeconds(update.start) << "\t" << transcribeSeconds(update.end) << "\t"
                  << transcribeField(update.text) << "\n";
        transcript.apply(update);
    };
    // The callback and the worker are lent to the run: the callback refers to the lock and the
    // transcript in this frame, and the engines hold a plain pointer to the worker.
    vel::RecordingRecognizer::runFast(file, channels, onUpdate, vel::RecognizerEngines{&worker, nullptr});
    // Taken again for reading, so that the lines can't change under the loop while it prints them.
    std::lock_guard guard(lock);
    for (const auto& line : transcript.lines)
        std::cout << "line\t" << line.channel << "\t" << transcribeSeconds(line.start) << "\t"
                  << transcribeSeconds(line.end) << "\t" << transcribeField(line.text) << "\n";
    return 0;
}

} // namespace dravikctl
