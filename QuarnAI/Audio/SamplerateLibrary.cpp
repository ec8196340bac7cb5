#include "QuarnAI/Audio/SamplerateLibrary.h"

#include "QuarnSupport/SharedLibrary.h"

namespace quarn {

std::string SamplerateLibrary::builtSoname() {
    return QUARN_SAMPLERATE_SONAME;
}

const SamplerateLibrary& SamplerateLibrary::get() {
    // A static whose initialisation throws is initialised again on the next call.
    static const SamplerateLibrary library(builtSoname());
    return library;
}

SamplerateLibrary::SamplerateLibrary(const std::string& soname) {
    SharedLibrary library("libsamplerate", soname);
#define QUARN_SAMPLERATE_RESOLVE(name) library.resolve(#name, name);
    QUARN_SAMPLERATE_FUNCTIONS(QUARN_SAMPLERATE_RESOLVE)
#undef QUARN_SAMPLERATE_RESOLVE
}

} // namespace quarn
