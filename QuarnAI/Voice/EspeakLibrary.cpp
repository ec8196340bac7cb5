#include "QuarnAI/Voice/EspeakLibrary.h"

#include "QuarnSupport/SharedLibrary.h"

namespace quarn {

std::string EspeakLibrary::builtSoname() {
    return QUARN_ESPEAK_SONAME;
}

const EspeakLibrary& EspeakLibrary::get() {
    // A static whose initialisation throws is initialised again on the next call.
    static const EspeakLibrary library(builtSoname());
    return library;
}

EspeakLibrary::EspeakLibrary(const std::string& soname) {
    SharedLibrary library("espeak-ng", soname);
#define QUARN_ESPEAK_RESOLVE(name) library.resolve(#name, name);
    QUARN_ESPEAK_FUNCTIONS(QUARN_ESPEAK_RESOLVE)
#undef QUARN_ESPEAK_RESOLVE
}

} // namespace quarn
