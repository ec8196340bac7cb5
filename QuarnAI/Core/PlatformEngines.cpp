#include "QuarnAI/Core/PlatformEngines.h"

#include <atomic>

#include "QuarnSupport/KoreanParticle.h"

namespace quarn::PlatformEngines {

namespace {

std::atomic<Declaration> declared{nullptr};

} // namespace

// The pointer is loaded once, so the null test and the call see the same declaration even if
// another thread stores a new one between them.
bool mlxRuns() {
    Declaration declaration = declared.load();
    return declaration && declaration();
}

std::string unavailableText(std::string_view engine) {
    return "이 컴퓨터에서는 " + withParticle(engine, Particle::object) + " 쓸 수 없다 (Apple silicon 전용)";
}

void setStandInDeclaration(Declaration declaration) {
    declared.store(declaration);
}

} // namespace quarn::PlatformEngines
