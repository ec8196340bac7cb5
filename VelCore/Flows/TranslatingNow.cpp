/*
 * Builds the progress record for one target language and words it for the screen. The record is a
 * plain value filled in by at(), and the two text methods read nothing but its fields.
 */
#include "VelCore/Flows/TranslatingNow.h"

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/KoreanParticle.h"

namespace vel {

// The second of three languages reads "(2/3)", because index already counts from 1.
std::string TranslatingNow::title() const {
    return quarn::Translator::languageName(language) + "로 번역하는 중… (" + std::to_string(index) + "/" +
           std::to_string(total) + ")";
}

// The route picks the sentence about the engine and the place picks the closing one. The engine
// name goes through withParticle() because the Korean subject particle depends on the sound the
// name ends in.
std::string TranslatingNow::detail() const {
    const std::string name = quarn::Translator::languageName(language);
    // The engine that translates, as it is: the platform's translator where it has the language, else the
    // local model (the only one on a machine without a translator of its own).
    std::string text = route == quarn::TranslationRoute::device
                           ? quarn::withParticle(engine, quarn::Particle::subject) + " 이 컴퓨터 안에서 한 줄씩 옮기고 있어요. "
                           : "로컬 AI " + quarn::withParticle(engine, quarn::Particle::subject) +
                                 " 이 컴퓨터 안에서 옮기고 있어요. ";
    if (place == Place::right)
        text += "끝나면 오른쪽에 " + name + " 번역이 생깁니다.";
    else
        text += "끝나면 아래에 " + name + " 카드가 생깁니다.";
    return text;
}

std::optional<TranslatingNow> TranslatingNow::at(long position, const std::vector<std::string>& targets,
                                                 const std::vector<quarn::TranslationRoute>& routes,
                                                 const std::string& localEngine, Place place) {
    if (position < 0) return std::nullopt;
    const auto index = static_cast<size_t>(position);
    // A position equal to the number of targets is a normal call: TranslateRun makes it after its
    // last language and takes the empty result as "nothing running".
    if (index >= targets.size() || index >= routes.size()) return std::nullopt;
    const quarn::TranslationRoute route = routes[index];
    // Position 1 of three targets becomes index 2, total 3. For any route but the device one the
    // engine is the caller's title, which may be empty.
    return TranslatingNow{.language = targets[index],
                          .index = static_cast<int>(index) + 1,
                          .total = static_cast<int>(targets.size()),
                          .route = route,
                          .engine = route == quarn::TranslationRoute::device
                                        ? quarn::EngineLabel::translation().title
                                        : localEngine,
                          .place = place};
}

} // namespace vel
