/*
 * Maps the composing settings, with their nested batch and flag rule, to JSON and evaluates that
 * rule against an answer. The rule reads members as plain text and compares them with the
 * configured lists.
 */
#include "VelCore/Catalog/Flows/ComposeConfig.h"

#include <algorithm>

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ComposeConfig::Flag> {
    using T = ComposeConfig::Flag;
    static constexpr auto list =
        std::tuple{field("field", &T::field), field("when", &T::when), field("unless", &T::unless)};
};

template <> struct coding::Fields<ComposeConfig::Batch> {
    using T = ComposeConfig::Batch;
    static constexpr auto list =
        std::tuple{field("title", &T::title), field("items", &T::items), field("fields", &T::fields),
                   field("instructions", &T::instructions), field("flag", &T::flag)};
};

template <> struct coding::Fields<ComposeConfig> {
    using T = ComposeConfig;
    static constexpr auto list = std::tuple{
        field("inputTitle", &T::inputTitle), field("name", &T::name),   field("inputs", &T::inputs),
        field("outputs", &T::outputs),       field("batch", &T::batch), field("translate", &T::translate)};
};

VEL_CODING(ComposeConfig::Flag)
VEL_CODING(ComposeConfig::Batch)
VEL_CODING(ComposeConfig)

namespace {

// Matching is exact on the whole text. A missing member reads as empty text, so a list containing
// "" matches it, while an empty list never matches.
bool flagEntryHolds(const quarn::JSONValue& answer, const std::string& key,
                    const std::vector<std::string>& texts) {
    const quarn::JSONValue* member = answer.get(key);
    std::string text = member ? member->text() : std::string();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

bool ComposeConfig::Flag::holds(const quarn::JSONValue& answer) const {
    // One matching `unless` entry vetoes the flag whatever `when` says.
    if (unless) {
        for (const auto& [key, texts] : *unless) {
            if (flagEntryHolds(answer, key, texts)) return false;
        }
    }
    // With when {"grade": ["A", "B"]}, grade "B" passes and "C" fails; an empty `when` passes
    // everything not vetoed.
    for (const auto& [key, texts] : when) {
        if (!flagEntryHolds(answer, key, texts)) return false;
    }
    return true;
}

} // namespace vel
