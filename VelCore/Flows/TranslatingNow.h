#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Translate/TranslationRoute.h"

namespace vel {

// The translation under way, as a screen shows it while a flow goes through its target languages.
struct TranslatingNow {
    // Where the finished translation will appear on screen.
    enum class Place { below, right };

    std::string language{};
    // Position among the target languages, from 1.
    int index = 1;
    int total = 0;
    // The route the translator's availability check expects.
    quarn::TranslationRoute route = quarn::TranslationRoute::ai;
    // Title of the engine that does the work.
    std::string engine{};
    Place place = Place::below;

    bool operator==(const TranslatingNow&) const = default;

    // "<name>로 번역하는 중… (i/n)"
    std::string title() const;
    // The route sentence, then where the result will appear.
    std::string detail() const;

    // The record of target `position` (from 0): the on-device translator's title for a device route, else
    // `localEngine`. None when the position is negative or past the targets or the routes.
    static std::optional<TranslatingNow> at(long position, const std::vector<std::string>& targets,
                                            const std::vector<quarn::TranslationRoute>& routes,
                                            const std::string& localEngine, Place place);
};

} // namespace vel
