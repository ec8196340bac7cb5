// Test double: QUARN_STAND_IN_MLX=1 declares the MLX engines present, so that the stand-ins laid out in
// their places (fake-voice-worker, fake-mflux) serve the scenarios that need them. Linked as an object
// file, so this runs in every program that takes it.
#include <cstdlib>
#include <string_view>

#include "QuarnAI/Core/PlatformEngines.h"

namespace {

bool standInsDeclared() {
    const char* value = std::getenv("QUARN_STAND_IN_MLX");
    return value && std::string_view(value) == "1";
}

const bool installed = [] {
    quarn::PlatformEngines::setStandInDeclaration(standInsDeclared);
    return true;
}();

} // namespace
