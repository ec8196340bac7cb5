/*
 * Builds each error's Korean message once, at construction, from its kind and details, and hands
 * it to the base class, while kind, text and number are kept for callers to inspect.
 */
#include "VelCore/Catalog/Store/CatalogError.h"

#include "QuarnSupport/KoreanParticle.h"

namespace vel {

// The base class is initialised before the members, so describe reads `text` before it is moved
// from.
CatalogError::CatalogError(Kind kind, std::string text, int64_t number)
    : QuarnError(describe(kind, text, number)), kind_(kind), text_(std::move(text)), number_(number) {}

// `other` ends up in the message alone, so operator== does not see it.
CatalogError::CatalogError(Kind kind, std::string text, const std::string& other)
    : QuarnError(describe(kind, text, 0, other)), kind_(kind), text_(std::move(text)), number_(0) {}

std::string CatalogError::describe(Kind kind, const std::string& text, int64_t number,
                                   const std::string& other) {
    switch (kind) {
    case Kind::badManifest:
        return "카탈로그 목록이 올바르지 않다: " + text;
    case Kind::unsupportedSchema:
        return "이 앱이 모르는 카탈로그 형식(" + std::to_string(number) + ")이다 — 앱을 업데이트해 주세요";
    case Kind::appTooOld:
        return "새 카탈로그에는 더 새로운 앱이 필요하다 — 앱을 업데이트해 주세요";
    case Kind::hashMismatch:
        return "받은 파일이 목록과 다르다: " + text;
    case Kind::fetchFailed:
        return "카탈로그를 받지 못했다: " + text;
    case Kind::refused:
        return "서버가 거부했다: " + text;
    case Kind::badSignature:
        return "카탈로그 서명이 맞지 않는다";
    case Kind::otherTrack:
        return "서명된 카탈로그의 줄(" + text + ")이 요청한 줄(" + other + ")과 다르다";
    case Kind::olderVersion:
        return "받은 카탈로그 " + quarn::withParticle(text, quarn::Particle::subject) + " 설치된 " + other +
               "보다 오래되었다 — 되돌리지 않는다";
    }
    // Reached only by a value outside the enumerators, each of which returns above.
    return "카탈로그 서명이 맞지 않는다";
}

} // namespace vel
