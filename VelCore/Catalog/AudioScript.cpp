/*
 * Ties the members of a script, its speakers and its turns to JSON key names, and joins the turn
 * texts into one string. The field lists stand above the coding and equality macros because a
 * template specialization must be declared before anything uses it.
 */
#include "VelCore/Catalog/AudioScript.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<AudioScript::Speaker> {
    using T = AudioScript::Speaker;
    static constexpr auto list =
        std::tuple{field("name", &T::name), field("side", &T::side), field("voice", &T::voice)};
};

template <> struct coding::Fields<AudioScript::Turn> {
    using T = AudioScript::Turn;
    static constexpr auto list =
        std::tuple{field("who", &T::who), field("text", &T::text), field("pause", &T::pause)};
};

template <> struct coding::Fields<AudioScript> {
    using T = AudioScript;
    // A key renamed, added or dropped here changes the encoding, and with it the digest under
    // which a rendering is cached.
    static constexpr auto list = std::tuple{field("id", &T::id),
                                            field("title", &T::title),
                                            field("layout", &T::layout),
                                            field("leftLabel", &T::leftLabel),
                                            field("rightLabel", &T::rightLabel),
                                            field("speakers", &T::speakers),
                                            field("turns", &T::turns),
                                            field("truth", &T::truth)};
};

VEL_CODING(AudioScript::Speaker)
VEL_EQUALITY(AudioScript::Speaker)
VEL_CODING(AudioScript::Turn)
VEL_EQUALITY(AudioScript::Turn)
VEL_CODING(AudioScript)
VEL_EQUALITY(AudioScript)

std::string AudioScript::fullText() const {
    std::string text;
    for (size_t index = 0; index < turns.size(); ++index) {
        // An empty turn still gets its space: "A", "" and "B" give "A", two spaces, "B".
        if (index > 0) text += " ";
        text += turns[index].text;
    }
    return text;
}

} // namespace vel
