/*
 * Renders a text to an audio file with a system voice, or lists the voices there are. All options
 * are taken out first, so what remains must be exactly the text, or nothing for a listing. A voice
 * kind supplies the starting settings, and the language, pitch and rate options then replace
 * single values in it before rendering.
 */
#include <charconv>
#include <cmath>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "QuarnAI/Voice/VoiceRenderer.h"
#include "QuarnAI/Voice/Voices.h"
#include "TerminalOutput.h"

namespace quarnctl {
namespace {

constexpr int64_t sayBitRatePerChannel = 64000;
const char* const sayUsage =
    "usage: say [--lang L] [--kind K] [--pitch P] [--rate R] TEXT -o OUT.m4a | say --list [--lang L]";

// Empty both for a missing text and for a bad one, so callers test for the option first and can
// then treat an empty result as an error. The whole text must be a finite number: "1.2x", "nan"
// and "inf" are refused.
std::optional<float> sayNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    float value{};
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int listVoices(const std::optional<std::string>& language) {
    TerminalOutput terminal;
    for (const auto& voice : quarn::SystemVoiceBackend::system()->voices()) {
        // Offers choose a list with this one voice, which turns it into a yes-or-no test: the
        // voice is skipped when nothing is chosen for the language.
        if (language && !quarn::Voices::choose(*language, {voice})) continue;
        std::cout << voice.language << "\t" << voice.name << "\t" << voice.identifier << "\n";
    }
    if (language) std::cout << *language << ": " << quarn::Voices::label(*language) << "\n";
    return 0;
}

// Speaks a text with a system voice into an AAC file.
int say(const Args& arguments) {
    Args args = arguments;
    bool list = takeFlag(args, "--list");
    auto language = takeOption(args, "--lang");
    auto kindName = takeOption(args, "--kind");
    auto pitchText = takeOption(args, "--pitch");
    auto rateText = takeOption(args, "--rate");
    auto output = takeOption(args, "-o");
    // A listing takes neither a text nor an output file; either one is a usage error.
    if (list) return args.empty() && !output ? listVoices(language) : usageError(sayUsage);
    if (!output || args.size() != 1) return usageError(sayUsage);

    auto kind = quarn::VoiceKind::fromRawValue(kindName.value_or("staff"));
    if (!kind) return usageError("unknown voice kind '" + *kindName + "'");
    auto voice = kind->voice();
    // Replaces only the language; pitch and rate stay those of the kind unless their own options
    // follow.
    if (language) voice.language = *language;
    if (pitchText) {
        auto pitch = sayNumber(pitchText);
        if (!pitch) return usageError(sayUsage);
        voice.pitch = *pitch;
    }
    if (rateText) {
        auto rate = sayNumber(rateText);
        if (!rate) return usageError(sayUsage);
        voice.rate = *rate;
    }
    auto buffer = quarn::VoiceRenderer().render(args[0], voice);
    quarn::AudioKit::write(*buffer, *output, sayBitRatePerChannel);
    // The length is frames divided by rate: 48000 frames at 24000 Hz are 2 s.
    std::cout << *output << ": " << double(buffer->frameLength()) / buffer->format().sampleRate << " s, "
              << buffer->format().sampleRate << " Hz\n";
    return 0;
}

Registration sayRegistration(
    {"say", "say [--lang L] [--kind K] [--pitch P] [--rate R] TEXT -o OUT.m4a | say --list [--lang L]",
     "speaks a text with a system voice (espeak-ng) into an AAC file, or lists the voices", say});

} // namespace
} // namespace quarnctl
