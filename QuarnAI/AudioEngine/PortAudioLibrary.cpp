#include "QuarnAI/AudioEngine/PortAudioLibrary.h"

#include "QuarnSupport/SharedLibrary.h"

namespace quarn {

std::string PortAudioLibrary::builtSoname() {
    return QUARN_PORTAUDIO_SONAME;
}

const PortAudioLibrary& PortAudioLibrary::get() {
    // A static whose initialisation throws is initialised again on the next call.
    static const PortAudioLibrary library(builtSoname());
    return library;
}

PortAudioLibrary::PortAudioLibrary(const std::string& soname) {
    SharedLibrary library("PortAudio", soname);
#define QUARN_PORTAUDIO_RESOLVE(name) library.resolve(#name, name);
    QUARN_PORTAUDIO_FUNCTIONS(QUARN_PORTAUDIO_RESOLVE)
#undef QUARN_PORTAUDIO_RESOLVE
}

} // namespace quarn
