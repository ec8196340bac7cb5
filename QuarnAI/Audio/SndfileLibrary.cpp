#include "QuarnAI/Audio/SndfileLibrary.h"

#include "QuarnSupport/SharedLibrary.h"

namespace quarn {

std::string SndfileLibrary::builtSoname() {
    return QUARN_SNDFILE_SONAME;
}

const SndfileLibrary& SndfileLibrary::get() {
    // A static whose initialisation throws is initialised again on the next call.
    static const SndfileLibrary library(builtSoname());
    return library;
}

SndfileLibrary::SndfileLibrary(const std::string& soname) {
    SharedLibrary library("libsndfile", soname);
#define QUARN_SNDFILE_RESOLVE(name) library.resolve(#name, name);
    QUARN_SNDFILE_FUNCTIONS(QUARN_SNDFILE_RESOLVE)
#undef QUARN_SNDFILE_RESOLVE
}

} // namespace quarn
