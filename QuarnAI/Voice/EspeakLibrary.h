#pragma once

#include <string>

#include <espeak-ng/speak_lib.h>

// espeak-ng's functions the system voices call.
#define QUARN_ESPEAK_FUNCTIONS(X)                                                                            \
    X(espeak_Initialize)                                                                                     \
    X(espeak_ListVoices)                                                                                     \
    X(espeak_SetVoiceByName)                                                                                 \
    X(espeak_SetParameter)                                                                                   \
    X(espeak_SetSynthCallback)                                                                               \
    X(espeak_Synth)                                                                                          \
    X(espeak_Synchronize)

namespace quarn {

// espeak-ng, loaded on first use instead of linked, as FFmpeg is: only a program that speaks with a system
// voice loads it. Its header gives the prototypes. Loading does not initialise the engine; its users do.
//
// Loaded for the life of the process; callers keep the engine's own rule of one call at a time.
class EspeakLibrary {
  public:
    // The soname of the espeak-ng whose header we are built against.
    static std::string builtSoname();

    // The process's copy, loaded on the first call. A missing library or function throws QuarnError
    // "espeak-ng 라이브러리를 불러오지 못했다: " with the soname (and the function), and is tried again on
    // the next call.
    static const EspeakLibrary& get();

    // Loads the given library and every function; throws as get() does.
    explicit EspeakLibrary(const std::string& soname);

#define QUARN_ESPEAK_POINTER(name) decltype(&::name) name = nullptr;
    QUARN_ESPEAK_FUNCTIONS(QUARN_ESPEAK_POINTER)
#undef QUARN_ESPEAK_POINTER
};

} // namespace quarn
