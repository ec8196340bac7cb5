#pragma once

#include <string>

#include <samplerate.h>

// libsamplerate's functions the conversions call.
#define QUARN_SAMPLERATE_FUNCTIONS(X)                                                                        \
    X(src_is_valid_ratio)                                                                                    \
    X(src_simple)                                                                                            \
    X(src_new)                                                                                               \
    X(src_process)                                                                                           \
    X(src_delete)

namespace quarn {

// libsamplerate, loaded on first use instead of linked, as FFmpeg is: only a program that converts a
// rate loads it. Its header gives the prototypes.
//
// Loaded for the life of the process; the functions may be called from any thread.
class SamplerateLibrary {
  public:
    // The soname of the libsamplerate whose header we are built against.
    static std::string builtSoname();

    // The process's copy, loaded on the first call. A missing library or function throws QuarnError
    // "libsamplerate 라이브러리를 불러오지 못했다: " with the soname (and the function), and is tried again
    // on the next call.
    static const SamplerateLibrary& get();

    // Loads the given library and every function; throws as get() does.
    explicit SamplerateLibrary(const std::string& soname);

#define QUARN_SAMPLERATE_POINTER(name) decltype(&::name) name = nullptr;
    QUARN_SAMPLERATE_FUNCTIONS(QUARN_SAMPLERATE_POINTER)
#undef QUARN_SAMPLERATE_POINTER
};

} // namespace quarn
