/*
 * Chooses the audio backend from environment variables, falling back to the silent device when
 * PortAudio has no output.
 */
#include "QuarnAI/AudioEngine/AudioDevice.h"

#include <cstdlib>
#include <string>

#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/AudioEngine/PortAudioDevice.h"

namespace quarn {

namespace {

std::shared_ptr<AudioDevice> makeNullDevice() {
    NullAudioDevice::Options options;
    if (const char* speed = std::getenv("QUARN_AUDIO_SPEED")) {
        char* end = nullptr;
        double value = std::strtod(speed, &end);
        // Accepted only if the whole text is a number: "2.5" sets the speed, "2x" leaves the
        // default.
        if (end != speed && *end == '\0') options.speed = value;
    }
    return std::make_shared<NullAudioDevice>(options);
}

} // namespace

std::shared_ptr<AudioDevice> AudioDevice::makeDefault() {
    const char* choice = std::getenv("QUARN_AUDIO_DEVICE");
    std::string name = choice ? choice : "";
    if (name == "null") return makeNullDevice();
    auto portAudio = std::make_shared<PortAudioDevice>();
    // Asking for "portaudio" skips the output check; an unknown name acts as if unset.
    if (name == "portaudio" || portAudio->hasOutput()) return portAudio;
    return makeNullDevice();
}

} // namespace quarn
