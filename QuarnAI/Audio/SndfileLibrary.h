#pragma once

#include <string>

#include <sndfile.h>

// libsndfile's functions the audio code calls; the tests and benchmarks write their recordings with
// sf_writef_float.
#define QUARN_SNDFILE_FUNCTIONS(X)                                                                           \
    X(sf_open)                                                                                               \
    X(sf_close)                                                                                              \
    X(sf_readf_float)                                                                                        \
    X(sf_writef_float)

namespace quarn {

// libsndfile, loaded on first use instead of linked, as FFmpeg is: a program that reads no audio file
// never loads it (nor the codec libraries it brings) at start. Its headers give the prototypes.
//
// Loaded for the life of the process; the functions may be called from any thread.
class SndfileLibrary {
  public:
    // The soname of the libsndfile whose headers we are built against.
    static std::string builtSoname();

    // The process's copy, loaded on the first call. A missing library or function throws QuarnError
    // "libsndfile 라이브러리를 불러오지 못했다: " with the soname (and the function), and is tried again on
    // the next call.
    static const SndfileLibrary& get();

    // Loads the given library and every function; throws as get() does.
    explicit SndfileLibrary(const std::string& soname);

#define QUARN_SNDFILE_POINTER(name) decltype(&::name) name = nullptr;
    QUARN_SNDFILE_FUNCTIONS(QUARN_SNDFILE_POINTER)
#undef QUARN_SNDFILE_POINTER
};

} // namespace quarn
