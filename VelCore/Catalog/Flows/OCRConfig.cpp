/*
 * Pairs the JSON keys of the recognition configuration with its members and picks the ready-made
 * questions for a page.
 */
#include "VelCore/Catalog/Flows/OCRConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<OCRConfig> {
    using T = OCRConfig;
    static constexpr auto list =
        std::tuple{field("sampleSet", &T::sampleSet), field("questions", &T::questions),
                   field("anyQuestions", &T::anyQuestions)};
};

VEL_CODING(OCRConfig)

std::vector<std::string> OCRConfig::questionsFor(const std::optional<std::string>& page) const {
    if (!page) return anyQuestions;
    // `operator[]` would insert a missing page and cannot be called on a const map.
    auto found = questions.find(*page);
    return found == questions.end() ? std::vector<std::string>{} : found->second;
}

} // namespace vel
