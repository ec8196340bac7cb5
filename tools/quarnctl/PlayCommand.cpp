/*
 * Decodes an audio file, mixes it to one channel and hands the samples to a SoundPlayer together
 * with the index to begin at. The start time is parsed before the file is read, so a bad one is
 * refused early. The summary line is printed after the play call returns.
 */
#include <charconv>
#include <cmath>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/SoundPlayer.h"

namespace quarnctl {
namespace {

const char* const playUsage = "usage: play FILE [--from S]";

// Plays an audio file (mixed to mono) from a given second to its end.
int play(const Args& arguments) {
    Args args = arguments;
    auto fromText = takeOption(args, "--from");
    if (args.size() != 1) return usageError(playUsage);
    double fromSeconds = 0;
    if (fromText) {
        auto [end, error] =
            std::from_chars(fromText->data(), fromText->data() + fromText->size(), fromSeconds);
        // from_chars also accepts "inf" and "nan", hence the test for a finite value; "1.5s" is
        // refused because the s is left over.
        if (error != std::errc() || end != fromText->data() + fromText->size() ||
            !std::isfinite(fromSeconds) || fromSeconds < 0)
            return usageError(playUsage);
    }
    auto mono = quarn::AudioKit::convert(quarn::AudioKit::read(args[0]));
    if (!mono) return usageError("cannot mix '" + args[0] + "' to mono");
    double rate = mono->format().sampleRate;
    auto samples = quarn::AudioKit::samples(*mono, 0);
    // Turns seconds into a sample index, held to the length of the clip. At 48000 Hz a 10 s clip
    // has 480000 samples; 12.5 s would be 600000, so the index becomes 480000 and 0 s are played.
    // The limit is applied while the value is still a double, because a huge one would not fit an
    // int64_t.
    auto from = int64_t(std::min(fromSeconds * rate, double(samples.size())));

    quarn::SoundPlayer player;
    player.play(samples, rate, from, quarn::CancelToken());
    std::cout << args[0] << ": " << double(samples.size() - size_t(from)) / rate << " s played from "
              << fromSeconds << " s at " << rate << " Hz\n";
    return 0;
}

Registration
    playRegistration({"play", "play FILE [--from S]",
                      "plays an audio file from second S (QUARN_AUDIO_DEVICE=null|portaudio picks the "
                      "device; QUARN_AUDIO_SPEED speeds up the null device; VEL_MUTE=1 mutes)",
                      play});

} // namespace
} // namespace quarnctl
