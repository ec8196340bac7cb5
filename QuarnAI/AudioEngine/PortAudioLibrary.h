#pragma once

#include <string>

#include <portaudio.h>

// PortAudio's functions the sound card device calls.
#define QUARN_PORTAUDIO_FUNCTIONS(X)                                                                         \
    X(Pa_Initialize)                                                                                         \
    X(Pa_Terminate)                                                                                          \
    X(Pa_GetErrorText)                                                                                       \
    X(Pa_GetDefaultOutputDevice)                                                                             \
    X(Pa_GetDefaultInputDevice)                                                                              \
    X(Pa_GetDeviceInfo)                                                                                      \
    X(Pa_OpenDefaultStream)                                                                                  \
    X(Pa_StartStream)                                                                                        \
    X(Pa_StopStream)                                                                                         \
    X(Pa_CloseStream)

namespace quarn {

// PortAudio, loaded on first use instead of linked, as FFmpeg is: only a program that opens the sound card
// loads it (and the sound system's libraries it brings). Its header gives the prototypes. Loading does not
// initialise PortAudio; its users do.
//
// Loaded for the life of the process; the functions may be called from any thread.
class PortAudioLibrary {
  public:
    // The soname of the PortAudio whose header we are built against.
    static std::string builtSoname();

    // The process's copy, loaded on the first call. A missing library or function throws QuarnError
    // "PortAudio 라이브러리를 불러오지 못했다: " with the soname (and the function), and is tried again on
    // the next call.
    static const PortAudioLibrary& get();

    // Loads the given library and every function; throws as get() does.
    explicit PortAudioLibrary(const std::string& soname);

#define QUARN_PORTAUDIO_POINTER(name) decltype(&::name) name = nullptr;
    QUARN_PORTAUDIO_FUNCTIONS(QUARN_PORTAUDIO_POINTER)
#undef QUARN_PORTAUDIO_POINTER
};

} // namespace quarn
