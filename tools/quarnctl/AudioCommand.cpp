/*
 * Makes, inspects and resamples audio files through AudioKit. The handler strips the action and
 * then the options from its own copy of the arguments, so whatever is left must be exactly the
 * files the action expects. Actions that produce sound end in writeSamples, which encodes the file
 * and prints its length.
 */
#include <charconv>
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Audio/AudioKit.h"

namespace quarnctl {
namespace {

// What the flows write speech with: 64 kbit/s per channel.
constexpr int64_t bitRatePerChannel = 64000;

const char* const audioUsage =
    "usage: audio chime [--rate R] -o OUT.m4a | audio ring [--rings N] [--rate R] -o OUT.m4a | "
    "audio info FILE | audio resample --rate R IN -o OUT.m4a";

// Accepts text only when the whole of it is a number: "24000" passes, "24000Hz" and an empty text
// give nullopt. Absent text gives nullopt as well, so a caller with a default has to test for
// absence first.
template <typename Number> std::optional<Number> audioNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    Number value{};
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A rate given as --rate, else `fallback`; nullopt when it is given but not a positive number.
std::optional<double> rateOption(Args& args, double fallback) {
    auto text = takeOption(args, "--rate");
    if (!text) return fallback;
    auto rate = audioNumber<double>(text);
    // from_chars reads "nan" and "inf" as doubles; NaN fails `> 0` and infinity exceeds the limit,
    // so neither gets through.
    if (!rate || !(*rate > 0) || *rate > 1e6) return std::nullopt;
    return rate;
}

// Callers pass a rate above 0 and at most 1e6, which keeps the division sound: 48000 samples at
// 24000 print 2 s.
int writeSamples(const quarn::AudioKit::Samples& samples, double rate, const std::string& output) {
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({samples}, rate), output, bitRatePerChannel);
    std::cout << output << ": " << samples.size() << " samples, " << double(samples.size()) / rate << " s\n";
    return 0;
}

int audio(const Args& arguments) {
    Args args = arguments;
    if (args.empty()) return usageError(audioUsage);
    std::string action = args[0];
    args.erase(args.begin());
    // Taken off for every action, so info has to refuse it explicitly.
    auto output = takeOption(args, "-o");

    if (action == "chime") {
        auto rate = rateOption(args, 24000);
        if (!rate || !output || !args.empty()) return usageError(audioUsage);
        return writeSamples(quarn::AudioKit::chime(*rate), *rate, *output);
    }
    if (action == "ring") {
        auto rate = rateOption(args, 24000);
        auto ringsText = takeOption(args, "--rings");
        // A missing --rings means 1, while a malformed one stays nullopt and ends in the usage
        // error.
        auto rings = ringsText ? audioNumber<int>(ringsText) : std::optional<int>(1);
        if (!rate || !rings || *rings < 0 || *rings > 1000 || !output || !args.empty())
            return usageError(audioUsage);
        return writeSamples(quarn::AudioKit::ringTone(*rings, *rate), *rate, *output);
    }
    if (action == "info") {
        // A stray --rate is still in args here and makes the count wrong, so it is refused too.
        if (output || args.size() != 1) return usageError(audioUsage);
        auto buffer = quarn::AudioKit::read(args[0]);
        const auto& format = buffer->format();
        std::cout << args[0] << ": " << format.sampleRate << " Hz, " << format.channels
                  << (format.channels == 1 ? " channel, " : " channels, ") << buffer->frameLength()
                  << " frames, " << double(buffer->frameLength()) / format.sampleRate << " s\n";
        return 0;
    }
    if (action == "resample") {
        auto rateText = takeOption(args, "--rate");
        // Unlike chime and ring, resample has no default rate.
        auto rate = rateText ? audioNumber<double>(rateText) : std::nullopt;
        if (!rate || !(*rate > 0) || *rate > 1e6 || !output || args.size() != 1)
            return usageError(audioUsage);
        auto mono = quarn::AudioKit::convert(quarn::AudioKit::read(args[0]), *rate);
        if (!mono) {
            std::cerr << "quarnctl: " << args[0] << ": 변환하지 못했다\n";
            return 1;
        }
        // Only channel 0 of the converted buffer is written.
        return writeSamples(quarn::AudioKit::samples(*mono, 0), *rate, *output);
    }
    return usageError(audioUsage);
}

Registration
    audioRegistration({"audio",
                  "audio chime [--rate R] -o OUT.m4a | ring [--rings N] [--rate R] -o OUT.m4a | info FILE | "
                  "resample --rate R IN -o OUT.m4a",
                  "signalling sounds as AAC files, a file's format and length, mono resampling", audio});

} // namespace
} // namespace quarnctl
