#include "QuarnAI/Core/SettingError.h"

#include <string>

#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

// Long, garbled or multi-line values are shown cut, repaired and escaped, so the message stays one readable
// line.
constexpr size_t maxShownBytes = 80;

std::string shown(std::string_view value) {
    return "\"" + Unicode::shownValue(value, maxShownBytes) + "\"";
}

} // namespace

QuarnError settingError(std::string_view variable, std::string_view value, std::string_view expected) {
    return QuarnError("환경 변수 " + std::string(variable) + "의 값 " +
                      withParticle(shown(value), Particle::object) + " 쓸 수 없다: " + std::string(expected));
}

} // namespace quarn
